// Router and server of the built-in HTTP server.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "web/http.h"

namespace web {

// Values of a route's typed parameters, in pattern order: <int> gives an int,
// <string> (one segment) and <path> (the rest of the path) give a string.
class params {
  public:
    explicit params(std::vector<std::variant<int, std::string>> values) : values_(std::move(values)) {}
    int integer(std::size_t i) const { return std::get<int>(values_.at(i)); }
    const std::string& string(std::size_t i) const { return std::get<std::string>(values_.at(i)); }
    std::size_t size() const { return values_.size(); }

  private:
    std::vector<std::variant<int, std::string>> values_;
};

using handler = std::function<response(const request&, const params&)>;

// Thrown by a handler that would have to wait (for a lock, a file that another process holds) where
// may_wait() is false: the server runs the request again on its blocking pool, where it may wait. The
// handler must not have changed anything before. Anywhere else it is an error like any other.
class would_block : public std::exception {
  public:
    const char* what() const noexcept override;
};

// False while a handler runs on one of the threads that serve connections, where it must not wait
// (see would_block); true on every other thread.
bool may_wait();

// Routes are tried in registration order; the first whose pattern matches the path wins.
// If that route does not accept the method the answer is 404 (never 405).
class router {
    struct route;

  public:
    // What routing chose for one request: a route's handler with its parameter values, or the
    // router's own 404.
    class match {
      public:
        // True when the route marked the request's method as one whose handler may block.
        bool may_block() const { return may_block_; }
        // Runs the handler; an escaping exception becomes 500 with the ERROR log line, except would_block
        // where may_wait() is false, which is passed on.
        response respond(const request& req) const;

      private:
        friend class router;
        std::shared_ptr<const route> route_;  // null: 404
        params values_{{}};
        bool may_block_ = false;
    };

    // pattern: literal segments and "<int>", "<string>", "<path>"; methods: a mask of bit(method).
    // blocking: the methods (a subset of `methods`) whose handler may block, for example on an endpoint
    // call; the server runs those off the threads that serve the other connections. The others run on
    // those threads, and move off them when they throw would_block.
    void add(std::string pattern, std::uint32_t methods, handler h, std::uint32_t blocking = 0);
    match find(const request& req) const;
    // find(req).respond(req)
    response handle(const request& req) const;

  private:
    std::vector<std::shared_ptr<const route>> routes_;
};

struct server_options {
    std::uint16_t port = 8282;
    // Threads that read requests, run the handlers that do not block and write the answers; each serves
    // the connections given to it.
    unsigned threads = 16;
    // Threads for handlers that may block, started when needed and ended when idle.
    unsigned blocking_threads = 256;
    // A request whose header block (or chunked trailer) or body exceeds these gets 431 or 413 and the
    // connection is closed.
    std::size_t max_header_bytes = 64 * 1024;
    std::uint64_t max_body_bytes = 8 * 1024 * 1024;
    // A connection that sends nothing (or takes no data) for this long is closed.
    std::chrono::seconds idle_timeout{60};
    // Open connections beyond this are closed as soon as they are accepted. 0: the descriptor limit
    // (raised to its hard limit at start) less a reserve for the database, endpoint connections and log.
    std::size_t max_connections = 0;
};

// Ends serve() from any thread at any moment, and for good: a serve() that runs stops accepting
// connections and returns once its threads have ended and the handlers still running on its blocking
// pool have returned (it cancels none of them: a handler waiting on an endpoint call holds it until that
// call ends); one that has not started yet does the same as soon as it has logged its start line.
class stop_handle {
  public:
    void request_stop();

  private:
    friend void serve(const router&, const server_options&, stop_handle&);
    std::mutex mutex_;
    bool requested_ = false;
    std::function<void()> wake_;  // set while serve() listens
};

// Serves the router over HTTP/1.1 on every IPv4 address until stop.request_stop().
// Logs the start line (with the port it listens on: options.port, or a free one when that is 0) and
// "Exiting."; throws std::system_error when it cannot listen.
void serve(const router& routes, const server_options& options, stop_handle& stop);

}  // namespace web
