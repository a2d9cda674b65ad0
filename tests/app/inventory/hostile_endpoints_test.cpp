// Hostile and failing endpoints through the running service (with test deadlines of two seconds): every
// action answers with an error text within the deadline, other endpoints keep being served meanwhile, the
// service lives on within its memory bound, and SIGTERM ends it at once while endpoint calls are in flight.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/app/inventory/inventory_sim_process.h"
#include "tests/fakes/hostile/hostile_peer.h"
#include "tests/fakes/wsman/server.h"
#include "tests/support/http_client.h"
#include "tests/support/rest_calls.h"
#include "tests/support/service_process.h"

namespace {

using clock_type = std::chrono::steady_clock;
using fakes::hostile_reply;
using fakes::HostilePeer;
using nlohmann::json;
using test_support::http_reply;

constexpr char dashboard_password[] = "hostile-test-pw";
// Far above anything an action may take with deadlines of two seconds.
constexpr auto does_not_hang = std::chrono::seconds(60);

// The port of the service that runs now.
std::uint16_t service_port = 0;
// Calls to it.
test_support::rest_calls api() { return {service_port, dashboard_password}; }

// The service built with test settings, its endpoint deadlines given in milliseconds. To measure its
// memory, a sanitized build keeps little freed memory aside (it keeps 256 MB by default).
std::unique_ptr<test_support::service_process> start_service(long deadline_ms, bool measure_memory) {
    test_support::service_options options;
    options.deadline_ms = deadline_ms;
    if (measure_memory) {
        char const* const asan_options = std::getenv("ASAN_OPTIONS");
        options.environment.push_back(std::string("ASAN_OPTIONS=") + (asan_options ? asan_options : "") +
                                      ":quarantine_size_mb=16");
    }
    auto service = test_support::start_service(options);
    service_port = service->port();
    return service;
}

// Creates a hypervisor (whose hosts the service tries to list at once) and returns its id.
int create(std::string const& name, std::string const& type, std::string const& host, int port,
           std::string const& user = "user", std::string const& password = "pass") {
    return api().create_hypervisor({{"name", name},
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
    // A service on a fresh database, with endpoint deadlines of the given milliseconds.
    void start(long deadline_ms, bool measure_memory = false) {
        service = start_service(deadline_ms, measure_memory);
        ASSERT_EQ(test_support::http_send(service_port, {"PATCH", "/api/login", {}, dashboard_password}).status,
                  200);
    }
    void TearDown() override {
        if (service) service->stop();
    }

    std::unique_ptr<test_support::service_process> service;
};

// What the actions on one pair of hypervisors answered, vSphere and Hyper-V at one address.
struct answers {
    std::string vsphere_status, vsphere_listing, hyperv_status, hyperv_listing;
    clock_type::duration longest{};
};

answers register_test_and_list(std::string const& name, std::string const& host, int port) {
    answers a;
    auto timed = [&](auto&& step) {
        auto const start = clock_type::now();
        step();
        a.longest = std::max(a.longest, clock_type::now() - start);
    };
    int vs = 0, hv = 0;
    timed([&] { vs = create("vs-" + name, "vmware", host, port); });
    timed([&] { hv = create("hv-" + name, "hyperv", host, port); });
    timed([&] { a.vsphere_status = api().action(vs, "_refreshStatus"); });
    timed([&] { a.vsphere_listing = api().action(vs, "_refreshHostListing"); });
    timed([&] { a.hyperv_status = api().action(hv, "_refreshStatus"); });
    timed([&] { a.hyperv_listing = api().action(hv, "_refreshHostListing"); });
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
    EXPECT_LT(a.longest, does_not_hang);
}

std::string const winrm_failure = "Failed to connect to WinRM service";

TEST_F(HostileEndpointsTest, SlowEndpointsFailWithinTheDeadlineAndHoldUpNoOther) {
    start(2000);
    std::vector<hostile_case> const cases = {
        {"trickle", hostile_reply::trickle, "read_until: Connection timed out", winrm_failure},
        {"silent", hostile_reply::silent, "read_until: Connection timed out", winrm_failure},
        {"endless-head", hostile_reply::endless_head, "Reply head too large: more than 65536 bytes",
         winrm_failure},
    };
    std::vector<std::unique_ptr<HostilePeer>> peers;
    for (auto const& c : cases) peers.push_back(std::make_unique<HostilePeer>(c.how));
    qo_test::inventory_sim vcenter;
    wsfake::server hyperv{wsfake::config{}};
    int const good_vsphere = create("good-vc", "vmware", "127.0.0.1", vcenter.port());
    int const good_hyperv =
        create("good-hv", "hyperv", "127.0.0.1", hyperv.port(), "administrator", "S3cret!pw");

    // All at once, each on a thread of its own.
    std::vector<std::future<answers>> running;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        running.push_back(std::async(std::launch::async, register_test_and_list, cases[i].name, "127.0.0.1",
                                     peers[i]->port()));
    }
    auto name_lookup =
        std::async(std::launch::async, register_test_and_list, "dns", "vc.never-answers.test", 443);

    // Meanwhile the good endpoints are served as ever.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(api().action(good_vsphere, "_refreshStatus"), "Okay");
        EXPECT_EQ(api().action(good_hyperv, "_refreshStatus"), "Okay");
    }
    EXPECT_EQ(name_lookup.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << "the good endpoints were served only after a lookup that never ends had failed";

    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_EQ(running[i].wait_for(does_not_hang), std::future_status::ready);
        expect_answers(cases[i], running[i].get());
    }
    SCOPED_TRACE("a name that never resolves");
    ASSERT_EQ(name_lookup.wait_for(does_not_hang), std::future_status::ready);
    expect_answers({"dns", hostile_reply::silent, "resolve: Connection timed out", winrm_failure + ": "},
                   name_lookup.get());

    // The lookup that never ends is still under way: it keeps the service from nothing.
    test_support::exit_status const status = service->stop();
    EXPECT_TRUE(status.exited && status.code == 0) << service->log();
}

TEST_F(HostileEndpointsTest, RepliesBeyondTheBoundsFailAndTheServiceLivesWithinItsMemoryBound) {
    start(2000, true);
    std::vector<hostile_case> const cases = {
        {"deep", hostile_reply::deep, "Reply nested too deeply: more than 256 levels", winrm_failure},
        {"wide", hostile_reply::wide, "Reply too large: more than 500000 elements and attributes",
         winrm_failure},
        // As large as a reply may be: read, but it holds no answer. For Hyper-V a SOAP envelope without an
        // Identify answer opens the connection, and the listing's query then fails.
        {"big-text", hostile_reply::big_text, "No such node", "Okay"},
        {"oversized", hostile_reply::oversized, "Reply too large: more than 33554432 bytes", winrm_failure},
        {"endless", hostile_reply::endless, "Reply too large: more than 33554432 bytes", winrm_failure},
    };
    // One after the other, so that the peak is that of one reply at a time.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        HostilePeer peer(c.how);
        expect_answers(c, register_test_and_list(c.name, "127.0.0.1", peer.port()));
    }
    ASSERT_TRUE(service->running());
    EXPECT_EQ(api()("GET", "/api").status, 200);

    // A 4 MB reply of tiny elements alone used to take more than 1 GB; now a reply takes 200 MB at most
    // (bench/hostile_replies/run.sh), a sanitized build about three times as much.
    long const peak_mib = peak_memory_kib(service->pid()) / 1024;
    std::printf("peak resident memory of the service: %ld MiB\n", peak_mib);
    EXPECT_LT(peak_mib, sanitized() ? 800 : 400);
}

TEST_F(HostileEndpointsTest, SigtermEndsTheServiceAtOnceWhileEndpointCallsAreInFlight) {
    // Endpoint exchanges that may take a minute, as in production.
    start(60000);

    HostilePeer silent(hostile_reply::silent);
    int const refused = qo_test::closed_port();
    // Registered where nothing listens, so that the listing on creation fails at once, then pointed at
    // the silent peer.
    std::vector<int> ids = {create("vs-silent", "vmware", "127.0.0.1", refused),
                            create("hv-silent", "hyperv", "127.0.0.1", refused)};
    for (int id : ids) {
        json const port = {{"port", silent.port()}};
        EXPECT_EQ(api()("PATCH", "/api/hypervisors/" + std::to_string(id), port.dump()).status, 200);
    }
    std::vector<std::future<void>> in_flight;
    for (int id : ids) {
        for (char const* name : {"_refreshStatus", "_refreshHostListing"}) {
            in_flight.push_back(std::async(std::launch::async, [id, name] {
                try {
                    api()("POST", "/api/hypervisors/" + std::to_string(id) + "/" + name);
                } catch (std::exception const&) {
                    // The shutdown may close the connection before the answer is written.
                }
            }));
        }
    }
    for (int i = 0; i < 1000 && silent.requests() < in_flight.size(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(silent.requests(), in_flight.size());

    auto const start = clock_type::now();
    test_support::exit_status const status = service->stop(std::chrono::seconds(30));
    EXPECT_FALSE(status.timed_out);
    EXPECT_TRUE(status.exited && status.code == 0) << service->log();
    EXPECT_LT(clock_type::now() - start, std::chrono::seconds(30)) << "well below the minute of an exchange";
    for (auto& call : in_flight) EXPECT_EQ(call.wait_for(does_not_hang), std::future_status::ready);
    EXPECT_NE(service->log().find("Operation canceled"), std::string::npos) << service->log();

    // Nothing stored was lost.
    service->restart();
    service_port = service->port();
    json const listed = json::parse(api()("GET", "/api/hypervisors").body);
    EXPECT_EQ(listed.at("_links").at("items").size(), ids.size());
}

}  // namespace
