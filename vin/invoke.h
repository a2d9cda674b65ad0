#pragma once

#include <boost/property_tree/ptree.hpp>

#include "wiz/object.h"

namespace wiz {
class Connection;
}

namespace vin {
namespace detail {

// The shared body of every operation stub: writes the request, sends it as
// the operation with the vSphere namespace and SOAP action, and checks the
// reply for a fault (which it throws). Returns the reply tree.
boost::property_tree::ptree invoke(wiz::Connection& connection, char const* operation,
                                   wiz::basic_types::Object const& request);

// The reply's "Envelope.Body.<operation>Response" element; the property
// tree's bad-path error when it is missing.
boost::property_tree::ptree const& response_of(boost::property_tree::ptree const& reply,
                                               char const* operation);

}  // namespace detail
}  // namespace vin
