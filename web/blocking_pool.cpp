#include "web/blocking_pool.h"

#include <algorithm>
#include <exception>
#include <string>

#include "web/log.h"

namespace web {

blocking_pool::blocking_pool(unsigned max_threads, std::chrono::milliseconds idle_time)
    : max_threads_(std::max(max_threads, 1u)), idle_time_(idle_time) {}

blocking_pool::~blocking_pool() { stop(); }

void blocking_pool::post(std::function<void()> work) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(work));
    join_finished();
    // Each idle thread takes one piece of work; start a thread for what they cannot take.
    if (queue_.size() > idle_ && threads_.size() < max_threads_)
        threads_.emplace_back([this] { run(); });
    else
        wake_.notify_one();
}

void blocking_pool::stop() {
    std::vector<std::thread> running;
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
        running.swap(threads_);
        finished_.clear();
    }
    wake_.notify_all();
    for (auto& t : running) t.join();
    // The dropped work is released here, outside the lock: it may own connections.
}

unsigned blocking_pool::threads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<unsigned>(threads_.size() - finished_.size());
}

void blocking_pool::join_finished() {
    for (auto id : finished_) {
        auto it = std::find_if(threads_.begin(), threads_.end(),
                               [id](const std::thread& t) { return t.get_id() == id; });
        if (it == threads_.end()) continue;
        it->join();  // it has left run(): this waits only for its thread-local clean-up
        threads_.erase(it);
    }
    finished_.clear();
}

void blocking_pool::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ++idle_;
        bool const woken = wake_.wait_for(lock, idle_time_, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (stopping_) return;
        if (!woken) {
            finished_.push_back(std::this_thread::get_id());
            return;
        }
        auto work = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
            work();
        } catch (const std::exception& e) {
            log_error(std::string("Connection failed: ") + e.what());
        } catch (...) {
            log_error("Connection failed: unknown error");
        }
        work = nullptr;  // release what it holds before waiting again
        lock.lock();
    }
}

}  // namespace web
