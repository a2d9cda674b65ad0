// Threads for route handlers that may block (a call to a slow endpoint), so that they never hold the
// threads that serve the other connections.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace web {

// A thread is started whenever work arrives while every thread is busy, up to max_threads; beyond that
// the work waits for a thread. A thread that finds no work for idle_time ends.
class blocking_pool {
  public:
    blocking_pool(unsigned max_threads, std::chrono::milliseconds idle_time);
    // stop()
    ~blocking_pool();
    blocking_pool(const blocking_pool&) = delete;
    blocking_pool& operator=(const blocking_pool&) = delete;

    // Runs the work on a pool thread. An exception that leaves it is logged and dropped.
    void post(std::function<void()> work);

    // Takes no more work, drops the work still waiting, and returns once the running work has ended.
    void stop();

    // Threads alive now (for tests).
    unsigned threads() const;

  private:
    void run();
    void join_finished();  // with mutex_ held

    const unsigned max_threads_;
    const std::chrono::milliseconds idle_time_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    std::vector<std::thread::id> finished_;  // ended threads not joined yet
    unsigned idle_ = 0;
    bool stopping_ = false;
};

}  // namespace web
