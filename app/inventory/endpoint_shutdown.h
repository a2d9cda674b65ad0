// Shutdown of the calls the inventory makes to hypervisor endpoints.
#pragma once

#include <memory>

namespace qo {

// While it lives, SIGINT and SIGTERM make every vSphere and Hyper-V exchange in progress, and every later
// one, fail at once: the shutdown waits for the HTTP workers and the poll thread, and an endpoint that is
// slow to answer must not hold them.
class cancel_endpoint_calls_on_signals {
  public:
    cancel_endpoint_calls_on_signals();
    ~cancel_endpoint_calls_on_signals();
    cancel_endpoint_calls_on_signals(cancel_endpoint_calls_on_signals const&) = delete;
    cancel_endpoint_calls_on_signals& operator=(cancel_endpoint_calls_on_signals const&) = delete;

  private:
    struct watcher;
    std::unique_ptr<watcher> _watcher;
};

}  // namespace qo
