// Test support for the web layer: a server run in the test's own process on a free port, and a
// one-request client for it.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "tests/support/eventually.h"
#include "tests/web/stderr_capture.h"
#include "web/app.h"

namespace test_web {

// web::serve on its own thread with the given routes and options, on a free port; its log is collected
// and written to the real stderr when it ends.
class in_process_server {
  public:
    in_process_server(const web::router& routes, web::server_options options) {
        options.port = 0;
        options_ = options;
        thread_ = std::thread([this, &routes] {
            try {
                web::serve(routes, options_, stop_);
            } catch (const std::exception& e) {
                failure_ = e.what();
            }
            ended_ = true;
        });
        const std::string start_line = "server is running, local port ";
        bool const started = test_support::eventually([&] {
            std::string const log = capture_.text();
            std::size_t const at = log.find(start_line);
            if (at == std::string::npos || log.find('\n', at) == std::string::npos) return bool(ended_);
            port_ = static_cast<std::uint16_t>(std::stoi(log.substr(at + start_line.size())));
            return true;
        });
        if (started && port_ != 0) return;
        stop();
        throw std::runtime_error("the server did not start: " + failure_);
    }
    ~in_process_server() { stop(); }
    in_process_server(const in_process_server&) = delete;
    in_process_server& operator=(const in_process_server&) = delete;

    std::uint16_t port() const { return port_; }
    std::string log() const { return capture_.text(); }

    // How often the log holds `text` so far.
    std::size_t count_in_log(const std::string& text) const {
        std::string const all = log();
        std::size_t n = 0;
        for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size()))
            ++n;
        return n;
    }

    // Waits (boundedly) until the log holds `text` at least n times.
    bool await_in_log(const std::string& text, std::size_t n) const {
        return test_support::eventually([&] { return count_in_log(text) >= n; });
    }

  private:
    void stop() {
        stop_.request_stop();
        if (thread_.joinable()) thread_.join();
        std::string const log = capture_.release();
        std::fwrite(log.data(), 1, log.size(), stderr);
    }

    stderr_capture capture_;
    web::server_options options_;
    web::stop_handle stop_;
    std::string failure_;
    std::atomic<bool> ended_{false};
    std::thread thread_;
    std::uint16_t port_ = 0;
};

struct reply {
    int status = 0;
    std::string body;
};

// One request to 127.0.0.1:port on a connection of its own; throws on a network error or after 60 s.
inline reply send(std::uint16_t port, const std::string& method, const std::string& target,
                  const std::vector<std::pair<std::string, std::string>>& headers = {},
                  const std::string& body = {}) {
    namespace beast = boost::beast;
    namespace http = boost::beast::http;
    boost::asio::io_context context;
    beast::tcp_stream stream(context);
    http::request<http::string_body> req;
    req.method_string(method);
    req.target(target);
    req.version(11);
    req.set(http::field::host, "127.0.0.1");
    for (const auto& h : headers) req.set(h.first, h.second);
    req.body() = body;
    req.prepare_payload();
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    beast::error_code failure;
    // The stream's deadline covers every step of the exchange.
    stream.expires_after(std::chrono::seconds(60));
    stream.async_connect({boost::asio::ip::make_address("127.0.0.1"), port}, [&](beast::error_code ec) {
        if (ec) return void(failure = ec);
        http::async_write(stream, req, [&](beast::error_code ec, std::size_t) {
            if (ec) return void(failure = ec);
            http::async_read(stream, buffer, res, [&](beast::error_code ec, std::size_t) { failure = ec; });
        });
    });
    context.run();
    if (failure) throw std::runtime_error(method + ' ' + target + ": " + failure.message());
    return {static_cast<int>(res.result_int()), res.body()};
}

}  // namespace test_web
