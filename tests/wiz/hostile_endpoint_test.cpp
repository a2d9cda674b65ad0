// Endpoints that misbehave: every exchange ends with a clear error within its
// deadline, and a name lookup that never ends holds up no other connection.
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include "tests/fakes/hostile/hostile_peer.h"
#include "tests/fakes/soap/fake_soap_server.h"
#include "tests/support/eventually.h"
#include "tests/support/loopback_soap.h"
#include "wiz/connection.h"

namespace {

using boost::property_tree::ptree;
using clock_type = std::chrono::steady_clock;
using fakes::hostile_reply;
using fakes::HostilePeer;

// A deadline that is meant to pass: the replies that wait for it are small.
constexpr auto short_deadline = std::chrono::seconds(1);
// A deadline that is not meant to pass: far beyond carrying the largest reply (32 MiB) under the
// sanitizers on a busy machine, so that only the limit under test can end the exchange.
constexpr auto ample_deadline = std::chrono::minutes(5);
// How long an exchange with a short deadline may take at most: a wide margin over it.
constexpr auto does_not_hang = std::chrono::seconds(30);

ptree call(wiz::Connection const& c) {
    ptree body;
    body.add("_this", "ServiceInstance").put("<xmlattr>.type", "ServiceInstance");
    return c.issue_xml_request("RetrieveServiceContent", "urn:vim25", body, "urn:vim25/6.0");
}

std::string failure_of(wiz::Connection const& c) {
    try {
        call(c);
    } catch (std::exception const& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(HostileEndpoint, EveryReplyEndsWithAClearErrorWithinTheDeadline) {
    struct row {
        hostile_reply how;
        char const* message;
        bool read_whole;  // else bytes of the reply are left on the connection
        bool waits_for_the_deadline;
    } const rows[] = {
        {hostile_reply::deep, "Reply nested too deeply: more than 256 levels", true, false},
        {hostile_reply::wide, "Reply too large: more than 500000 elements and attributes", true, false},
        {hostile_reply::oversized, "Reply too large: more than 33554432 bytes", false, false},
        {hostile_reply::endless, "Reply too large: more than 33554432 bytes", false, false},
        {hostile_reply::unframed_endless, "Reply too large: more than 33554432 bytes", false, false},
        {hostile_reply::endless_head, "Reply head too large: more than 65536 bytes", false, false},
        // One byte every 100 ms would renew a deadline per read for ever.
        {hostile_reply::trickle, "read_until: Connection timed out", false, true},
        // Interim replies that never end in a final one, each well within the head limit.
        {hostile_reply::interim_trickle, "read_until: Connection timed out", false, true},
        {hostile_reply::silent, "read_until: Connection timed out", false, true},
        // A body that runs until the connection closes, and it never does.
        {hostile_reply::unframed_open, "read: Connection timed out", false, true},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.message);
        HostilePeer peer(r.how);
        wiz::Connection c(test_support::loopback_soap(
            peer.port(), r.waits_for_the_deadline ? short_deadline : ample_deadline));
        if (r.how == hostile_reply::unframed_open) {
            // Its head and body are with the client before the call starts, so only the wait for
            // the end of the body can run into the deadline.
            ASSERT_TRUE(test_support::eventually([&] { return peer.delivered() == 1; }));
        }
        auto const start = clock_type::now();
        EXPECT_EQ(failure_of(c), r.message);
        if (r.waits_for_the_deadline) {
            EXPECT_LT(clock_type::now() - start, does_not_hang);
        }
        if (!r.read_whole) {
            // What is left of the reply would be read as the answer to the next request.
            EXPECT_EQ(failure_of(c), "The connection is unusable after an earlier failure");
            // A peer that the deadline overtook may read the one request only now.
            EXPECT_TRUE(test_support::eventually([&] { return peer.requests() >= 1; }));
            EXPECT_EQ(peer.requests(), 1u);
        }
    }
}

TEST(HostileEndpoint, AnErrorReplyThatIsReadWholeLeavesTheConnectionUsable) {
    fakes::FakeSoapServer server;
    server.push(fakes::FakeSoapServer::length_reply(500, "<html><body>Oops</body>"));
    server.push(fakes::FakeSoapServer::response("RetrieveServiceContent", "<returnval>x</returnval>"));
    wiz::Connection c(test_support::loopback_soap(server.port(), ample_deadline));
    EXPECT_EQ(failure_of(c), "<unspecified file>(1): unexpected end of data");
    EXPECT_EQ(call(c).get<std::string>("Envelope.Body.RetrieveServiceContentResponse.returnval"), "x");
}

// A resolver that answers "peer.test" at once and keeps "hang.test" waiting
// until the test lets it go, then fails it. Its state outlives the test: an
// abandoned lookup thread may still be in it.
class Resolver {
  public:
    wiz::host_resolver function() const {
        return [state = _state](std::string const& host, std::string const&) -> std::vector<std::string> {
            if (host == "peer.test") return {"127.0.0.1"};
            std::unique_lock<std::mutex> lock(state->mutex);
            ++state->waiting;
            state->changed.notify_all();
            state->changed.wait(lock, [&] { return state->released; });
            throw boost::system::system_error(boost::asio::error::host_not_found, "resolve");
        };
    }
    void release() {
        std::lock_guard<std::mutex> guard(_state->mutex);
        _state->released = true;
        _state->changed.notify_all();
    }
    // True once `count` lookups wait, false if they do not within `limit`.
    bool wait_for_waiting(int count, std::chrono::seconds limit) const {
        std::unique_lock<std::mutex> lock(_state->mutex);
        return _state->changed.wait_for(lock, limit, [&] { return _state->waiting >= count; });
    }

  private:
    struct state {
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
        int waiting = 0;
    };
    std::shared_ptr<state> _state = std::make_shared<state>();
};

// The text of the error that opening a connection to "hang.test" fails with, and how long it took.
std::pair<std::string, clock_type::duration> open_stuck(wiz::ConnectionParameters p) {
    p.endpoint_host = "hang.test";
    auto const start = clock_type::now();
    try {
        wiz::Connection c(p);
    } catch (boost::system::system_error const& e) {
        return {e.what(), clock_type::now() - start};
    }
    return {"(connected)", clock_type::now() - start};
}

TEST(HostileEndpoint, ALookupThatNeverEndsFailsItsOwnConnectionOnly) {
    Resolver resolver;
    fakes::FakeSoapServer server;
    server.push(fakes::FakeSoapServer::response("RetrieveServiceContent", "<returnval>x</returnval>"));
    wiz::ConnectionParameters p = test_support::loopback_soap(server.port(), ample_deadline);
    p.resolver = resolver.function();

    // A lookup that waits until it is released, with a deadline nothing in this test reaches.
    auto stuck = std::async(std::launch::async, [p] { return open_stuck(p); });
    ASSERT_TRUE(resolver.wait_for_waiting(1, does_not_hang));

    // Meanwhile another connection resolves, connects and exchanges.
    wiz::ConnectionParameters other_params = p;
    other_params.endpoint_host = "peer.test";
    wiz::Connection other(other_params);
    EXPECT_EQ(call(other).get<std::string>("Envelope.Body.RetrieveServiceContentResponse.returnval"), "x");
    EXPECT_EQ(stuck.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << "the stuck lookup ended before the other connection had finished";

    // A lookup that never ends fails its connection at the deadline.
    wiz::ConnectionParameters short_params = p;
    short_params.step_timeout = short_deadline;
    auto const timed_out = open_stuck(short_params);
    EXPECT_EQ(timed_out.first, "resolve: Connection timed out");
    EXPECT_LT(timed_out.second, does_not_hang);

    // Once the lookups end, the waiting connection fails with their error; the abandoned one's
    // thread reports to no one.
    resolver.release();
    ASSERT_EQ(stuck.wait_for(does_not_hang), std::future_status::ready);
    EXPECT_EQ(stuck.get().first.rfind("resolve: ", 0), 0u);
}

TEST(HostileEndpoint, CancellingEveryExchangeEndsTheWaitingOnesAtOnce) {
    // Cancelling is for good, so it happens in a child process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            HostilePeer peer(hostile_reply::silent);
            wiz::Connection c(test_support::loopback_soap(peer.port(), ample_deadline));
            // Cancels once the exchange waits for its reply: the peer has read the request.
            std::thread canceller([&peer] {
                auto const limit = clock_type::now() + does_not_hang;
                while (peer.requests() == 0 && clock_type::now() < limit)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                wiz::cancel_all();
            });
            auto const start = clock_type::now();
            std::string const first = failure_of(c);
            // Ended by the cancellation, long before the deadline.
            bool const prompt = clock_type::now() - start < ample_deadline / 2;
            canceller.join();
            wiz::ConnectionParameters later = test_support::loopback_soap(peer.port(), ample_deadline);
            std::string second;
            try {
                wiz::Connection refused(later);
            } catch (std::exception const& e) {
                second = e.what();
            }
            // The request may have gone out before the write's completion was seen: the step
            // the cancellation ends is the read or, rarely, the write.
            bool const cancelled =
                first == "read_until: Operation canceled" || first == "write: Operation canceled";
            std::exit(cancelled && prompt && second == "connect: Operation canceled" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
