// Black-box test support: a small blocking HTTP/1.1 client for the service on loopback.
//
//   auto reply = test_support::http_get(service->port(), "/api");     // one request, own connection
//   auto r = test_support::http_send(port, {"PATCH", "/api/login", {{"authorization", "pw"}}, "new"});
//   test_support::http_client client(port);                           // keep-alive: several requests
//   client.send({"GET", "/api"}); client.send({"HEAD", "/api"});
//   std::string raw = test_support::raw_exchange(port, "GARBAGE\r\n\r\n");  // bytes in, bytes out
//
// Every call is bounded by a timeout and throws std::system_error on a network error or time-out.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "web/http.h"

namespace test_support {

struct http_request {
    std::string method = "GET";  // any token; unknown methods are sent as written
    std::string target = "/";
    std::vector<std::pair<std::string, std::string>>
        headers;       // sent as given (no Host is added if one is set)
    std::string body;  // Content-Length is set when the body is not empty
};

struct http_reply {
    int status = 0;
    web::header_map headers;  // names compare without regard to case
    std::string body;

    bool has_header(const std::string& name) const { return headers.count(name) > 0; }
    // Value of the first header with that name, or "" when absent.
    const std::string& header(const std::string& name) const;
};

// Ends a call only when something went wrong: far beyond what any request of the tests takes on a
// busy machine.
constexpr std::chrono::milliseconds default_timeout = std::chrono::minutes(2);

// One connection to 127.0.0.1:port, kept open between requests while the server allows it.
class http_client {
  public:
    explicit http_client(std::uint16_t port, std::chrono::milliseconds timeout = default_timeout);
    ~http_client();
    http_client(const http_client&) = delete;
    http_client& operator=(const http_client&) = delete;

    // Reconnects first when the server closed the connection after the previous reply.
    http_reply send(const http_request& request);
    bool connected() const;

  private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

// One request on a connection of its own (closed afterwards).
http_reply http_send(std::uint16_t port, const http_request& request,
                     std::chrono::milliseconds timeout = default_timeout);
http_reply http_get(std::uint16_t port, const std::string& target,
                    std::vector<std::pair<std::string, std::string>> headers = {});

// Sends the bytes as they are, then reads until the server closes the connection or the timeout passes;
// returns what was read.
std::string raw_exchange(std::uint16_t port, const std::string& bytes,
                         std::chrono::milliseconds timeout = default_timeout);

}  // namespace test_support
