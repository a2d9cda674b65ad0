/*
 * Tests vin::detail::check_fault against hand-built SOAP replies that are parsed and
 * namespace-stripped the way the connection delivers them. The reply and fault helpers build an
 * envelope, and outcome runs check_fault and reduces whatever it throws to 'kind|message', or
 * none. A table of cases fixes the outcome for ordinary replies, malformed details, unknown or
 * misspelt types and registered fault classes. Further tests read a nested fault's members and
 * check that fault classes written by to_ptree carry their members but not the message, while
 * copies keep the dynamic class.
 */
#include <functional>
#include <sstream>
#include <string>
#include <system_error>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <gtest/gtest.h>

#include "vin/fault.h"
#include "vin/types/InvalidArgument.h"
#include "vin/types/InvalidLogin.h"
#include "vin/types/LocalizableMessage.h"
#include "vin/types/LocalizedMethodFault.h"
#include "vin/types/MethodFault.h"
#include "vin/types/NotAuthenticated.h"
#include "vin/types/VimFault.h"
#include "vin/to_ptree.h"
#include "wiz/connection.h"

namespace {

using boost::property_tree::ptree;

// A reply as the connection returns it: parsed, namespace prefixes stripped.
ptree reply(std::string const& body) {
    // Declares the soapenv and xsi prefixes that the bodies and fault details use.
    std::istringstream in(
        "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soapenv:Body>" +
        body + "</soapenv:Body></soapenv:Envelope>");
    ptree tree;
    boost::property_tree::read_xml(in, tree);
    // With prefixes stripped, soapenv:Fault reads as Fault and xsi:type as type, which is why the
    // errors below name '<xmlattr>.type'.
    return wiz::strip_namespaces(tree);
}

// The detail text is appended right after '<detail', so callers can put attributes first and then
// '>' and the children. The faultstring element is passed whole so that it can be left out.
std::string fault(std::string const& faultstring, std::string const& detail) {
    return "<soapenv:Fault><faultcode>ServerFaultCode</faultcode>" + faultstring + "<detail" + detail +
           "</detail></soapenv:Fault>";
}

// What check_fault threw: "<kind>|<what()>", or "none".
std::string outcome(ptree const& r, std::function<void(std::exception const&)> inspect = nullptr) {
    try {
        vin::detail::check_fault(r);
        return "none";
    } catch (vin::InvalidLogin const& e) {
        if (inspect) inspect(e);
        return std::string("InvalidLogin|") + e.what();
    } catch (vin::MethodFault const& e) {
        if (inspect) inspect(e);
        return std::string(e.get_typename()) + "|" + e.what();
    } catch (wiz::Exception const& e) {
        // Unknown fault types, missing nodes and child-count errors each come out in their own
        // exception type, so the prefix tells them apart.
        return std::string("wiz::Exception|") + e.what();
    } catch (std::system_error const& e) {
        return "system_error " + std::to_string(e.code().value()) + "|" + e.what();
    } catch (boost::property_tree::ptree_bad_path const& e) {
        return std::string("bad_path|") + e.what();
    }
}

TEST(FaultCheck, EveryKindOfReplyEndsAsStated) {
    std::string const login = "<faultstring>Login failure</faultstring>";
    // A detail with an attribute counts two children, because the parsed attribute node sits
    // beside the element. The type name must match exactly in case and spacing. A class that
    // exists but is no fault is unknown. A registered fault needs a faultstring and every required
    // member.
    struct Case {
        char const* name;
        std::string body;
        std::string expected;
    } const cases[] = {
        {"ordinary response", "<LoginResponse xmlns=\"urn:vim25\"/>", "none"},
        {"empty body", "", "none"},
        {"no detail", "<soapenv:Fault>" + login + "</soapenv:Fault>", "bad_path|No such node (detail)"},
        {"detail without children", fault(login, ">"),
         "system_error 71|Expected exactly one child on Fault.detail SOAP node. Has 0: Protocol error"},
        {"detail with two elements",
         fault(login, "><A xsi:type=\"InvalidLogin\"/><B xsi:type=\"InvalidLogin\"/>"),
         "system_error 71|Expected exactly one child on Fault.detail SOAP node. Has 2: Protocol error"},
        {"detail with an attribute", fault(login, " a=\"1\"><InvalidLoginFault xsi:type=\"InvalidLogin\"/>"),
         "system_error 71|Expected exactly one child on Fault.detail SOAP node. Has 2: Protocol error"},
        {"no type attribute", fault(login, "><InvalidLoginFault/>"),
         "bad_path|No such node (<xmlattr>.type)"},
        {"unknown type names the element", fault("", "><SomethingFault xsi:type=\"NoSuchFaultType\"/>"),
         "wiz::Exception|Unknown fault: SomethingFault"},
        {"type differs in case", fault(login, "><InvalidLoginFault xsi:type=\"invalidLogin\"/>"),
         "wiz::Exception|Unknown fault: InvalidLoginFault"},
        {"type with a blank", fault(login, "><InvalidLoginFault xsi:type=\"InvalidLogin \"/>"),
         "wiz::Exception|Unknown fault: InvalidLoginFault"},
        {"a class that is no fault", fault(login, "><X xsi:type=\"LocalizedMethodFault\"/>"),
         "wiz::Exception|Unknown fault: X"},
        {"registered type", fault(login, "><InvalidLoginFault xsi:type=\"InvalidLogin\"/>"),
         "InvalidLogin|Login failure"},
        {"the root fault class", fault(login, "><MethodFaultFault xsi:type=\"MethodFault\"/>"),
         "MethodFault|Login failure"},
        {"empty faultstring", fault("<faultstring/>", "><InvalidLoginFault xsi:type=\"InvalidLogin\"/>"),
         "InvalidLogin|"},
        {"registered type without faultstring", fault("", "><InvalidLoginFault xsi:type=\"InvalidLogin\"/>"),
         "bad_path|No such node (faultstring)"},
        {"member that does not read",
         fault(login, "><F xsi:type=\"NotAuthenticated\"><privilegeId>p</privilegeId></F>"),
         "bad_path|No such node (object)"},
    };
    // Each body goes through the same parse and strip as a real reply before check_fault sees it.
    for (auto const& c : cases) EXPECT_EQ(outcome(reply(c.body)), c.expected) << c.name;
}

TEST(FaultCheck, RegisteredFaultsArriveWithTheirMembersAndBases) {
    // The two faultMessage elements are separated by invalidProperty, yet both are collected in
    // order.
    ptree const r = reply(fault(
        "<faultstring>A specified parameter was not correct: spec</faultstring>",
        "><InvalidArgumentFault xsi:type=\"InvalidArgument\"><faultMessage><key>k1</key></faultMessage>"
        "<invalidProperty>spec</invalidProperty><faultMessage><key>k2</key><message>m</message></"
        "faultMessage>"
        "<faultCause><fault xsi:type=\"InvalidLogin\"/><localizedMessage>lm</localizedMessage></faultCause>"
        "</InvalidArgumentFault>"));
    try {
        vin::detail::check_fault(r);
        FAIL();
    } catch (vin::RuntimeFault const& e) {
        auto const& f = dynamic_cast<vin::InvalidArgument const&>(e);
        EXPECT_STREQ(f.what(), "A specified parameter was not correct: spec");
        EXPECT_EQ(*f.invalidProperty, "spec");
        ASSERT_EQ(f.faultMessage.size(), 2u);
        EXPECT_EQ(f.faultMessage[0].key, "k1");
        EXPECT_EQ(*f.faultMessage[1].message, "m");
        ASSERT_TRUE(f.faultCause);
        // The nested fault is read as its declared class.
        EXPECT_STREQ(f.faultCause->fault->get_typename(), "MethodFault");
        // The nested fault has no faultstring of its own, so what() gives the default message.
        EXPECT_STREQ(f.faultCause->fault->what(), "Unspecified error");
        EXPECT_EQ(*f.faultCause->localizedMessage, "lm");
    }

    // The same reply is checked twice: once caught as NoPermission, where NotAuthenticated must
    // still report its own type name, and once as std::exception, where what() must return the
    // faultstring.
    ptree const denied =
        reply(fault("<faultstring>denied</faultstring>",
                    "><NotAuthenticatedFault xsi:type=\"NotAuthenticated\">"
                    "<object type=\"Folder\">group-d1</object><privilegeId>System.View</privilegeId>"
                    "</NotAuthenticatedFault>"));
    try {
        vin::detail::check_fault(denied);
        FAIL();
    } catch (vin::NoPermission const& e) {
        EXPECT_STREQ(e.get_typename(), "NotAuthenticated");
        EXPECT_EQ(e.object.value, "group-d1");
        EXPECT_EQ(e.privilegeId, "System.View");
    }
    try {
        vin::detail::check_fault(denied);
        FAIL();
    } catch (std::exception const& e) {
        EXPECT_STREQ(e.what(), "denied");
    }
}

// A default MethodFault writes an empty tree, since the message is never written.
TEST(FaultClasses, WriteTheirMembersButNeverTheMessage) {
    vin::MethodFault plain;
    EXPECT_TRUE(vin::to_ptree(plain).empty());

    vin::InvalidArgument arg;
    arg.message = "not written";
    arg.invalidProperty = std::string("p");
    vin::LocalizedMethodFault holder;
    // Assigning an InvalidArgument into the fault member keeps its class, so it is written with
    // xsi:type InvalidArgument.
    holder.fault = arg;
    ptree const written = vin::to_ptree(holder);
    EXPECT_EQ(written.get<std::string>("fault.<xmlattr>.xsi:type"), "InvalidArgument");
    EXPECT_EQ(written.get<std::string>("fault.invalidProperty"), "p");
    // The message was set but is absent from the written tree.
    EXPECT_EQ(written.get_child("fault").count("message"), 0u);

    // The copy clones the fault as its own class and keeps the message, which lives only in
    // memory.
    vin::LocalizedMethodFault copy = holder;
    EXPECT_STREQ(copy.fault->get_typename(), "InvalidArgument");
    EXPECT_STREQ(copy.fault->what(), "not written");
}

}  // namespace
