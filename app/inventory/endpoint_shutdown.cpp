#include "app/inventory/endpoint_shutdown.h"

#include <csignal>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "hz/connection.h"
#include "wiz/connection.h"

namespace qo {

// A signal set of its own beside the HTTP server's: both are told of each signal.
struct cancel_endpoint_calls_on_signals::watcher {
    boost::asio::io_context loop;
    boost::asio::signal_set signals{loop, SIGINT, SIGTERM};
    std::thread thread;
};

cancel_endpoint_calls_on_signals::cancel_endpoint_calls_on_signals() : _watcher(std::make_unique<watcher>()) {
    _watcher->signals.async_wait([](boost::system::error_code const& ec, int) {
        if (ec) return;
        wiz::cancel_all();
        hz::cancel_all();
    });
    _watcher->thread = std::thread([loop = &_watcher->loop] { loop->run(); });
}

cancel_endpoint_calls_on_signals::~cancel_endpoint_calls_on_signals() {
    _watcher->loop.stop();
    _watcher->thread.join();
}

}  // namespace qo
