/*
 * Turns SIGINT and SIGTERM into an orderly stop. The constructor blocks both signals, and a waiter
 * thread takes them with sigwait, cancels the wiz and hz connections and asks the server to stop.
 * The destructor sets _closing and wakes the waiter so that it returns.
 */
#include "app/api/shutdown.h"

#include <pthread.h>

#include <csignal>

#include "hz/connection.h"
#include "wiz/connection.h"

namespace qo {

namespace {

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

shutdown_on_signals::shutdown_on_signals() {
    sigset_t const set = stop_signals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    _waiter = std::thread([this, set] {
        for (;;) {
            int number = 0;
            // If sigwait fails, the waiter simply waits again.
            if (::sigwait(&set, &number) != 0) continue;
            // Set only by the destructor, whose own SIGTERM must end the waiter rather than
            // trigger another stop.
            if (_closing.load()) return;
            wiz::cancel_all();
            hz::cancel_all();
            _server.request_stop();
        }
    });
}

shutdown_on_signals::~shutdown_on_signals() {
    _closing.store(true);
    ::pthread_kill(_waiter.native_handle(), SIGTERM);  // wakes the waiter; blocked, so it only ends sigwait
    _waiter.join();
}

}  // namespace qo
