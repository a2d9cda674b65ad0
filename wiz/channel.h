#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/spawn.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>

#include "wiz/connection_parameters.h"

namespace wiz {
namespace detail {

// A coroutine on the shared I/O service that a connection is opened in.
struct coroutine {
    boost::asio::yield_context yield;
};

// The byte stream beneath a connection: TCP, or TLS over TCP. Every step has
// a deadline; a step that passes it closes the socket and fails with
// "<step>: Connection timed out".
//
// Opened without a coroutine, the channel does all its work on the calling
// thread, on an event loop of its own, so that no connection ever waits for
// another. Opened in a coroutine, it works on the shared I/O service and
// suspends the coroutine instead of blocking; it must then be used only
// inside that coroutine.
class Channel {
  public:
    using clock = std::chrono::steady_clock;

    // Resolves, connects and (with TLS) handshakes within one deadline; throws
    // a system error naming the failed step.
    Channel(ConnectionParameters const& params, coroutine* in);
    ~Channel();
    Channel(Channel const&) = delete;
    Channel& operator=(Channel const&) = delete;

    void write_all(std::string const& bytes, clock::time_point deadline, char const* step);
    // Appends at least one byte and at most `max_bytes` to `buffer`; the end
    // of the stream is the network library's end-of-file error.
    void read_some(std::string& buffer, std::size_t max_bytes, clock::time_point deadline, char const* step);

    // Called when the coroutine the channel was opened in has ended: every
    // later step fails.
    void end_coroutine();

    // Wakes a step in progress so it can notice that every exchange of the
    // process is being cancelled. Any thread may call it.
    void interrupt();

  private:
    struct operation;
    struct registration;
    template <typename Start>
    std::size_t await(Start&& start, clock::time_point deadline, char const* step);
    bool wait(operation& op, clock::time_point deadline, bool heed_cancel);
    void abort();
    std::vector<boost::asio::ip::tcp::endpoint> resolve(ConnectionParameters const& params,
                                                        std::string const& port, clock::time_point deadline);

    std::shared_ptr<boost::asio::io_context> _shared;  // the coroutine's service
    std::shared_ptr<boost::asio::io_context> _own;     // the caller's loop, without a coroutine
    boost::asio::io_context& _io;
    std::optional<boost::asio::yield_context> _yield;
    bool _coroutine_ended = false;
    std::shared_ptr<boost::asio::steady_timer> _wakeup;  // what a coroutine waits on
    std::unique_ptr<registration> _registration;
    boost::asio::ssl::context _context;
    std::unique_ptr<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>> _stream;
    bool _use_tls;
};

// Makes every step in progress and every later one fail with "Operation
// canceled"; for a process that is shutting down.
void cancel_all_channels();

}  // namespace detail
}  // namespace wiz
