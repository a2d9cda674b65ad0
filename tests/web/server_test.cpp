// The server's I/O threads never wait: a handler that would have to wait there runs on the blocking pool
// instead, while the thread goes on serving its other connections.
#include <atomic>
#include <chrono>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/eventually.h"
#include "tests/web/gate.h"
#include "tests/web/in_process_server.h"
#include "web/app.h"

namespace {

using web::bit;
using web::method;

web::server_options one_io_thread() {
    web::server_options options;
    options.threads = 1;  // every connection on the same I/O thread
    return options;
}

TEST(server, handler_that_would_wait_runs_on_the_pool_while_its_thread_serves_others) {
    test_web::gate g;
    std::atomic<bool> ran_on_io_thread{false};
    web::router routes;
    routes.add("/wait", bit(method::Get), [&](const web::request&, const web::params&) {
        if (!web::may_wait()) {
            ran_on_io_thread = true;
            throw web::would_block();
        }
        g.wait();
        return web::response("waited");
    });
    routes.add("/quick", bit(method::Get),
               [](const web::request&, const web::params&) { return web::response("quick"); });
    test_web::in_process_server server(routes, one_io_thread());

    auto waiting =
        std::async(std::launch::async, [&] { return test_web::send(server.port(), "GET", "/wait"); });
    ASSERT_TRUE(g.waiting(1));
    auto quick =
        std::async(std::launch::async, [&] { return test_web::send(server.port(), "GET", "/quick"); });
    bool const answered = quick.wait_for(test_support::eventually_bound) == std::future_status::ready;
    g.open();
    ASSERT_TRUE(answered) << "the other connection waited for the waiting handler";
    EXPECT_EQ(quick.get().body, "quick");
    auto const waited = waiting.get();
    EXPECT_EQ(waited.status, 200);
    EXPECT_EQ(waited.body, "waited");
    EXPECT_TRUE(ran_on_io_thread);
}

// On the pool the handler may wait: one that still says it would is a fault, answered like any other.
TEST(server, would_block_where_waiting_is_allowed_is_an_error) {
    web::router routes;
    routes.add("/never", bit(method::Get),
               [](const web::request&, const web::params&) -> web::response { throw web::would_block(); });
    test_web::in_process_server server(routes, one_io_thread());
    EXPECT_EQ(test_web::send(server.port(), "GET", "/never").status, 500);
    EXPECT_NE(server.log().find("[ERROR   ] An uncaught exception occurred: "), std::string::npos)
        << server.log();
    // So is it where a handler is called directly, outside the server.
    web::request direct;
    direct.url = direct.raw_url = "/never";
    EXPECT_EQ(routes.handle(direct).code, 500);
}

}  // namespace
