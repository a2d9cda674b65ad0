// Router and server of the built-in HTTP server.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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

// Routes are tried in registration order; the first whose pattern matches the path wins.
// If that route does not accept the method the answer is 404 (never 405).
class router {
  public:
    // pattern: literal segments and "<int>", "<string>", "<path>"; methods: a mask of bit(method).
    void add(std::string pattern, std::uint32_t methods, handler h);
    // Routes the request; an escaping exception becomes 500 with the ERROR log line.
    response handle(const request& req) const;

  private:
    struct route;
    std::vector<std::shared_ptr<const route>> routes_;
};

struct server_options {
    std::uint16_t port = 8282;
    unsigned threads = 16;
    // A request whose header block or body exceeds these gets 431 or 413 and the connection is closed.
    std::size_t max_header_bytes = 64 * 1024;
    std::uint64_t max_body_bytes = 8 * 1024 * 1024;
    // A connection that sends nothing (or takes no data) for this long is closed.
    std::chrono::seconds idle_timeout{60};
};

// Serves the router over HTTP/1.1 on every IPv4 address until SIGINT or SIGTERM.
// Logs the start line and "Exiting."; throws std::system_error when it cannot listen.
void serve(const router& routes, const server_options& options);

}  // namespace web
