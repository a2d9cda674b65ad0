// Test support for the web layer: stderr collected into a file, a server run in the test's own process
// on a free port, and a one-request client for it.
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

#include "web/app.h"

namespace test_web {

// Collects what the process writes to stderr while it lives.
class stderr_capture {
  public:
    stderr_capture() {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        char path[] = "/tmp/web-test-stderr-XXXXXX";
        int const fd = ::mkstemp(path);
        if (saved_ < 0 || fd < 0) throw std::runtime_error("cannot collect stderr");
        path_ = path;
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~stderr_capture() {
        restore();
        ::unlink(path_.c_str());
    }
    stderr_capture(const stderr_capture&) = delete;
    stderr_capture& operator=(const stderr_capture&) = delete;

    // What was written so far.
    std::string text() const {
        std::ifstream in(path_);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    // Gives stderr back and returns what was written to it.
    std::string release() {
        restore();
        return text();
    }

  private:
    void restore() {
        if (saved_ < 0) return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    int saved_ = -1;
    std::string path_;
};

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
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!ended_ && std::chrono::steady_clock::now() < deadline) {
            std::string const log = capture_.text();
            std::size_t const at = log.find(start_line);
            if (at != std::string::npos && log.find('\n', at) != std::string::npos) {
                port_ = static_cast<std::uint16_t>(std::stoi(log.substr(at + start_line.size())));
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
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

    // Waits (up to 30 s) until the log holds `text` at least n times.
    bool await_in_log(const std::string& text, std::size_t n) const {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (count_in_log(text) < n) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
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
