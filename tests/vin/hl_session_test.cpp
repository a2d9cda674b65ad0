// Opening a vSphere session: service content and login, against the simulator
// over both transports and against the scripted fake for the cookie forms.
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <gtest/gtest.h>

#include "tests/fakes/soap/fake_soap_server.h"
#include "tests/fixtures/vsphere_sim/simulator.h"
#include "tests/support/loopback_soap.h"
#include "tests/support/peer.h"
#include "vin/hl.h"
#include "vin/operations.h"
#include "vin/types/InvalidLogin.h"
#include "wiz/connection.h"

namespace {

using boost::property_tree::ptree;
using fakes::FakeSoapServer;

// The parameter chooses TLS for the simulator, so the same test runs over https and over http.
class SimulatorSession : public ::testing::TestWithParam<bool> {};

wiz::Connection connect(fixtures::VsphereSimulator const& sim) {
    return wiz::Connection(sim.connection_parameters());
}

// Each transport starts its own simulator. The wrong password is tried on a separate connection in
// its own scope, so the successful login below runs on a fresh connection that has never seen a
// failed attempt.
TEST_P(SimulatorSession, FetchesTheContentAndLogsIn) {
    REQUIRE_PEER(fixtures::VsphereSimulator::available(), "the vSphere simulator fixture (go and govmomi)");
    fixtures::SimulatorOptions options;
    options.tls = GetParam();
    fixtures::VsphereSimulator const sim(options);

    {
        auto connection = connect(sim);
        auto const content = vin::hl::get_service(connection);
        EXPECT_EQ(content.rootFolder.type, "Folder");
        EXPECT_EQ(content.propertyCollector.type, "PropertyCollector");
        ASSERT_TRUE(content.viewManager);
        EXPECT_EQ(content.viewManager->type, "ViewManager");
        ASSERT_TRUE(content.sessionManager);
        EXPECT_EQ(content.about.apiType, "VirtualCenter");
        EXPECT_FALSE(content.about.apiVersion.empty());

        try {
            vin::hl::login_user(connection, *content.sessionManager, sim.user(), sim.password() + "x");
            ADD_FAILURE() << "a wrong password was accepted";
        } catch (vin::InvalidLogin const& e) {
            EXPECT_STREQ(e.what(), "Login failure");
        }
    }

    auto connection = connect(sim);
    auto const content = vin::hl::get_service(connection);
    // A successful login sets the connection's cookie, and the later query on the same connection
    // relies on that session.
    auto const session = vin::hl::login_user(connection, *content.sessionManager, sim.user(), sim.password());
    EXPECT_EQ(session.userName, sim.user());
    EXPECT_FALSE(session.key.empty());
    EXPECT_TRUE(connection.cookie().has_value());

    // The session holds: a logged-in query succeeds on the same connection.
    vin::PropertySpec spec;
    spec.type = "HostSystem";
    spec.pathSet = {"name"};
    EXPECT_FALSE(vin::hl::simple_query(connection, content, content.rootFolder, {spec}).empty());
}

// Names the instances https for true and http for false.
INSTANTIATE_TEST_SUITE_P(Transports, SimulatorSession, ::testing::Values(true, false),
                         [](auto const& info) { return info.param ? "https" : "http"; });

// The UserSession body every scripted Login reply returns, so login_user reports the user name
// root.
std::string const user_session =
    "<returnval><key>52b9</key><userName>root</userName><fullName>Root</fullName>"
    "<loginTime>2016-03-01T12:34:56Z</loginTime><lastActiveTime>2016-03-01T12:34:56Z</lastActiveTime>"
    "<locale>en</locale><messageLocale>en</messageLocale></returnval>";

// The SOAP header elements of one recorded request, in order.
std::vector<std::pair<std::string, std::string>> soap_headers(std::string const& raw) {
    // Skips the HTTP headers to the XML after the first blank line; get_child requires an
    // Envelope.Header element, so every request is expected to carry one, empty or not.
    std::istringstream xml(raw.substr(raw.find("\r\n\r\n") + 4));
    ptree doc;
    boost::property_tree::read_xml(xml, doc);
    std::vector<std::pair<std::string, std::string>> out;
    ptree const stripped = wiz::strip_namespaces(doc);
    for (auto const& h : stripped.get_child("Envelope.Header")) out.emplace_back(h.first, h.second.data());
    return out;
}

// The value of Set-Cookie becomes the vcSessionCookie SOAP header of later requests: the text
// after the first '=' up to ';', quotes kept. So 'session=a=b' gives 'a=b', a value without '=' is
// taken whole, and an empty value or no Set-Cookie at all gives no header.
TEST(LoginUser, CarriesTheCookieValueAsASoapHeader) {
    using header_list = std::vector<std::pair<std::string, std::string>>;
    struct cookie_case {
        char const* set_cookie;  // null: the reply sets none
        header_list expected;    // SOAP headers of the next request
    };
    cookie_case const cases[] = {
        {"vmware_soap_session=\"52a1c0\"; Path=/; HttpOnly", {{"vcSessionCookie", "\"52a1c0\""}}},
        {"session=a=b", {{"vcSessionCookie", "a=b"}}},
        {"52a1c0", {{"vcSessionCookie", "52a1c0"}}},
        {"session=", {}},
        {nullptr, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.set_cookie ? c.set_cookie : "(no cookie)");
        FakeSoapServer fake;
        FakeSoapServer::headers extra;
        if (c.set_cookie) extra.emplace_back("Set-Cookie", c.set_cookie);
        // Two Login replies are scripted because the test logs in twice; each carries the same
        // Set-Cookie.
        for (int i = 0; i < 2; ++i)
            fake.on("Login", FakeSoapServer::length_reply(
                                 200,
                                 FakeSoapServer::envelope("<LoginResponse xmlns=\"urn:vim25\">" +
                                                          user_session + "</LoginResponse>"),
                                 extra));
        fake.on("DestroyView", FakeSoapServer::response("DestroyView", ""));

        wiz::Connection connection(test_support::loopback_soap(fake.port()));
        auto const manager = vin::hl::ref("SessionManager", "SessionManager");
        EXPECT_EQ(vin::hl::login_user(connection, manager, "root", "secret").userName, "root");
        // A second login on the connection leaves the header as it was.
        vin::hl::login_user(connection, manager, "root", "secret");
        // DestroyView serves only as a third request whose headers show what the connection sends
        // after the second login.
        vin::destroy_view(connection, vin::hl::ref("ContainerView", "v"));

        auto const requests = fake.requests();
        ASSERT_EQ(requests.size(), 3u);
        // The first Login goes out before any cookie is known, so its header list is empty.
        EXPECT_TRUE(soap_headers(requests[0]).empty());
        EXPECT_EQ(soap_headers(requests[1]), c.expected);
        EXPECT_EQ(soap_headers(requests[2]), c.expected);
    }
}

// A Login rejected with a fault leaves the connection without a session header even though the
// reply set a cookie; the next request shows it.
TEST(LoginUser, ARejectedLoginSetsNoHeader) {
    FakeSoapServer fake;
    fake.on("Login", FakeSoapServer::length_reply(
                         500,
                         FakeSoapServer::envelope(
                             "<soapenv:Fault><faultcode>ServerFaultCode</faultcode><faultstring>Login failure"
                             "</faultstring><detail><InvalidLoginFault "
                             "xsi:type=\"InvalidLogin\"/></detail></soapenv:Fault>"),
                         {{"Set-Cookie", "vmware_soap_session=abc"}}));
    fake.on("DestroyView", FakeSoapServer::response("DestroyView", ""));
    wiz::Connection connection(test_support::loopback_soap(fake.port()));

    EXPECT_THROW(
        vin::hl::login_user(connection, vin::hl::ref("SessionManager", "SessionManager"), "root", "bad"),
        vin::InvalidLogin);
    vin::destroy_view(connection, vin::hl::ref("ContainerView", "v"));
    ASSERT_EQ(fake.requests().size(), 2u);
    EXPECT_TRUE(soap_headers(fake.requests()[1]).empty());
}

}  // namespace
