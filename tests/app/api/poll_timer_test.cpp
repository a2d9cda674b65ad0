// The service's poll timer in process, with a short period, on a database file of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "app/api/poll_timer.h"
#include "app/store/database.h"
#include "tests/app/inventory/inventory_fixture.h"
#include "tests/support/eventually.h"

namespace {

using namespace std::chrono_literals;
using test_support::eventually;

// Standard error goes to a file while this lives, so what the poll thread logs
// can be read at any time.
class stderr_file {
  public:
    stderr_file() : _file(std::tmpfile()), _saved(::dup(STDERR_FILENO)) {
        std::fflush(stderr);
        ::dup2(::fileno(_file), STDERR_FILENO);
    }
    ~stderr_file() {
        std::fflush(stderr);
        ::dup2(_saved, STDERR_FILENO);
        ::close(_saved);
        std::fclose(_file);
    }
    stderr_file(stderr_file const&) = delete;
    stderr_file& operator=(stderr_file const&) = delete;

    std::string text() const {
        std::string all;
        char buffer[4096];
        for (off_t at = 0;;) {
            ssize_t const n = ::pread(::fileno(_file), buffer, sizeof buffer, at);
            if (n <= 0) return all;
            all.append(buffer, static_cast<std::size_t>(n));
            at += n;
        }
    }

  private:
    std::FILE* _file;
    int _saved;
};

// The poll's log as one letter per line of interest: P for a poll that began
// (it tests the hypervisor "ticker"), F for "Poll failed: ".
std::string polls_and_failures(std::string const& log) {
    std::string events;
    for (std::size_t at = 0; at < log.size();) {
        std::size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        std::string const line = log.substr(at, end - at);
        if (line.find("[INFO    ] Refreshing information for Hypervisor: ticker") != std::string::npos)
            events += 'P';
        if (line.find("[ERROR   ] Poll failed: ") != std::string::npos) events += 'F';
        at = end + 1;
    }
    return events;
}

// Both statements in one transaction, so a poll sees the tables before or after, never between.
void execute(std::string const& first, std::string const& second) {
    qo::detail::keep_trying_runner{} << [&](soci::session& s) {
        s << first;
        s << second;
    };
}

// While it lives, the host table has none of its columns, so every poll fails
// when it reads the hosts.
struct broken_host_table {
    broken_host_table() {
        execute("ALTER TABLE hostSystems RENAME TO hostSystems_kept",
                "CREATE TABLE hostSystems (unrelated TEXT)");
    }
    ~broken_host_table() {
        execute("DROP TABLE hostSystems", "ALTER TABLE hostSystems_kept RENAME TO hostSystems");
    }
};

class PollTimerTest : public qo_test::DatabaseTest {};

TEST_F(PollTimerTest, PollsAgainAfterEachPollThatSucceedsOrFails) {
    add_hypervisor("ticker", "none", "127.0.0.1", 1);
    stderr_file log;
    auto const events = [&] { return polls_and_failures(log.text()); };
    auto const count = [&](char kind) {
        std::string const e = events();
        return static_cast<std::size_t>(std::count(e.begin(), e.end(), kind));
    };

    qo::detail::poll_timer timer("00:00:00.05");
    ASSERT_TRUE(eventually([&] { return count('P') >= 2; })) << log.text();
    {
        broken_host_table broken;
        ASSERT_TRUE(eventually([&] { return count('F') >= 2; })) << log.text();
    }
    // Two polls in a row without a failure: the cycle went on after the failures.
    ASSERT_TRUE(eventually([&] {
        std::string const e = events();
        return e.size() >= 2 && e.compare(e.size() - 2, 2, "PP") == 0;
    })) << log.text();
    timer.stop();

    // Each failure is logged once, by the poll that failed.
    std::string const all = events();
    EXPECT_EQ(all.find("FF"), std::string::npos) << all;
    EXPECT_EQ(all.front(), 'P') << all;

    // Once stopped, no further poll starts.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(events(), all);
}

TEST_F(PollTimerTest, StopsWithoutWaitingForThePeriod) {
    add_hypervisor("ticker", "none", "127.0.0.1", 1);
    stderr_file log;
    {
        qo::detail::poll_timer timer("01:00:00.0");
        auto stopped = std::async(std::launch::async, [&] { timer.stop(); });
        if (stopped.wait_for(test_support::eventually_bound) != std::future_status::ready) {
            // Waiting out the hour would only hide the failure behind the test's time-out.
            ADD_FAILURE() << "stopping waited for the poll period";
            std::fflush(stdout);
            std::_Exit(1);
        }
    }
    // The first poll is due one period after the start, not at the start.
    EXPECT_EQ(polls_and_failures(log.text()), "");
}

}  // namespace
