// The service's routes over a server with one I/O thread while another connection holds the database:
// every request that has to wait for the database waits on the blocking pool, and the I/O thread goes
// on answering its other connections.
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include "app/api/run.h"
#include "app/store/database.h"
#include "tests/support/eventually.h"
#include "tests/web/in_process_server.h"

namespace {

using namespace std::chrono_literals;

struct held_case {
    const char* what;
    const char* method;
    const char* target;
    const char* password;  // nullptr: no authorization header
    const char* body;
    int status;
    // A DELETE of this target, which runs on the blocking pool, is in the middle of creating the table
    // (and waits for the file) when the request comes; it finds no row.
    const char* creating = nullptr;
};

// True while some thread creates a table.
bool table_being_created() {
    if (!qo::detail::create_table_lock.try_lock()) return true;
    qo::detail::create_table_lock.unlock();
    return false;
}

TEST(database_waits, never_hold_the_io_thread) {
    {
        web::router routes;
        qo::detail::register_routes(routes);
        web::server_options options;
        options.threads = 1;  // every connection on the same I/O thread
        test_web::in_process_server server(routes, options);
        // Another program's connection to the file; it waits for the service's readers to finish.
        soci::session holder(*soci::factory_sqlite3(), "db=" + qo::database_path() + " timeout=60");

        // In this order: each case finds what the ones before it left.
        const held_case cases[] = {
            {"setting the first password", "PATCH", "/api/login", nullptr, "pw", 200},
            {"checking a password not read yet", "GET", "/api/login", "pw", "", 200},
            {"the first use of a table", "GET", "/api/hypervisors", "pw", "", 200, "/api/hypervisors/1"},
            {"reading a row", "GET", "/api/hypervisors/1", "pw", "", 404},
            {"reading a collection", "GET", "/api/hypervisors?name=x", "pw", "", 200},
            {"changing the password", "PATCH", "/api/login", "pw", "pw2", 200},
            {"a password check after the change", "GET", "/api/notificationEmails/1", "pw2", "", 404},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            holder << "BEGIN EXCLUSIVE";
            std::future<test_web::reply> creating;
            if (c.creating) {
                creating = std::async(std::launch::async, [&] {
                    return test_web::send(server.port(), "DELETE", c.creating,
                                          {{"authorization", c.password}});
                });
                EXPECT_TRUE(test_support::eventually(table_being_created));
            }
            std::size_t const requests = server.count_in_log("] Request: ");
            auto held = std::async(std::launch::async, [&] {
                std::vector<std::pair<std::string, std::string>> headers;
                if (c.password) headers.emplace_back("authorization", c.password);
                return test_web::send(server.port(), c.method, c.target, headers, c.body);
            });
            // The I/O thread logs the line right before it runs the handler, which is running (or has moved
            // to the pool) when the next request comes.
            EXPECT_TRUE(server.await_in_log("] Request: ", requests + 1));
            auto other = std::async(std::launch::async,
                                    [&] { return test_web::send(server.port(), "GET", "/index.html"); });
            bool const answered = other.wait_for(2min) == std::future_status::ready;
            // The request needs the database, so it cannot have ended while the file is held.
            bool const held_waited = held.wait_for(0s) == std::future_status::timeout;
            holder << "COMMIT";
            EXPECT_TRUE(answered) << "the other connection waited for the database";
            EXPECT_TRUE(held_waited);
            EXPECT_EQ(other.get().status, 200);
            EXPECT_EQ(held.get().status, c.status);
            if (c.creating) {
                EXPECT_EQ(creating.get().status, 404);
            }
        }
    }
}

}  // namespace
