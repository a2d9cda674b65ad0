/*
 * Checks every fault class that the catalogue lists. Each FAULT_CASE entry in the generated
 * fault_cases.inc becomes a row with the class name, the XML for its required members and its
 * type_info. For each row, a fault reply is built whose detail element carries that xsi:type and
 * is passed to check_fault. The thrown exception must have exactly that dynamic type, give the
 * name from get_typename and return the reply's faultstring from what().
 */
#include <sstream>
#include <string>
#include <typeinfo>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <gtest/gtest.h>

#include "vin/fault.h"
#include "wiz/connection.h"

// Every fault class of the catalogue, written at build time by fault_table.py.
#include "fault_headers.inc"

namespace {

using boost::property_tree::ptree;

// type points at a type_info, which has static storage duration, so the pointer stays valid for
// the whole test.
struct FaultCase {
    char const* name;
    char const* members;  // every required member, so the class reads
    std::type_info const* type;
};

// Each FAULT_CASE(name, members) expands to a row holding the stringised name, the members and
// typeid of vin::name, so the table follows the generated list.
FaultCase const S_cases[] = {
#define FAULT_CASE(name, members) {#name, members, &typeid(vin::name)},
#include "fault_cases.inc"
#undef FAULT_CASE
};

// A fault reply as the connection returns it: parsed, namespace prefixes stripped.
ptree fault_reply(std::string const& faultstring, std::string const& element) {
    // The element is placed directly inside detail, so it must be a single element for check_fault
    // to accept it.
    std::istringstream in(
        "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soapenv:Body><soapenv:Fault>"
        "<faultcode>ServerFaultCode</faultcode><faultstring>" +
        faultstring + "</faultstring><detail>" + element +
        "</detail></soapenv:Fault></soapenv:Body></soapenv:Envelope>");
    ptree tree;
    boost::property_tree::read_xml(in, tree);
    return wiz::strip_namespaces(tree);
}

TEST(FaultRegistry, EveryFaultOfTheCatalogueIsThrownAsExactlyItsOwnClass) {
    for (FaultCase const& c : S_cases) {
        std::string const name = c.name;
        // A distinct faultstring per class, for example 'fault InvalidLogin', proves that what()
        // came from this reply.
        std::string const faultstring = "fault " + name;
        // The element is named name plus Fault, for example InvalidLoginFault, while the xsi:type
        // attribute carries the bare class name.
        ptree const reply = fault_reply(faultstring, "<" + name + "Fault xsi:type=\"" + name + "\">" +
                                                         c.members + "</" + name + "Fault>");
        try {
            vin::detail::check_fault(reply);
            ADD_FAILURE() << name << " was not thrown";
        } catch (vin::MethodFault const& e) {
            // typeid compares the exact dynamic type, so throwing a base or derived class instead
            // fails this row.
            EXPECT_TRUE(typeid(e) == *c.type) << name << " was thrown as another class";
            EXPECT_EQ(e.get_typename(), name);
            EXPECT_EQ(e.what(), faultstring) << name;
        } catch (std::exception const& e) {
            // Any other exception, such as a missing-node error, means this row's members do not
            // read as the class.
            ADD_FAILURE() << name << " failed: " << e.what();
        }
    }
}

}  // namespace
