#include "wiz/channel.h"

#include <condition_variable>
#include <mutex>

#include <boost/asio/connect.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include "wiz/net.h"

namespace wiz {
namespace detail {

namespace ssl = boost::asio::ssl;
using boost::asio::ip::tcp;
using boost::system::error_code;
using boost::system::system_error;

struct Channel::pending {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    bool aborted = false;
    error_code error;
    std::size_t bytes = 0;

    void finish(error_code ec, std::size_t n) {
        std::lock_guard<std::mutex> guard(mutex);
        error = ec;
        bytes = n;
        done = true;
        done_cv.notify_all();
    }
};

namespace {

std::string port_text(ConnectionParameters const& params) {
    std::uint32_t const port =
        params.endpoint_port != 0 ? params.endpoint_port : (params.use_tls ? 443u : 80u);
    return std::to_string(port);
}

bool is_ip_literal(std::string const& host) {
    error_code ec;
    boost::asio::ip::make_address(host, ec);
    return !ec;
}

}  // namespace

// Starts the operation on the service's thread (so the socket is only ever
// touched there) and waits for its completion until the deadline.
template <typename Start>
std::size_t Channel::await(Start&& start, clock::time_point deadline, char const* step) {
    auto state = std::make_shared<pending>();
    boost::asio::post(*_service, [state, start]() mutable { start(state); });
    std::unique_lock<std::mutex> lock(state->mutex);
    if (!state->done_cv.wait_until(lock, deadline, [&] { return state->done; })) {
        lock.unlock();
        boost::asio::post(*_service, [this, state] {
            abort();
            std::lock_guard<std::mutex> guard(state->mutex);
            state->aborted = true;
            state->done_cv.notify_all();
        });
        lock.lock();
        // The aborted operation completes promptly; its buffers and this
        // channel must outlive it.
        state->done_cv.wait(lock, [&] { return state->done && state->aborted; });
        throw system_error(boost::asio::error::timed_out, step);
    }
    if (state->error) throw system_error(state->error, step);
    return state->bytes;
}

void Channel::abort() {
    error_code ignored;
    if (_resolver) _resolver->cancel();
    _stream->lowest_layer().close(ignored);
}

Channel::Channel(ConnectionParameters const& params)
    : _service(get_io_service()),
      _context(ssl::context::tls_client),
      _use_tls(params.use_tls),
      _timeout(params.step_timeout) {
    _context.set_options(ssl::context::default_workarounds | ssl::context::no_compression);
    _context.set_verify_mode(params.verify_peer ? ssl::verify_peer : ssl::verify_none);
    _stream.reset(new ssl::stream<tcp::socket>(*_service, _context));

    std::string const host = params.endpoint_host;
    std::string const port = port_text(params);
    auto results = std::make_shared<tcp::resolver::results_type>();
    _resolver.reset(new tcp::resolver(*_service));
    await(
        [this, host, port, results](std::shared_ptr<pending> state) {
            _resolver->async_resolve(host, port, tcp::resolver::address_configured,
                                     [state, results](error_code ec, tcp::resolver::results_type found) {
                                         *results = found;
                                         state->finish(ec, 0);
                                     });
        },
        deadline(), "resolve");
    _resolver.reset();

    await(
        [this, results](std::shared_ptr<pending> state) {
            boost::asio::async_connect(
                _stream->lowest_layer(), *results,
                [state](error_code ec, tcp::endpoint const&) { state->finish(ec, 0); });
        },
        deadline(), "connect");

    if (!_use_tls) return;

    if (params.verify_peer && !params.ca_file.empty()) {
        error_code ec;
        _context.load_verify_file(params.ca_file, ec);
        if (ec) throw system_error(ec, "load_verify_file");
    } else if (params.verify_peer) {
        // Parsing the system's trusted roots costs more than the rest of a
        // connection set-up; without verification nothing would read them.
        error_code ec;
        _context.set_default_verify_paths(ec);
        if (ec) throw system_error(ec, "set_default_verify_paths");
    }
    if (!is_ip_literal(host)) {
        // Name-based virtual hosts pick their certificate by the server name.
        if (!SSL_set_tlsext_host_name(_stream->native_handle(), host.c_str())) {
            throw system_error(
                error_code(static_cast<int>(::ERR_get_error()), boost::asio::error::get_ssl_category()),
                "handshake");
        }
    }
    if (params.verify_peer) _stream->set_verify_callback(ssl::host_name_verification(host));
    await(
        [this](std::shared_ptr<pending> state) {
            _stream->async_handshake(ssl::stream_base::client,
                                     [state](error_code ec) { state->finish(ec, 0); });
        },
        deadline(), "handshake");
}

Channel::~Channel() = default;

void Channel::write_all(std::string const& bytes, char const* step) {
    await(
        [this, &bytes](std::shared_ptr<pending> state) {
            auto done = [state](error_code ec, std::size_t n) { state->finish(ec, n); };
            if (_use_tls) {
                boost::asio::async_write(*_stream, boost::asio::buffer(bytes), done);
            } else {
                boost::asio::async_write(_stream->next_layer(), boost::asio::buffer(bytes), done);
            }
        },
        deadline(), step);
}

void Channel::read_some(std::string& buffer, clock::time_point deadline, char const* step) {
    char chunk[16384];
    std::size_t const n = await(
        [this, &chunk](std::shared_ptr<pending> state) {
            auto done = [state](error_code ec, std::size_t got) { state->finish(ec, got); };
            if (_use_tls) {
                _stream->async_read_some(boost::asio::buffer(chunk), done);
            } else {
                _stream->next_layer().async_read_some(boost::asio::buffer(chunk), done);
            }
        },
        deadline, step);
    buffer.append(chunk, n);
}

}  // namespace detail
}  // namespace wiz
