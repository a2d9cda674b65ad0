/*
 * Drives generated vin operation stubs over a loopback connection to a fake SOAP server and checks
 * each result shape and fault against a canned reply. Each case hands its reply to the server with
 * push, runs its call on the one shared connection and reduces the result or the thrown exception
 * to a string. After every case the test checks that exactly one more request was recorded and
 * that its body's first element names the expected operation. The recorded HasPrivilegeOnEntity
 * request is then compared in full to pin the order of _this and the parameters.
 */
#include <chrono>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include "tests/fakes/soap/fake_soap_server.h"
#include "tests/support/loopback_soap.h"
#include "vin/operations.h"
#include "vin/types/DuplicateName.h"
#include "vin/types/Event.h"
#include "vin/types/ManagedObjectReference.h"
#include "vin/types/VmEventArgument.h"
#include "wiz/connection.h"

namespace {

using fakes::FakeSoapServer;

// Builds a reference inline, so cases can pass objects such as a Folder without declaring
// variables.
vin::ManagedObjectReference ref(char const* type, char const* value) {
    vin::ManagedObjectReference r;
    r.type = type;
    r.value = value;
    return r;
}

// Renders a reference as type:value, for example Folder:group-v3, so results compare as plain
// strings.
std::string text(vin::ManagedObjectReference const& r) { return r.type + ":" + r.value; }

std::string text(std::vector<vin::ManagedObjectReference> const& refs) {
    std::string out;
    // A space goes only between entries. An empty list gives the empty string, which is what the
    // empty list case expects.
    for (auto const& r : refs) out += (out.empty() ? "" : " ") + text(r);
    return out;
}

// The request's SOAP body content.
std::string body_of(std::string const& request) {
    // Assumes the request contains this exact opening tag with the default vim25 namespace. The
    // body starts right after the tag.
    std::string const open = "<x:Body xmlns=\"urn:vim25\">";
    std::size_t const start = request.find(open) + open.size();
    // The length runs from the start up to the last closing Body tag, which is left out.
    return request.substr(start, request.rfind("</x:Body>") - start);
}

// The name of the body's first element.
std::string operation_of(std::string const& request) {
    std::string const body = body_of(request);
    // Skips the leading '<' and stops at the first space, slash or '>'. For a body starting
    // '<Logout><_this', the '>' is at index 7, so substr(1, 6) gives Logout.
    return body.substr(1, body.find_first_of(" />") - 1);
}

// Builds one returnval element with the given xsi:type. The key is reused as the chain id, and the
// nested vm argument always refers to vm-1.
std::string event(int key, char const* type) {
    return "<returnval xsi:type=\"" + std::string(type) + "\"><key>" + std::to_string(key) +
           "</key><chainId>" + std::to_string(key) +
           "</chainId><createdTime>2016-03-01T12:34:56.789Z</createdTime><userName>root</userName>"
           "<vm><name>vm</name><vm type=\"VirtualMachine\">vm-1</vm></vm></returnval>";
}

// One table covers the void, list, optional, required, _Task, bool list and polymorphic list
// results, plus a registered fault and an unregistered fault.
TEST(CatalogueStubs, EveryResultShapeAndFaultAgainstCannedReplies) {
    using Call = std::function<std::string(wiz::Connection&)>;
    // Copied into the lambdas that capture them, so each call builds its request from these
    // values.
    auto const si = ref("ServiceInstance", "ServiceInstance");
    auto const index = ref("SearchIndex", "SearchIndex");
    // The reply is what the server returns for this case. The call invokes one stub and returns a
    // string so that all results compare alike.
    struct Case {
        char const* name;
        std::string reply;
        char const* element;  // of the request
        Call call;
        std::string expected;  // the result as text, or what was thrown
    } const cases[] = {
        {"void operation, empty Body", FakeSoapServer::length_reply(200, FakeSoapServer::envelope("")),
         "Logout",
         [](wiz::Connection& c) {
             // Logout returns nothing, so the lambda reports done to show that an empty Body is
             // accepted without throwing.
             vin::logout(c, ref("SessionManager", "SessionManager"));
             return std::string("done");
         },
         "done"},
        {"list result",
         FakeSoapServer::response("FindAllByUuid",
                                  "<returnval type=\"VirtualMachine\">vm-1</returnval>"
                                  "<returnval type=\"VirtualMachine\">vm-2</returnval>"),
         "FindAllByUuid",
         [index](wiz::Connection& c) { return text(vin::find_all_by_uuid(c, index, {}, "u", true, {})); },
         "VirtualMachine:vm-1 VirtualMachine:vm-2"},
        {"empty list result", FakeSoapServer::response("FindAllByUuid", ""), "FindAllByUuid",
         [index](wiz::Connection& c) { return text(vin::find_all_by_uuid(c, index, {}, "u", true, {})); },
         ""},
        {"optional result present",
         FakeSoapServer::response("FindByIp", "<returnval type=\"HostSystem\">host-7</returnval>"),
         "FindByIp",
         [index](wiz::Connection& c) {
             // An empty reply must give an empty result rather than an error; the lambda turns
             // that into absent.
             auto const found = vin::find_by_ip(c, index, {}, "10.0.0.7", false);
             return found ? text(*found) : "absent";
         },
         "HostSystem:host-7"},
        {"optional result absent", FakeSoapServer::response("FindByIp", ""), "FindByIp",
         [index](wiz::Connection& c) {
             auto const found = vin::find_by_ip(c, index, {}, "10.0.0.8", false);
             return found ? text(*found) : "absent";
         },
         "absent"},
        {"required result missing", FakeSoapServer::response("CurrentTime", ""), "CurrentTime",
         [si](wiz::Connection& c) {
             // The value is discarded. The case passes only if the missing returnval throws
             // ptree_bad_path, which the loop prefixes with 'bad path|'.
             vin::current_time(c, si);
             return std::string("read");
         },
         "bad path|No such node (returnval)"},
        {"_Task operation",
         FakeSoapServer::response("PowerOffVM_Task", "<returnval type=\"Task\">task-1</returnval>"),
         "PowerOffVM_Task",
         [](wiz::Connection& c) { return text(vin::power_off_vm__task(c, ref("VirtualMachine", "vm-1"))); },
         "Task:task-1"},
        {"lower-case operation",
         FakeSoapServer::response("unregisterVApp_Task", "<returnval type=\"Task\">task-2</returnval>"),
         "unregisterVApp_Task",
         [](wiz::Connection& c) {
             // The request must still carry the operation name exactly as spelled, with its
             // lower-case first letter.
             return text(vin::unregister_v_app__task(c, ref("VirtualApp", "resgroup-v1")));
         },
         "Task:task-2"},
        {"list of bool",
         FakeSoapServer::response(
             "HasPrivilegeOnEntity",
             "<returnval>true</returnval><returnval>false</returnval><returnval>1</returnval>"),
         "HasPrivilegeOnEntity",
         [](wiz::Connection& c) {
             // The reply holds true, false and 1, and the expected 101 shows that 1 also reads as
             // true.
             std::vector<bool> const granted = vin::has_privilege_on_entity(
                 c, ref("AuthorizationManager", "AuthorizationManager"), ref("Folder", "group-d1"), "s-1",
                 {"System.View", "System.Read", "X"});
             std::string out;
             for (bool g : granted) out += g ? '1' : '0';
             return out;
         },
         "101"},
        {"poly list result",
         FakeSoapServer::response("ReadNextEvents", event(11, "VmPoweredOnEvent") + event(12, "Event")),
         "ReadNextEvents",
         [](wiz::Connection& c) {
             std::string out;
             // The first event's xsi:type is VmPoweredOnEvent, yet both events report Event, so
             // list entries are read as the declared class.
             for (auto const& e : vin::read_next_events(c, ref("EventHistoryCollector", "session[1]"), 10))
                 out += std::string(e->get_typename()) + "#" + std::to_string(e->key) + "@" +
                        e->vm->vm.value + " ";
             return out;
         },
         "Event#11@vm-1 Event#12@vm-1 "},
        {"registered fault",
         FakeSoapServer::fault("The name 'x' already exists.",
                               "<DuplicateNameFault xsi:type=\"DuplicateName\"><name>x</name>"
                               "<object type=\"Folder\">group-v3</object></DuplicateNameFault>"),
         "CreateFolder",
         [](wiz::Connection& c) {
             // The reply's detail names DuplicateName. The typeid check confirms the exact class
             // was thrown, and what() returns the faultstring.
             try {
                 vin::create_folder(c, ref("Folder", "group-v3"), "x");
                 return std::string("created");
             } catch (vin::DuplicateName const& e) {
                 return std::string(typeid(e) == typeid(vin::DuplicateName) ? "exactly " : "derived ") +
                        e.get_typename() + " " + e.name + " " + text(e.object) + "|" + e.what();
             }
         },
         "exactly DuplicateName x Folder:group-v3|The name 'x' already exists."},
        {"unregistered fault on a void operation",
         FakeSoapServer::fault("boom", "<NoSuchThingFault xsi:type=\"NoSuchThing\"/>"), "Logout",
         [](wiz::Connection& c) {
             // A fault type that is not registered must surface as wiz::Exception naming the
             // detail element, even on a void operation.
             vin::logout(c, ref("SessionManager", "SessionManager"));
             return std::string("done");
         },
         "wiz::Exception|Unknown fault: NoSuchThingFault"},
    };

    // One server and one connection serve every case, so recorded requests build up across the
    // loop.
    FakeSoapServer server;
    wiz::Connection connection(test_support::loopback_soap(server.port()));
    std::size_t sent = 0;
    for (auto const& c : cases) {
        // Queued before the call, so the request that the call sends is answered by this case's
        // reply.
        server.push(c.reply);
        std::string got;
        try {
            got = c.call(connection);
        } catch (boost::property_tree::ptree_bad_path const& e) {
            got = std::string("bad path|") + e.what();
        } catch (std::exception const& e) {
            // typeid compares the dynamic type, so a subclass of wiz::Exception would show as
            // other|.
            got = std::string(typeid(e) == typeid(wiz::Exception) ? "wiz::Exception|" : "other|") + e.what();
        }
        EXPECT_EQ(got, c.expected) << c.name;
        auto const requests = server.requests();
        // ASSERT stops the test if a call sent no request or more than one, since the element
        // check would then look at the wrong request.
        ASSERT_EQ(requests.size(), ++sent) << c.name;
        EXPECT_EQ(operation_of(requests.back()), c.element) << c.name;
    }

    // One request in full: the operation element, _this with its type, then the parameters in order.
    std::string privileges;
    // Scans every recorded request. If the operation had been sent more than once, the last body
    // would win.
    for (auto const& request : server.requests())
        if (operation_of(request) == "HasPrivilegeOnEntity") privileges = body_of(request);
    EXPECT_EQ(
        privileges,
        "<HasPrivilegeOnEntity><_this type=\"AuthorizationManager\">AuthorizationManager</_this>"
        "<entity type=\"Folder\">group-d1</entity><sessionId>s-1</sessionId><privId>System.View</privId>"
        "<privId>System.Read</privId><privId>X</privId></HasPrivilegeOnEntity>");
}

}  // namespace
