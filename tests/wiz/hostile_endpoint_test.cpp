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
#include "tests/support/loopback_soap.h"
#include "wiz/connection.h"

namespace {

using boost::property_tree::ptree;
using clock_type = std::chrono::steady_clock;
using fakes::hostile_reply;
using fakes::HostilePeer;

// Generous: the deadlines below are a second or two.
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
    } const rows[] = {
        {hostile_reply::deep, "Reply nested too deeply: more than 256 levels", true},
        {hostile_reply::wide, "Reply too large: more than 500000 elements and attributes", true},
        {hostile_reply::oversized, "Reply too large: more than 33554432 bytes", false},
        {hostile_reply::endless, "Reply too large: more than 33554432 bytes", false},
        {hostile_reply::endless_head, "Reply head too large: more than 65536 bytes", false},
        // One byte every 100 ms would renew a deadline per read for ever.
        {hostile_reply::trickle, "read_until: Connection timed out", false},
        {hostile_reply::silent, "read_until: Connection timed out", false},
    };
    auto const deadline = std::chrono::seconds(1);
    for (auto const& r : rows) {
        SCOPED_TRACE(r.message);
        HostilePeer peer(r.how);
        wiz::Connection c(test_support::loopback_soap(peer.port(), deadline));
        auto const start = clock_type::now();
        EXPECT_EQ(failure_of(c), r.message);
        EXPECT_LT(clock_type::now() - start, does_not_hang);
        if (!r.read_whole) {
            // What is left of the reply would be read as the answer to the next request.
            EXPECT_EQ(failure_of(c), "The connection is unusable after an earlier failure");
            EXPECT_EQ(peer.requests(), 1u);
        }
    }
}

TEST(HostileEndpoint, AnErrorReplyThatIsReadWholeLeavesTheConnectionUsable) {
    fakes::FakeSoapServer server;
    server.push(fakes::FakeSoapServer::length_reply(500, "<html><body>Oops</body>"));
    server.push(fakes::FakeSoapServer::response("RetrieveServiceContent", "<returnval>x</returnval>"));
    wiz::Connection c(test_support::loopback_soap(server.port(), std::chrono::seconds(10)));
    EXPECT_EQ(failure_of(c), "<unspecified file>(1): unexpected end of data");
    EXPECT_EQ(call(c).get<std::string>("Envelope.Body.RetrieveServiceContentResponse.returnval"), "x");
}

// A resolver that answers "peer.test" at once and keeps "hang.test" waiting
// until the test lets it go. Its state outlives the test: an abandoned lookup
// thread may still be in it.
class Resolver {
  public:
    wiz::host_resolver function() const {
        return [state = _state](std::string const& host, std::string const&) -> std::vector<std::string> {
            if (host == "peer.test") return {"127.0.0.1"};
            std::unique_lock<std::mutex> lock(state->mutex);
            ++state->waiting;
            state->released_cv.wait(lock, [&] { return state->released; });
            throw boost::system::system_error(boost::asio::error::host_not_found, "resolve");
        };
    }
    void release() {
        std::lock_guard<std::mutex> guard(_state->mutex);
        _state->released = true;
        _state->released_cv.notify_all();
    }
    int waiting() const {
        std::lock_guard<std::mutex> guard(_state->mutex);
        return _state->waiting;
    }

  private:
    struct state {
        std::mutex mutex;
        std::condition_variable released_cv;
        bool released = false;
        int waiting = 0;
    };
    std::shared_ptr<state> _state = std::make_shared<state>();
};

TEST(HostileEndpoint, ALookupThatNeverEndsFailsItsOwnConnectionOnly) {
    Resolver resolver;
    fakes::FakeSoapServer server;
    server.push(fakes::FakeSoapServer::response("RetrieveServiceContent", "<returnval>x</returnval>"));

    auto stuck = std::async(std::launch::async, [&] {
        wiz::ConnectionParameters p = test_support::loopback_soap(server.port(), std::chrono::seconds(2));
        p.endpoint_host = "hang.test";
        p.resolver = resolver.function();
        auto const start = clock_type::now();
        try {
            wiz::Connection c(p);
        } catch (boost::system::system_error const& e) {
            return std::make_pair(std::string(e.what()), clock_type::now() - start);
        }
        return std::make_pair(std::string("(connected)"), clock_type::now() - start);
    });
    for (int i = 0; i < 1000 && resolver.waiting() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(resolver.waiting(), 1);

    // Meanwhile another connection resolves, connects and exchanges at once.
    wiz::ConnectionParameters p = test_support::loopback_soap(server.port(), std::chrono::seconds(10));
    p.endpoint_host = "peer.test";
    p.resolver = resolver.function();
    wiz::Connection other(p);
    EXPECT_EQ(call(other).get<std::string>("Envelope.Body.RetrieveServiceContentResponse.returnval"), "x");
    EXPECT_EQ(stuck.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << "the other connection finished only after the stuck lookup's deadline";

    ASSERT_EQ(stuck.wait_for(does_not_hang), std::future_status::ready);
    auto const outcome = stuck.get();
    EXPECT_EQ(outcome.first, "resolve: Connection timed out");
    EXPECT_LT(outcome.second, does_not_hang);
    // The abandoned lookup still ends; its thread reports to no one.
    resolver.release();
}

TEST(HostileEndpoint, CancellingEveryExchangeEndsTheWaitingOnesAtOnce) {
    // Cancelling is for good, so it happens in a child process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            HostilePeer peer(hostile_reply::silent);
            wiz::Connection c(test_support::loopback_soap(peer.port(), std::chrono::seconds(60)));
            std::thread canceller([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                wiz::cancel_all();
            });
            auto const start = clock_type::now();
            std::string const first = failure_of(c);
            bool const prompt = clock_type::now() - start < std::chrono::seconds(20);
            canceller.join();
            wiz::ConnectionParameters later =
                test_support::loopback_soap(peer.port(), std::chrono::seconds(60));
            std::string second;
            try {
                wiz::Connection refused(later);
            } catch (std::exception const& e) {
                second = e.what();
            }
            std::exit(first == "read_until: Operation canceled" && prompt &&
                              second == "connect: Operation canceled"
                          ? 0
                          : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
