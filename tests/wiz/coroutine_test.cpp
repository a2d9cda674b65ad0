// The coroutine entry: a connection opened and used in a coroutine on the
// shared I/O service.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include "tests/fakes/hostile/hostile_peer.h"
#include "tests/fakes/soap/fake_soap_server.h"
#include "tests/support/loopback_soap.h"
#include "tests/support/refusing_port.h"
#include "wiz/connection.h"
#include "wiz/net.h"

namespace {

using boost::property_tree::ptree;
using fakes::FakeSoapServer;

constexpr auto does_not_hang = std::chrono::seconds(30);

// Exchanges that must succeed get a deadline they never reach, however busy the machine; the
// silent peer's a short one.
wiz::ConnectionParameters to_port(std::uint16_t port,
                                  std::chrono::milliseconds deadline = std::chrono::minutes(5)) {
    return test_support::loopback_soap(port, deadline);
}

std::string service_content_of(wiz::Connection const& c) {
    ptree body;
    body.add("_this", "ServiceInstance").put("<xmlattr>.type", "ServiceInstance");
    return c.issue_xml_request("RetrieveServiceContent", "urn:vim25", body, "urn:vim25/6.0")
        .get<std::string>("Envelope.Body.RetrieveServiceContentResponse.returnval");
}

// What one spawn did: the calls of its two callbacks, once both may have run.
struct outcome {
    int connects = 0;
    int errors = 0;
    std::string reply;
    std::thread::id thread;
};

outcome spawn_and_wait(wiz::ConnectionParameters const& params,
                       std::function<std::string(wiz::Connection const&)> use) {
    auto result = std::make_shared<outcome>();
    // Both callbacks hold the token; it goes once the coroutine has ended and dropped them, so
    // neither can be called any more.
    auto released = std::make_shared<std::promise<void>>();
    std::future<void> all_released = released->get_future();
    std::shared_ptr<void> token(nullptr, [released](void*) { released->set_value(); });
    wiz::Connection::do_spawn(
        params,
        [result, token, use](wiz::Connection c) {
            ++result->connects;
            result->thread = std::this_thread::get_id();
            result->reply = use(c);
        },
        [result, token] { ++result->errors; });
    token.reset();
    EXPECT_EQ(all_released.wait_for(does_not_hang), std::future_status::ready);
    // They go while the I/O thread ends the coroutine; a handler posted now runs once it has,
    // so that the test never ends (and the I/O service is never stopped) half-way through it.
    std::promise<void> ended;
    boost::asio::post(*wiz::detail::get_io_service(), [&ended] { ended.set_value(); });
    EXPECT_EQ(ended.get_future().wait_for(does_not_hang), std::future_status::ready);
    return *result;
}

TEST(DoSpawn, ExchangesSuspendTheCoroutineOnTheSharedService) {
    FakeSoapServer server;
    server.push(FakeSoapServer::response("RetrieveServiceContent", "<returnval>one</returnval>"));
    server.push(FakeSoapServer::response("RetrieveServiceContent", "<returnval>two</returnval>"));
    outcome const o = spawn_and_wait(to_port(server.port()), [](wiz::Connection const& c) {
        std::string const first = service_content_of(c);
        return first + "," + service_content_of(c);
    });
    EXPECT_EQ(o.connects, 1);
    EXPECT_EQ(o.errors, 0);
    EXPECT_EQ(o.reply, "one,two");
    EXPECT_NE(o.thread, std::this_thread::get_id());
}

TEST(DoSpawn, AFailureCallsOnErrorOnceAndOnConnectNever) {
    struct row {
        char const* what;
        std::function<wiz::ConnectionParameters()> params;
    };
    test_support::refusing_port const refusing;
    std::uint16_t const closed_port = refusing.port();
    fakes::HostilePeer silent(fakes::hostile_reply::silent);
    row const rows[] = {
        {"unresolvable name",
         [] {
             wiz::ConnectionParameters p = to_port(80);
             p.endpoint_host = "nowhere.invalid";
             p.resolver = [](std::string const&, std::string const&) -> std::vector<std::string> {
                 throw boost::system::system_error(boost::asio::error::host_not_found, "resolve");
             };
             return p;
         }},
        {"refused connection", [closed_port] { return to_port(closed_port); }},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.what);
        outcome const o = spawn_and_wait(r.params(), [](wiz::Connection const&) { return std::string(); });
        EXPECT_EQ(o.connects, 0);
        EXPECT_EQ(o.errors, 1);
    }

    SCOPED_TRACE("a silent server: the exchange in on_connect times out and throws");
    outcome const o = spawn_and_wait(to_port(silent.port(), std::chrono::seconds(1)),
                                     [](wiz::Connection const& c) { return service_content_of(c); });
    EXPECT_EQ(o.connects, 1);
    EXPECT_EQ(o.errors, 1);
}

TEST(DoSpawn, TheConnectionServesOnlyInsideItsCoroutine) {
    FakeSoapServer server;
    server.push(FakeSoapServer::response("RetrieveServiceContent", "<returnval>x</returnval>"));
    auto kept = std::make_shared<std::promise<wiz::Connection>>();
    wiz::Connection::do_spawn(
        to_port(server.port()), [kept](wiz::Connection c) { kept->set_value(c); }, [] {});
    auto future = kept->get_future();
    ASSERT_EQ(future.wait_for(does_not_hang), std::future_status::ready);
    wiz::Connection const outside = future.get();
    // The coroutine ends within the handler that ran on_connect; one posted after it runs later.
    std::promise<void> ended;
    boost::asio::post(*wiz::detail::get_io_service(), [&ended] { ended.set_value(); });
    ASSERT_EQ(ended.get_future().wait_for(does_not_hang), std::future_status::ready);
    EXPECT_THROW(service_content_of(outside), std::logic_error);
}

}  // namespace
