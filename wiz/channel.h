#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "wiz/connection_parameters.h"

namespace wiz {
namespace detail {

// The byte stream beneath a connection: TCP, or TLS over TCP. Every step
// runs on the shared I/O service's thread while the caller waits for it with
// a deadline; a step that passes its deadline closes the socket and fails
// with "<step>: Connection timed out".
class Channel {
  public:
    using clock = std::chrono::steady_clock;

    // Resolves, connects and (with TLS) verifies and handshakes; throws a
    // system error naming the failed step.
    explicit Channel(ConnectionParameters const& params);
    ~Channel();
    Channel(Channel const&) = delete;
    Channel& operator=(Channel const&) = delete;

    clock::time_point deadline() const { return clock::now() + _timeout; }

    void write_all(std::string const& bytes, char const* step);
    // At least one byte, appended to `buffer`; the end of the stream is the
    // network library's end-of-file error.
    void read_some(std::string& buffer, clock::time_point deadline, char const* step);

  private:
    struct pending;
    template <typename Start>
    std::size_t await(Start&& start, clock::time_point deadline, char const* step);
    void abort();

    std::shared_ptr<boost::asio::io_service> _service;
    boost::asio::ssl::context _context;
    std::unique_ptr<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>> _stream;
    std::unique_ptr<boost::asio::ip::tcp::resolver> _resolver;
    bool _use_tls;
    std::chrono::milliseconds _timeout;
};

}  // namespace detail
}  // namespace wiz
