/*
 * Implements the shared request path of the operation stubs: invoke serializes the request, issues
 * it with the "urn:vim25" namespace and "urn:vim25/6.0" action, and passes the reply through
 * check_fault before returning it; response_of then selects the operation's element from that
 * reply.
 */
#include "vin/invoke.h"

#include <string>

#include "vin/fault.h"
#include "wiz/connection.h"

namespace vin {
namespace detail {

boost::property_tree::ptree invoke(wiz::Connection& connection, char const* operation,
                                   wiz::basic_types::Object const& request) {
    boost::property_tree::ptree const body = request.to_ptree();
    boost::property_tree::ptree reply =
        connection.issue_xml_request(operation, "urn:vim25", body, "urn:vim25/6.0");
    check_fault(reply);
    return reply;
}

boost::property_tree::ptree const& response_of(boost::property_tree::ptree const& reply,
                                               char const* operation) {
    // For an operation "Foo" the path is "Envelope.Body.FooResponse", with "." separating the
    // levels.
    return reply.get_child(std::string("Envelope.Body.") + operation + "Response");
}

}  // namespace detail
}  // namespace vin
