// Work that blocks until the test releases it, like a handler waiting on a silent endpoint.
#pragma once

#include <condition_variable>
#include <mutex>

#include "tests/support/eventually.h"

namespace test_web {

class gate {
  public:
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // True once n pieces of work wait at the gate (bounded wait).
    bool waiting(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, test_support::eventually_bound, [&] { return waiting_ >= n; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

}  // namespace test_web
