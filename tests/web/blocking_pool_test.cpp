// The pool for handlers that may block: one thread per piece of blocked work up to the cap, idle
// threads ending, and a stop that waits for running work only.
#include "web/blocking_pool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/eventually.h"
#include "tests/web/gate.h"

namespace {

using namespace std::chrono_literals;
using test_support::eventually;

TEST(BlockingPool, BlockedWorkNeverWaitsForOtherBlockedWork) {
    web::blocking_pool pool(16, 10s);
    test_web::gate g;
    for (int i = 0; i < 16; ++i) pool.post([&] { g.wait(); });
    EXPECT_TRUE(g.waiting(16));  // all sixteen run at once
    EXPECT_EQ(pool.threads(), 16u);
    g.open();
}

TEST(BlockingPool, WorkBeyondTheCapWaitsForAThread) {
    web::blocking_pool pool(2, 10s);
    test_web::gate g;
    std::atomic<int> done{0};
    for (int i = 0; i < 3; ++i)
        pool.post([&] {
            g.wait();
            ++done;
        });
    EXPECT_TRUE(g.waiting(2));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(pool.threads(), 2u);
    g.open();
    EXPECT_TRUE(eventually([&] { return done == 3; }));
}

TEST(BlockingPool, IdleThreadsEnd) {
    web::blocking_pool pool(4, 50ms);
    std::atomic<int> done{0};
    for (int i = 0; i < 4; ++i) pool.post([&] { ++done; });
    EXPECT_TRUE(eventually([&] { return done == 4 && pool.threads() == 0; }));
    pool.post([&] { ++done; });  // a thread is started again
    EXPECT_TRUE(eventually([&] { return done == 5; }));
}

TEST(BlockingPool, StopWaitsForRunningWorkAndDropsTheRest) {
    web::blocking_pool pool(1, 10s);
    test_web::gate g;
    std::atomic<bool> finished{false};
    std::atomic<bool> dropped_ran{false};
    pool.post([&] {
        g.wait();
        finished = true;
    });
    EXPECT_TRUE(g.waiting(1));
    pool.post([&] { dropped_ran = true; });
    // The running work ends only once the stop has begun (it has taken the pool's threads): had it ended
    // before, the pool would have run the waiting work.
    std::thread opener([&] {
        eventually([&] { return pool.threads() == 0; });
        g.open();
    });
    pool.stop();
    EXPECT_TRUE(finished);
    EXPECT_FALSE(dropped_ran);
    opener.join();
    pool.post([&] { dropped_ran = true; });  // a stopped pool takes no work
    EXPECT_FALSE(dropped_ran);
}

}  // namespace
