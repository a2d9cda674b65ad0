// An endpoint on 127.0.0.1 that accepts connections and never answers, until it is released:
// what a hung vSphere server looks like to a caller.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/loopback_listener.h"

namespace test_support {

class silent_endpoint {
  public:
    silent_endpoint() {
        unsigned short port = 0;
        listener_ = listen_on_loopback(64, port);
        port_ = port;
        acceptor_ = std::thread([this] {
            for (;;) {
                int const fd = ::accept(listener_, nullptr, nullptr);
                if (fd < 0) return;
                std::lock_guard<std::mutex> lock(mutex_);
                accepted_.push_back(fd);
            }
        });
    }
    ~silent_endpoint() { release(); }
    silent_endpoint(silent_endpoint const&) = delete;
    silent_endpoint& operator=(silent_endpoint const&) = delete;

    std::uint16_t port() const { return port_; }
    std::size_t accepted() {
        std::lock_guard<std::mutex> lock(mutex_);
        return accepted_.size();
    }
    // Closes every connection: the calls waiting on it fail at once.
    void release() {
        if (listener_ < 0) return;
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        ::close(listener_);
        listener_ = -1;
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : accepted_) ::close(fd);
        accepted_.clear();
    }

  private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<int> accepted_;
};

}  // namespace test_support
