/*
 * Checks generated stubs both against a scripted fake SOAP server on loopback and against the
 * vSphere simulator. In StubCall, replies queued with push are answered in order, one per call,
 * and each request is recorded so that body_of can cut out its SOAP body for exact comparison. The
 * tests cover parameter order, optional, list and polymorphic parameters, the different result
 * shapes, missing response elements and faults. AgainstSimulator runs service content and login
 * once over plain HTTP and once over TLS.
 */
#include <string>

#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include "gentest/operations.h"
#include "gentest/types/Circle.h"
#include "gentest/types/FrobRequestType.h"
#include "gentest/types/Leaf.h"
#include "gentest/types/ManagedObjectReference.h"
#include "gentest/types/Shape.h"
#include "tests/fakes/soap/fake_soap_server.h"
#include "tests/fixtures/vsphere_sim/simulator.h"
#include "tests/support/loopback_soap.h"
#include "tests/support/peer.h"
#include "vin/operations.h"
#include "vin/types/AboutInfo.h"
#include "vin/types/InvalidLogin.h"
#include "vin/types/ManagedObjectReference.h"
#include "vin/types/ServiceContent.h"
#include "vin/types/UserSession.h"
#include "vin/types/VimFault.h"
#include "wiz/connection.h"

namespace {

using fakes::FakeSoapServer;

class StubCall : public ::testing::Test {
  protected:
    // Each call gives a new connection to the fake server's port.
    wiz::Connection connect() { return wiz::Connection(test_support::loopback_soap(server.port())); }

    static gentest::ManagedObjectReference ref(char const* type, char const* value) {
        gentest::ManagedObjectReference r;
        r.type = type;
        r.value = value;
        return r;
    }

    static std::string body_of(std::string const& request) {
        // 26 is the length of the opening body tag, so start lands on the first character inside
        // the body.
        std::size_t const start = request.find("<x:Body xmlns=\"urn:vim25\">") + 26;
        // rfind takes the last closing body tag, so the slice ends where the body ends.
        return request.substr(start, request.rfind("</x:Body>") - start);
    }

    FakeSoapServer server;
};

TEST_F(StubCall, UnpackedCallWritesEveryParameterInOrderAndReadsTheResult) {
    // Two replies are queued; the two frob calls below consume them in that order.
    server.push(FakeSoapServer::response("Frob", "<returnval><name>leaf</name></returnval>"));
    server.push(FakeSoapServer::response("Frob", ""));
    wiz::Connection c = connect();
    gentest::Circle circle;
    circle.radius = 2;

    // In the unpacked form, an empty optional count is left out of the body, the Circle is written
    // with its xsi type, and each name becomes its own repeated element.
    wiz::optional<gentest::Leaf> const got =
        gentest::frob(c, ref("Frobber", "f-1"), qvx::mem::poly_ptr<gentest::Shape>(circle),
                      wiz::optional<int>(), {"a", "b"});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->name, "leaf");
    EXPECT_EQ(body_of(server.requests().at(0)),
              "<Frob><_this type=\"Frobber\">f-1</_this><shape xsi:type=\"Circle\"><radius>2</radius></shape>"
              "<names>a</names><names>b</names></Frob>");

    // In the request-type form, the shape left at its default is written as an empty Shape
    // element, and names left empty write nothing.
    gentest::FrobRequestType request;
    request._this = ref("Frobber", "f-2");
    request.count = 3;
    EXPECT_FALSE(gentest::frob(c, request)) << "no returnval gives an empty optional";
    EXPECT_EQ(body_of(server.requests().at(1)),
              "<Frob><_this type=\"Frobber\">f-2</_this><shape xsi:type=\"Shape\"/><count>3</count></Frob>");
}

TEST_F(StubCall, ResultShapesAndMissingResponses) {
    // A bare 200 reply with no body is enough for poke, which has no result to read.
    server.push("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");  // Poke: no result, empty body
    server.push(FakeSoapServer::response("Spin_Task", "<returnval type=\"Task\">task-9</returnval>"));
    server.push(FakeSoapServer::response(
        "ListShapes",
        "<returnval xsi:type=\"Circle\"><label>1</label><radius>5</radius></returnval><x/>"
        "<returnval><label>2</label></returnval>"));
    // This reply names another operation, so the second Spin_Task call finds no Spin_TaskResponse
    // and throws ptree_bad_path with that path.
    server.push(FakeSoapServer::response("Other", ""));
    wiz::Connection c = connect();

    gentest::poke(c, ref("Poker", "p"));
    gentest::ManagedObjectReference const task = gentest::spin__task(c, ref("Spinner", "s"), 7L);
    EXPECT_EQ(task.type, "Task");
    EXPECT_EQ(task.value, "task-9");
    EXPECT_NE(server.requests().at(1).find(
                  "<Spin_Task><_this type=\"Spinner\">s</_this><speed>7</speed></Spin_Task>"),
              std::string::npos);

    auto const shapes = gentest::list_shapes(c, ref("Lister", "l"));
    ASSERT_EQ(shapes.size(), 2u);
    // List elements are read as the declared class Shape, even the one marked as a Circle.
    EXPECT_STREQ(shapes[0]->get_typename(), "Shape");
    EXPECT_EQ(*shapes[0]->label, "1");
    EXPECT_EQ(*shapes[1]->label, "2");

    try {
        gentest::spin__task(c, ref("Spinner", "s"), 1L);
        ADD_FAILURE();
    } catch (boost::property_tree::ptree_bad_path const& e) {
        EXPECT_STREQ(e.what(), "No such node (Envelope.Body.Spin_TaskResponse)");
    }
}

TEST_F(StubCall, AFaultReplyThrowsBeforeTheResponseIsRead) {
    // The fault is raised as soon as it arrives, before any Spin_TaskResponse is looked for. It is
    // caught as vin::VimFault, whose type name comes from the detail's xsi type and whose message
    // is the faultstring.
    server.push(FakeSoapServer::fault("Login failure", "<InvalidLoginFault xsi:type=\"InvalidLogin\"/>"));
    wiz::Connection c = connect();
    try {
        gentest::spin__task(c, ref("Spinner", "s"), 1L);
        ADD_FAILURE();
    } catch (vin::VimFault const& e) {
        EXPECT_STREQ(e.get_typename(), "InvalidLogin");
        EXPECT_STREQ(e.what(), "Login failure");
    }
}

// The parameter chooses TLS (true) or plain HTTP (false).
class AgainstSimulator : public ::testing::TestWithParam<bool> {};

TEST_P(AgainstSimulator, ServiceContentAndLogin) {
    REQUIRE_PEER(fixtures::VsphereSimulator::available(), "the vSphere simulator fixture (go and govmomi)");
    fixtures::SimulatorOptions options;
    options.tls = GetParam();
    // Each instantiation starts its own simulator, which ends with this test.
    fixtures::VsphereSimulator sim(options);
    wiz::Connection c(sim.connection_parameters());

    vin::ManagedObjectReference instance;
    instance.type = "ServiceInstance";
    instance.value = "ServiceInstance";
    vin::ServiceContent const content = vin::retrieve_service_content(c, instance);
    EXPECT_EQ(content.rootFolder.type, "Folder");
    ASSERT_TRUE(content.sessionManager);
    ASSERT_TRUE(content.viewManager);
    EXPECT_EQ(content.about.apiType, "VirtualCenter");
    EXPECT_TRUE(content.about.instanceUuid);

    try {
        // A wrong password throws InvalidLogin, and afterwards the connection holds no cookie.
        vin::login(c, *content.sessionManager, sim.user(), "wrong", wiz::optional<std::string>());
        ADD_FAILURE() << "a wrong password was accepted";
    } catch (vin::InvalidLogin const& e) {
        EXPECT_STREQ(e.what(), "Login failure");
    }
    EXPECT_FALSE(c.cookie().has_value());

    vin::UserSession const session =
        vin::login(c, *content.sessionManager, sim.user(), sim.password(), wiz::optional<std::string>());
    EXPECT_EQ(session.userName, sim.user());
    EXPECT_GT(session.loginTime, wiz::date_time());
    // Only a successful login leaves a session cookie on the connection.
    EXPECT_TRUE(c.cookie().has_value());
}

// Names the two instantiations "Plain" and "Tls" after the parameter.
INSTANTIATE_TEST_SUITE_P(PlainAndTls, AgainstSimulator, ::testing::Values(false, true),
                         [](auto const& info) { return info.param ? "Tls" : "Plain"; });

}  // namespace
