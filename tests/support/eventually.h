// Waiting for something a test expects to happen: the condition is polled until it holds. The bound only
// ends the wait when something went wrong, so it lies far beyond what a sanitized build on a busy
// machine needs; a verdict never depends on it.
//
//   ASSERT_TRUE(test_support::eventually([&] { return peer.requests() == 16; }));
#pragma once

#include <chrono>
#include <thread>

namespace test_support {

constexpr std::chrono::milliseconds eventually_bound = std::chrono::minutes(2);

template <class Condition>
bool eventually(Condition&& holds, std::chrono::milliseconds bound = eventually_bound) {
    auto const until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
        if (holds()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return holds();
}

}  // namespace test_support
