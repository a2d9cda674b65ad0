// Endpoints that misbehave: the probe and the queries end with a clear error
// whatever the peer sends: at the bound that a reply breaks, or at the transport
// time-out where the peer sends little or nothing.
#include "hz/computer_system.h"
#include "hz/connection.h"
#include "hz/error.h"
#include "hz/query.h"
#include "tests/fakes/hostile/hostile_peer.h"
#include "tests/hz/fake_host.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using clock_type = std::chrono::steady_clock;
using fakes::hostile_reply;

// Deadline cases: peers that send little or nothing fail at this time-out.
constexpr auto short_limit = std::chrono::seconds(1);
// Far above what a deadline case takes on the busiest machine.
constexpr auto does_not_hang = std::chrono::seconds(30);
// Limit cases: a time-out far beyond the time any reply of the tests takes to pass, so that only the
// bound under test can end them (the error text names which one did).
constexpr auto long_limit = std::chrono::minutes(10);

std::string probe_failure(std::uint16_t port) {
    try {
        hz::HyperVConnection("127.0.0.1", port, "u", "p", false);
    } catch (hz::hyperv_error const& e) {
        return e.what();
    }
    return "(connected)";
}

// The transport time-out of the connections a test opens.
struct transport_limit {
    explicit transport_limit(std::chrono::milliseconds limit) : saved(hz::detail::transport_timeout()) {
        hz::detail::set_transport_timeout(limit);
    }
    ~transport_limit() { hz::detail::set_transport_timeout(saved); }
    std::chrono::milliseconds saved;
};

TEST(HostileEndpoint, TheProbeFailsClearlyWithinTheTimeout) {
    auto const text = [](std::string const& why) {
        return "Failed to connect to WinRM service" + why + ": Failed to connect";
    };
    auto const transport = [](CURLcode code) { return ": " + hz::wsman::client::error_text(code); };
    struct row {
        hostile_reply how;
        std::chrono::milliseconds limit;
        std::string message;
    } const rows[] = {
        {hostile_reply::deep, long_limit, text(" (Error unknown)")},
        {hostile_reply::wide, long_limit, text(" (Error unknown)")},
        {hostile_reply::oversized, long_limit, text(transport(CURLE_FILESIZE_EXCEEDED))},
        {hostile_reply::endless, long_limit, text(": the reply is larger than 33554432 bytes")},
        {hostile_reply::endless_head, long_limit, text(transport(CURLE_RECV_ERROR))},
        {hostile_reply::trickle, short_limit, text(transport(CURLE_OPERATION_TIMEDOUT))},
        {hostile_reply::silent, short_limit, text(transport(CURLE_OPERATION_TIMEDOUT))},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.message);
        transport_limit const limit(r.limit);
        fakes::HostilePeer peer(r.how);
        auto const start = clock_type::now();
        EXPECT_EQ(probe_failure(peer.port()), r.message);
        if (r.limit == short_limit) {
            EXPECT_LT(clock_type::now() - start, does_not_hang);
        }
    }
}

TEST(HostileEndpoint, AQueryReplyBeyondTheBoundsFailsTheQuery) {
    transport_limit const limit(long_limit);
    std::string wide;
    for (int i = 0; i < 600000; ++i) wide += "<a/>";
    fake_host host;
    host.server.set_script([&](wsfake::request_record const& r) -> std::optional<wsfake::scripted_reply> {
        if (r.action == "Identify") return std::nullopt;
        return wsfake::scripted_reply{wsfake::scripted_reply::kind::reply, 200, soap("<x>" + wide + "</x>")};
    });
    try {
        hz::detail::Query<hz::NativeComputerSystem, hz::detail::NullPredicate>(host.connect(), {}).exec();
        ADD_FAILURE() << "no exception";
    } catch (hz::hyperv_error const& e) {
        EXPECT_EQ(
            std::string(e.what()),
            "Error executing query: `SELECT * FROM Win32_ComputerSystem `: the reply holds more than 500000 "
            "XML nodes: Could not determine error");
    }
}

TEST(HostileEndpoint, CancellingEveryExchangeEndsTheWaitingOnesAtOnce) {
    // Cancelling is for good, so it happens in a child process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Only the cancel can end the exchange in time: its time-out lies far beyond the bound below.
            transport_limit const limit(std::chrono::minutes(5));
            fakes::HostilePeer peer(hostile_reply::silent);
            std::thread canceller([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                hz::cancel_all();
            });
            auto const start = clock_type::now();
            std::string const first = probe_failure(peer.port());
            bool const prompt = clock_type::now() - start < std::chrono::minutes(1);
            canceller.join();
            std::string const aborted = "Failed to connect to WinRM service: " +
                                        hz::wsman::client::error_text(CURLE_ABORTED_BY_CALLBACK) +
                                        ": Failed to connect";
            std::exit(first == aborted && prompt && probe_failure(peer.port()) == aborted ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
