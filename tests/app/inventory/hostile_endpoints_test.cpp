// Hostile and failing endpoints through the running service: every action answers with an error text,
// within the deadline where the endpoint is slow and at the bound where its reply is too large; the service
// lives on within its memory bound; calls in flight hold up no other, and SIGTERM ends them at once.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/app/inventory/inventory_sim_process.h"
#include "tests/fakes/hostile/hostile_peer.h"
#include "tests/fakes/wsman/server.h"
#include "tests/support/eventually.h"
#include "tests/support/http_client.h"
#include "tests/support/peer.h"
#include "tests/support/refusing_port.h"
#include "tests/support/rest_calls.h"
#include "tests/support/service_process.h"

namespace {

using clock_type = std::chrono::steady_clock;
using fakes::hostile_reply;
using fakes::HostilePeer;
using nlohmann::json;
using test_support::http_reply;
using test_support::rest_calls;

constexpr char dashboard_password[] = "hostile-test-pw";
// Deadline cases: endpoints that send little or nothing end at this deadline, so the tests end soon.
constexpr long short_deadline_ms = 2000;
// Far above anything an action may take with the short deadline, on the busiest machine.
constexpr auto does_not_hang = std::chrono::seconds(60);
// Limit cases, and calls that only a signal may end: a deadline far beyond the time any reply of the
// tests takes to pass, so that only the bound under test (or the signal) can end them. (A reply of
// half a million elements alone takes minutes to read in a sanitized build on a busy machine.)
constexpr long long_deadline_ms = 20 * 60 * 1000;

// Creates a hypervisor (whose hosts the service tries to list at once) and returns its id.
int create(rest_calls const& api, std::string const& name, std::string const& type, std::string const& host,
           int port, std::string const& user = "user", std::string const& password = "pass") {
    return api.create_hypervisor({{"name", name},
                                  {"hostname", host},
                                  {"port", port},
                                  {"username", user},
                                  {"password", password},
                                  {"type", type},
                                  {"secureConnection", false}});
}

// Peak resident memory of a process, in KiB.
long peak_memory_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

bool sanitized() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

class HostileEndpointsTest : public ::testing::Test {
  protected:
    // A service on a fresh database, with endpoint deadlines of the given milliseconds. To measure its
    // memory, a sanitized build keeps little freed memory aside (it keeps 256 MB by default).
    void start(long deadline_ms, bool measure_memory = false) {
        test_support::service_options options;
        options.deadline_ms = deadline_ms;
        deadline_ = std::chrono::milliseconds(deadline_ms);
        if (measure_memory) {
            char const* const asan_options = std::getenv("ASAN_OPTIONS");
            options.environment.push_back(std::string("ASAN_OPTIONS=") + (asan_options ? asan_options : "") +
                                          ":quarantine_size_mb=16");
        }
        service = test_support::start_service(options);
        ASSERT_EQ(
            test_support::http_send(service->port(), {"PATCH", "/api/login", {}, dashboard_password}).status,
            200);
    }
    void TearDown() override {
        if (service) service->stop();
    }
    // Calls to the service that wait for its answer, whenever its endpoint deadline ends the action.
    rest_calls api() const {
        return {service->port(), dashboard_password, deadline_ + test_support::default_timeout};
    }

    std::unique_ptr<test_support::service_process> service;
    std::chrono::milliseconds deadline_{0};
};

// What the actions on one pair of hypervisors answered, vSphere and Hyper-V at one address.
struct answers {
    std::string vsphere_status, vsphere_listing, hyperv_status, hyperv_listing;
    clock_type::duration longest{};
};

answers register_test_and_list(rest_calls const& api, std::string const& name, std::string const& host,
                               int port) {
    answers a;
    auto timed = [&](auto&& step) {
        auto const start = clock_type::now();
        step();
        a.longest = std::max(a.longest, clock_type::now() - start);
    };
    int vs = 0, hv = 0;
    timed([&] { vs = create(api, "vs-" + name, "vmware", host, port); });
    timed([&] { hv = create(api, "hv-" + name, "hyperv", host, port); });
    timed([&] { a.vsphere_status = api.action(vs, "_refreshStatus"); });
    timed([&] { a.vsphere_listing = api.action(vs, "_refreshHostListing"); });
    timed([&] { a.hyperv_status = api.action(hv, "_refreshStatus"); });
    timed([&] { a.hyperv_listing = api.action(hv, "_refreshHostListing"); });
    return a;
}

struct hostile_case {
    char const* name;
    hostile_reply how;
    std::string vsphere;  // how the vSphere texts begin
    std::string hyperv;   // how the Hyper-V connection test's text begins
};

void expect_answers(hostile_case const& c, answers const& a) {
    EXPECT_EQ(a.vsphere_status.rfind(c.vsphere, 0), 0u) << a.vsphere_status;
    EXPECT_EQ(a.vsphere_listing.rfind(c.vsphere, 0), 0u) << a.vsphere_listing;
    EXPECT_EQ(a.hyperv_status.rfind(c.hyperv, 0), 0u) << a.hyperv_status;
    EXPECT_NE(a.hyperv_listing, "") << "a listing that failed reported success";
}

std::string const winrm_failure = "Failed to connect to WinRM service";

// Endpoints that send little or nothing, and a name that never resolves, all at once: each action ends
// with the time-out text soon after the deadline.
TEST_F(HostileEndpointsTest, SlowEndpointsFailWithinTheDeadline) {
    start(short_deadline_ms);
    std::vector<hostile_case> const cases = {
        {"trickle", hostile_reply::trickle, "read_until: Connection timed out", winrm_failure},
        {"silent", hostile_reply::silent, "read_until: Connection timed out", winrm_failure},
    };
    std::vector<std::unique_ptr<HostilePeer>> peers;
    for (auto const& c : cases) peers.push_back(std::make_unique<HostilePeer>(c.how));

    // All at once, each on a thread of its own.
    std::vector<std::future<answers>> running;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        running.push_back(std::async(std::launch::async, register_test_and_list, api(), cases[i].name,
                                     "127.0.0.1", peers[i]->port()));
    }
    auto name_lookup =
        std::async(std::launch::async, register_test_and_list, api(), "dns", "vc.never-answers.test", 443);

    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_EQ(running[i].wait_for(6 * does_not_hang), std::future_status::ready);
        answers const a = running[i].get();
        expect_answers(cases[i], a);
        EXPECT_LT(a.longest, does_not_hang);
    }
    SCOPED_TRACE("a name that never resolves");
    ASSERT_EQ(name_lookup.wait_for(6 * does_not_hang), std::future_status::ready);
    answers const a = name_lookup.get();
    expect_answers({"dns", hostile_reply::silent, "resolve: Connection timed out", winrm_failure + ": "}, a);
    EXPECT_LT(a.longest, does_not_hang);

    // The lookup that never ends is still under way: it keeps the service from nothing.
    test_support::exit_status const status = service->stop();
    EXPECT_TRUE(status.exited && status.code == 0) << service->log();
}

// Replies at and beyond the bounds of size, depth and element count, with a deadline that none of them
// comes near: each fails at its bound (the text names it), one after the other so that the peak is that
// of one reply at a time.
TEST_F(HostileEndpointsTest, RepliesBeyondTheBoundsFailAndTheServiceLivesWithinItsMemoryBound) {
    start(long_deadline_ms, true);
    std::vector<hostile_case> const cases = {
        {"deep", hostile_reply::deep, "Reply nested too deeply: more than 256 levels", winrm_failure},
        {"wide", hostile_reply::wide, "Reply too large: more than 500000 elements and attributes",
         winrm_failure},
        // As large as a reply may be: read, but it holds no answer. For Hyper-V a SOAP envelope without an
        // Identify answer opens the connection, and the listing's query then fails.
        {"big-text", hostile_reply::big_text, "No such node", "Okay"},
        {"oversized", hostile_reply::oversized, "Reply too large: more than 33554432 bytes", winrm_failure},
        {"endless", hostile_reply::endless, "Reply too large: more than 33554432 bytes", winrm_failure},
        {"endless-head", hostile_reply::endless_head, "Reply head too large: more than 65536 bytes",
         winrm_failure},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        HostilePeer peer(c.how);
        expect_answers(c, register_test_and_list(api(), c.name, "127.0.0.1", peer.port()));
    }
    ASSERT_TRUE(service->running());
    EXPECT_EQ(api()("GET", "/api").status, 200);

    // A 4 MB reply of tiny elements alone used to take more than 1 GB; now a reply takes 200 MB at most
    // (bench/hostile_replies/run.sh), a sanitized build about three times as much.
    long const peak_mib = peak_memory_kib(service->pid()) / 1024;
    std::printf("peak resident memory of the service: %ld MiB\n", peak_mib);
    EXPECT_LT(peak_mib, sanitized() ? 800 : 400);
}

// Calls that only a signal can end (endpoints that never answer, a name that never resolves, under a
// deadline far away): while they wait, good endpoints are served as ever, and SIGTERM ends them all at
// once.
TEST_F(HostileEndpointsTest, CallsInFlightHoldUpNoOtherAndSigtermEndsThemAtOnce) {
    REQUIRE_PEER(qo_test::inventory_sim::available(), qo_test::inventory_sim_peer);
    start(long_deadline_ms);
    rest_calls const calls = api();

    HostilePeer silent(hostile_reply::silent);
    qo_test::inventory_sim vcenter;
    wsfake::server hyperv{wsfake::config{}};
    int const good_vsphere = create(calls, "good-vc", "vmware", "127.0.0.1", vcenter.port());
    int const good_hyperv =
        create(calls, "good-hv", "hyperv", "127.0.0.1", hyperv.port(), "administrator", "S3cret!pw");

    test_support::refusing_port const refusing;
    int const refused = refusing.port();
    // Registered where nothing listens, so that the listing on creation fails at once, then pointed at
    // the silent peer and at a name that never resolves.
    std::vector<int> const ids = {create(calls, "vs-silent", "vmware", "127.0.0.1", refused),
                                  create(calls, "hv-silent", "hyperv", "127.0.0.1", refused)};
    for (int id : ids) {
        json const port = {{"port", silent.port()}};
        EXPECT_EQ(calls("PATCH", "/api/hypervisors/" + std::to_string(id), port.dump()).status, 200);
    }
    int const lookup = create(calls, "vs-dns", "vmware", "127.0.0.1", refused);
    json const name = {{"hostname", "vc.never-answers.test"}};
    EXPECT_EQ(calls("PATCH", "/api/hypervisors/" + std::to_string(lookup), name.dump()).status, 200);

    std::vector<std::future<void>> in_flight;
    auto const call = [&](int id, char const* action) {
        in_flight.push_back(std::async(std::launch::async, [calls, id, action] {
            try {
                calls("POST", "/api/hypervisors/" + std::to_string(id) + "/" + action);
            } catch (std::exception const&) {
                // The shutdown may close the connection before the answer is written.
            }
        }));
    };
    for (int id : ids)
        for (char const* action : {"_refreshStatus", "_refreshHostListing"}) call(id, action);
    call(lookup, "_refreshStatus");
    std::size_t const waiting_on_the_peer = 2 * ids.size();
    ASSERT_TRUE(test_support::eventually([&] { return silent.requests() >= waiting_on_the_peer; }));
    ASSERT_EQ(silent.requests(), waiting_on_the_peer);
    ASSERT_TRUE(service->wait_for_log("Opening new connection to VMWare host at vc.never-answers.test"));

    // Every call above waits now; the good endpoints are served meanwhile.
    EXPECT_EQ(calls.action(good_vsphere, "_refreshStatus"), "Okay");
    EXPECT_EQ(calls.action(good_hyperv, "_refreshStatus"), "Okay");
    for (auto& c : in_flight)
        EXPECT_EQ(c.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
            << "a call ended before the signal: the good endpoints were served only after it";

    // The stop's bound lies far below the deadline of the exchanges: a stop that waited for them would
    // run out of time.
    static_assert(test_support::stop_timeout * 4 < std::chrono::milliseconds(long_deadline_ms));
    test_support::exit_status const status = service->stop();
    EXPECT_FALSE(status.timed_out) << "the stop waited for the calls in flight";
    EXPECT_TRUE(status.exited && status.code == 0) << service->log();
    for (auto& c : in_flight) EXPECT_EQ(c.wait_for(does_not_hang), std::future_status::ready);
    EXPECT_NE(service->log().find("Operation canceled"), std::string::npos) << service->log();

    // Nothing stored was lost.
    service->restart();
    json const listed = json::parse(api()("GET", "/api/hypervisors").body);
    EXPECT_EQ(listed.at("_links").at("items").size(), ids.size() + 3);
}

}  // namespace
