// How the service ends: on SIGINT or SIGTERM, whenever it arrives.
#pragma once

#include <atomic>
#include <thread>

#include "web/app.h"

namespace qo {

// Takes SIGINT and SIGTERM from its construction on, so that none is lost while the service starts:
// construct it first in main, before any thread starts. It blocks both signals in the calling thread
// (threads started later inherit that) and waits for them on a thread of its own. Each one stops the HTTP
// server, whether it serves yet or not, and makes every vSphere and Hyper-V exchange in progress, and every
// later one, fail at once: the shutdown waits for the HTTP workers and the poll thread, and an endpoint that
// is slow to answer must not hold them.
class shutdown_on_signals {
  public:
    shutdown_on_signals();
    // Both signals stay blocked: the process is ending.
    ~shutdown_on_signals();
    shutdown_on_signals(shutdown_on_signals const&) = delete;
    shutdown_on_signals& operator=(shutdown_on_signals const&) = delete;

    web::stop_handle& server() { return _server; }

  private:
    web::stop_handle _server;
    std::atomic<bool> _closing{false};
    std::thread _waiter;
};

}  // namespace qo
