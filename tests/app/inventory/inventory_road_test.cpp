// The main road through the running service: register simulated vSphere endpoints
// and the fake Hyper-V server over the REST API, then test and list them again.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "hz/wsman/client.h"
#include "tests/app/inventory/inventory_sim_process.h"
#include "tests/certs/test_certs.h"
#include "tests/fakes/wsman/server.h"
#include "tests/support/http_client.h"
#include "tests/support/log_lines.h"
#include "tests/support/peer.h"
#include "tests/support/refusing_port.h"
#include "tests/support/rest_calls.h"
#include "tests/support/service_process.h"

namespace {

using nlohmann::json;
using test_support::http_reply;

// Set through PATCH /api/login when the suite starts. Every later call made through api() sends
// it.
constexpr char dashboard_password[] = "road-test-pw";
// The ident that every host of the fake Hyper-V server is expected to carry. The vSphere hosts
// carry their simulator's instance UUID instead.
constexpr char hyperv_ident[] = "4C4C4544-0042-3510-8052-B4C04F4E3032/B52RN02";

// One service process and one fake Hyper-V server, plus up to two vSphere simulators started on
// first use, are held in static members and shared by all tests of the suite. Each test creates
// its own hypervisors under names of its own, so rows that earlier tests left in the shared
// service do not disturb its checks.
class InventoryRoadTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Any exception during start-up is kept in start_error instead of escaping SetUpTestSuite.
        // SetUp then fails every test with that text.
        try {
            // The service finds the system's trusted roots where OpenSSL does; here they are
            // the test authority, so Hyper-V servers with its certificates can be trusted.
            ::setenv("SSL_CERT_FILE", test_certs::ca_file().c_str(), 1);
            service = test_support::start_service();
            // A fresh service needs its dashboard password set before any authenticated call. A
            // status other than 200 is recorded as the start error.
            if (test_support::http_send(service->port(), {"PATCH", "/api/login", {}, dashboard_password})
                    .status != 200)
                start_error = "the dashboard password could not be set";
            // If an earlier step threw, this line is never reached and hyperv stays null. SetUp
            // fails the test before anything can use it.
            hyperv = std::make_unique<wsfake::server>(wsfake::config{});
        } catch (std::exception const& e) {
            start_error = e.what();
        }
    }
    // A failure to start is every test's failure, never a skipped test.
    void SetUp() override { ASSERT_TRUE(start_error.empty()) << start_error; }
    static void TearDownTestSuite() {
        // A clean exit is the shell's own test; here the service only has to go away.
        if (service) service->stop();
        // plain_ and secure_ stay null when no test used them, and resetting a null pointer does
        // nothing.
        service.reset();
        plain_.reset();
        secure_.reset();
        hyperv.reset();
    }

    // Calls to the service as it runs now (a restart gives it another port).
    static test_support::rest_calls api() { return {service->port(), dashboard_password}; }

    // Creates a hypervisor (which lists its hosts) and returns its id.
    static int create(std::string const& name, std::string const& type, int port, bool tls,
                      std::string const& user, std::string const& password) {
        // The hostname is always loopback here, so port and tls alone pick which simulator or fake
        // server answers.
        return api().create_hypervisor({{"name", name},
                                        {"hostname", "127.0.0.1"},
                                        {"port", port},
                                        {"username", user},
                                        {"password", password},
                                        {"type", type},
                                        {"secureConnection", tls}});
    }

    // Lists the host links filtered by hypervisor id, then fetches each host by its href, so each
    // element is a full host object. A hypervisor without hosts gives an empty vector.
    static std::vector<json> hosts_of(int hypervisor) {
        std::vector<json> hosts;
        json const list =
            json::parse(api()("GET", "/api/hostSystems?hypervisor=" + std::to_string(hypervisor)).body);
        for (auto const& item : list.at("_links").at("items"))
            hosts.push_back(json::parse(api()("GET", item.at("href")).body));
        return hosts;
    }

    // Sends only the given members as a partial update. EXPECT rather than ASSERT lets a caller's
    // loop go on to its undo step.
    static void patch(int hypervisor, json const& members) {
        EXPECT_EQ(api()("PATCH", "/api/hypervisors/" + std::to_string(hypervisor), members.dump()).status,
                  200);
    }

    // Log written from now on: call, then read with since().
    static std::size_t mark() { return service->log().size(); }
    // Returns the log text after an offset taken by mark(). This assumes the log only grew between
    // the two calls.
    static std::string since(std::size_t at) { return service->log().substr(at); }

    // Hosts that share a name keep only the last one's count, so a duplicate row does not show in
    // this map. That is why tests also compare sizes.
    static std::map<std::string, int> sockets_by_name(std::vector<json> const& hosts) {
        std::map<std::string, int> m;
        for (auto const& h : hosts) m[h.at("name")] = h.at("num_sockets");
        return m;
    }

    static std::string start_error;
    static std::unique_ptr<test_support::service_process> service;
    // Simulators start on first use, so each test process starts only what its test needs.
    static qo_test::inventory_sim& plain() {
        if (!plain_) plain_ = std::make_unique<qo_test::inventory_sim>();
        return *plain_;
    }
    static qo_test::inventory_sim& secure() {
        // The TLS simulator is a second process, started with -tls. Tests that use only plain
        // vSphere never start it.
        if (!secure_) secure_ = std::make_unique<qo_test::inventory_sim>(std::vector<std::string>{"-tls"});
        return *secure_;
    }

    static std::unique_ptr<qo_test::inventory_sim> plain_, secure_;
    static std::unique_ptr<wsfake::server> hyperv;
};

// The static members start empty and are filled by SetUpTestSuite and the lazy getters.
std::string InventoryRoadTest::start_error;
std::unique_ptr<test_support::service_process> InventoryRoadTest::service;
std::unique_ptr<qo_test::inventory_sim> InventoryRoadTest::plain_, InventoryRoadTest::secure_;
std::unique_ptr<wsfake::server> InventoryRoadTest::hyperv;

TEST_F(InventoryRoadTest, RegisteringListsEveryHostWithItsSockets) {
    REQUIRE_PEER(qo_test::inventory_sim::available(), qo_test::inventory_sim_peer);
    struct endpoint {
        std::string name, type;
        int port;
        bool tls;
        std::string user, password;
        std::map<std::string, int> sockets;
        std::string ident;
    };
    // Builds the expected map from what the simulator reports, cpu_packages per host name, so no
    // vSphere inventory is fixed in the test.
    auto const expected = [](qo_test::inventory_sim const& sim) {
        std::map<std::string, int> m;
        for (auto const& h : sim.hosts()) m[h.name] = h.cpu_packages;
        return m;
    };
    // The fake Hyper-V server answers with a single host, HV-01, with two sockets.
    std::vector<endpoint> const endpoints = {
        {"vc-http", "vmware", plain().port(), false, "user", "pass", expected(plain()),
         plain().instance_uuid()},
        {"vc-https", "vmware", secure().port(), true, "user", "pass", expected(secure()),
         secure().instance_uuid()},
        {"hv", "hyperv", hyperv->port(), false, "administrator", "S3cret!pw", {{"HV-01", 2}}, hyperv_ident},
    };
    for (endpoint const& e : endpoints) {
        SCOPED_TRACE(e.name);
        // The offset is taken before create, because creating a hypervisor already lists its hosts
        // and writes the log lines checked below.
        std::size_t const from = mark();
        int const id = create(e.name, e.type, e.port, e.tls, e.user, e.password);
        std::vector<json> const hosts = hosts_of(id);

        EXPECT_EQ(sockets_by_name(hosts), e.sockets);
        // The map comparison above cannot see two hosts of the same name; this size check can.
        ASSERT_EQ(hosts.size(), e.sockets.size());
        for (auto const& h : hosts) {
            EXPECT_EQ(h.at("ident"), e.ident);
            EXPECT_EQ(h.at("hypervisor"), id);
            std::string const contact = h.at("lastContactTime");
            EXPECT_FALSE(contact.empty());
            // lastContactTime must be a non-empty string of digits only.
            EXPECT_EQ(contact.find_first_not_of("0123456789"), std::string::npos) << contact;
        }
        // Only the vSphere road writes the INFO lines checked below.
        if (e.type != "vmware") continue;
        std::string const log = since(from);
        std::vector<std::string> const info = test_support::messages(log, "INFO", "");
        std::vector<std::string> const road = {"Opening new connection to VMWare host at 127.0.0.1",
                                               "Successfully connected to VMWare at 127.0.0.1",
                                               "Log in to VMWare with user@127.0.0.1",
                                               "Log in to user@127.0.0.1 was successful"};
        // Each search starts where the previous line was found, so the four lines must appear in
        // this order, with other lines allowed between them. After one line is missed, at is end
        // and every later search misses too.
        auto at = info.begin();
        for (std::string const& line : road) {
            at = std::find(at, info.end(), line);
            EXPECT_NE(at, info.end()) << line << "\n" << log;
        }
        // Exactly one Discover line per host. A second one would mean the host was listed twice
        // during a single creation.
        for (auto const& [name, sockets] : e.sockets) {
            (void)sockets;
            EXPECT_EQ(
                std::count(info.begin(), info.end(), "Discover host " + name + " on hypervisor " + e.ident),
                1)
                << log;
        }
    }
}

TEST_F(InventoryRoadTest, ActionsAnswerWithTheOutcomeAndFailuresKeepTheHosts) {
    REQUIRE_PEER(qo_test::inventory_sim::available(), qo_test::inventory_sim_peer);
    int const vc = create("vc-actions", "vmware", plain().port(), false, "user", "pass");
    int const hv = create("hv-actions", "hyperv", hyperv->port(), false, "administrator", "S3cret!pw");
    test_support::refusing_port const refusing;
    int const refused = refusing.port();

    // change is patched in before the actions and undo is patched in after them. warned says
    // whether a single "Failed to contact host" warning is expected. script, when set, overrides
    // the fake Hyper-V server's replies.
    struct outcome {
        std::string label;
        int id;
        std::string name;
        json change, undo;
        std::string status;   // how the text begins; "" : any non-empty text
        std::string listing;  // "" : the same text as the status
        bool warned;
        wsfake::script script;
    };
    // Fails only Enumerate requests whose filter names Win32_ComputerSystem, answering them with a
    // 500 fault. nullopt leaves every other request to the fake's normal reply. The trailing space
    // matches the query text exactly as it appears in the expected error below.
    auto fault_on_computer_system =
        [](wsfake::request_record const& r) -> std::optional<wsfake::scripted_reply> {
        if (r.action != "Enumerate" || r.filter.find("Win32_ComputerSystem ") == std::string::npos)
            return std::nullopt;
        return wsfake::scripted_reply{
            wsfake::scripted_reply::kind::reply, 500,
            wsfake::fault_envelope("w:InternalError", "broken", std::string("1359"))};
    };
    // The closed-port case accepts any non-empty status text. The unknown type gives different
    // texts for the status and the listing. The fault case lets the connection test pass and makes
    // only the listing fail, without a warning.
    std::vector<outcome> const outcomes = {
        {"wrong vSphere password",
         vc,
         "vc-actions",
         {{"password", ""}},
         {{"password", "pass"}},
         "Login failure",
         "",
         true,
         nullptr},
        {"closed vSphere port",
         vc,
         "vc-actions",
         {{"port", refused}},
         {{"port", plain().port()}},
         "",
         "",
         true,
         nullptr},
        {"unknown type",
         vc,
         "vc-actions",
         {{"type", "VMware"}},
         {{"type", "vmware"}},
         "Unknown hypervisor host type: VMware",
         "Unknown hypervisor type: VMware",
         false,
         nullptr},
        {"wrong Hyper-V password",
         hv,
         "hv-actions",
         {{"password", "nope"}},
         {{"password", "S3cret!pw"}},
         "Failed to connect to WinRM service",
         "",
         true,
         nullptr},
        {"WS-Management fault", hv, "hv-actions", json::object(), json::object(), "Okay",
         "Error executing query: `SELECT * FROM Win32_ComputerSystem `: Internal error", false,
         fault_on_computer_system},
    };
    for (outcome const& o : outcomes) {
        SCOPED_TRACE(o.label);
        std::vector<json> const before = hosts_of(o.id);
        ASSERT_FALSE(before.empty());
        // An empty change skips the PATCH. The fault case changes nothing stored and relies on the
        // script alone.
        if (!o.change.empty()) patch(o.id, o.change);
        // Set even when the script is null, so a previous outcome's script never carries over.
        hyperv->set_script(o.script);

        std::size_t const from = mark();
        std::string const status = api().action(o.id, "_refreshStatus");
        std::string const listing = api().action(o.id, "_refreshHostListing");
        std::string const log = since(from);

        // The script and the stored values are restored before any check. An ASSERT that returns
        // early therefore cannot leave the endpoint broken for later tests.
        hyperv->set_script(nullptr);
        if (!o.undo.empty()) patch(o.id, o.undo);

        EXPECT_FALSE(status.empty());
        EXPECT_EQ(status.substr(0, o.status.size()), o.status);
        // An empty expected listing means the listing must fail with exactly the status text.
        EXPECT_EQ(listing, o.listing.empty() ? status : o.listing);
        auto const warnings =
            test_support::messages(log, "WARNING", "Failed to contact host " + o.name + ": ");
        if (o.warned) {
            ASSERT_EQ(warnings.size(), 1u) << log;
            // Both actions failed, yet exactly one warning is expected for the pair, and it
            // repeats the status text.
            EXPECT_EQ(warnings[0], "Failed to contact host " + o.name + ": " + status);
        } else {
            EXPECT_TRUE(warnings.empty()) << log;
        }
        // A failed listing leaves the rows exactly as they were.
        EXPECT_EQ(hosts_of(o.id), before);
    }

    // Once the endpoints answer again, the actions succeed and the rows are written anew.
    for (int id : {vc, hv}) {
        std::vector<json> const before = hosts_of(id);
        EXPECT_EQ(api().action(id, "_refreshStatus"), "Okay");
        EXPECT_EQ(api().action(id, "_refreshHostListing"), "");
        std::vector<json> const after = hosts_of(id);
        EXPECT_EQ(sockets_by_name(after), sockets_by_name(before));
        // A new id on the first host shows that the rows were deleted and inserted again, not
        // kept. The socket counts compare equal either way.
        EXPECT_NE(after.front().at("id"), before.front().at("id"));
    }
}

// Four threads run three listings each, twelve in all, overlapping on one hypervisor. The final
// count must still equal the simulator's host count.
TEST_F(InventoryRoadTest, ConcurrentListingsNeverDuplicateHosts) {
    REQUIRE_PEER(qo_test::inventory_sim::available(), qo_test::inventory_sim_peer);
    int const vc = create("vc-concurrent", "vmware", plain().port(), false, "user", "pass");
    std::vector<std::thread> listings;
    for (int i = 0; i < 4; ++i)
        listings.emplace_back([vc] {
            for (int n = 0; n < 3; ++n)
                api()("POST", "/api/hypervisors/" + std::to_string(vc) + "/_refreshHostListing");
        });
    for (auto& t : listings) t.join();
    EXPECT_EQ(hosts_of(vc).size(), plain().hosts().size());
}

// TLS leaves per-thread and process-wide state in the TLS library; the service
// must release it, so the leak-checked build still exits with status 0.
TEST_F(InventoryRoadTest, ServiceExitsCleanlyAfterSecureContact) {
    REQUIRE_PEER(qo_test::inventory_sim::available(), qo_test::inventory_sim_peer);
    int const id = create("vc-exit", "vmware", secure().port(), true, "user", "pass");
    ASSERT_EQ(hosts_of(id).size(), secure().hosts().size());
    // Stopping the service makes the restart below necessary. A failed EXPECT does not return, so
    // the restart still runs for the later tests.
    test_support::exit_status const status = service->stop();
    EXPECT_TRUE(status.exited) << service->log();
    EXPECT_EQ(status.code, 0) << service->log();
    // Later tests in this process need the service again, with its password.
    service->restart();
}

// The service verifies a Hyper-V server over HTTPS: its certificate must chain to a
// trusted authority and name the host. Both servers' certificates are signed by the
// same authority, so only the host-name check can refuse the second.
TEST_F(InventoryRoadTest, HyperVOverHttpsIsVerified) {
    // Builds an HTTPS config for the fake server from one certificate and key pair signed by the
    // test authority.
    auto const https = [](test_certs::server_identity const& identity) {
        wsfake::config c;
        c.tls = true;
        c.certificate_file = identity.certificate;
        c.key_file = identity.key;
        return c;
    };
    wsfake::server trusted(https(test_certs::right_name()));
    wsfake::server misnamed(https(test_certs::wrong_name()));

    int const ok = create("hv-https", "hyperv", trusted.port(), true, "administrator", "S3cret!pw");
    std::vector<json> const hosts = hosts_of(ok);
    EXPECT_EQ(sockets_by_name(hosts), (std::map<std::string, int>{{"HV-01", 2}}));
    for (auto const& h : hosts) EXPECT_EQ(h.at("ident"), hyperv_ident);
    EXPECT_EQ(api().action(ok, "_refreshStatus"), "Okay");
    std::vector<std::string> seen;
    // An Enumerate among the trusted server's requests shows that the listing really went over
    // HTTPS to it.
    for (auto const& r : trusted.requests()) seen.push_back(r.action);
    EXPECT_NE(std::find(seen.begin(), seen.end(), "Enumerate"), seen.end());

    // Creation still succeeds when verification fails; it just stores no hosts.
    int const refused =
        create("hv-wrong-name", "hyperv", misnamed.port(), true, "administrator", "S3cret!pw");
    EXPECT_TRUE(hosts_of(refused).empty());
    // The expected text is built from the client's own wording for curl's peer-verification error,
    // so the test follows any change in that wording.
    std::string const failure = "Failed to connect to WinRM service: " +
                                hz::wsman::client::error_text(CURLE_PEER_FAILED_VERIFICATION) +
                                ": Failed to connect";
    EXPECT_EQ(api().action(refused, "_refreshStatus"), failure);
    EXPECT_EQ(api().action(refused, "_refreshHostListing"), failure);
    // The handshake is refused before any WS-Management message, so the misnamed server records no
    // request at all.
    EXPECT_TRUE(misnamed.requests().empty());
}

// This test needs no simulator, so it runs even where REQUIRE_PEER would skip the others. The row
// is stored even though the listing on creation fails.
TEST_F(InventoryRoadTest, UnreachableEndpointIsStillCreatedWithoutHosts) {
    test_support::refusing_port const refusing;
    int const id = create("vc-nowhere", "vmware", refusing.port(), false, "user", "pass");
    EXPECT_TRUE(hosts_of(id).empty());
}

}  // namespace
