#include "wiz/channel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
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

namespace {

std::atomic<bool> cancelled{false};

// Every open channel, so that a cancellation can wake the ones that wait.
std::mutex registry_mutex;
std::set<Channel*>& registry() {
    static std::set<Channel*> channels;
    return channels;
}

// A name lookup cannot be interrupted, so each runs on a thread of its own
// that the connection abandons at its deadline; the thread ends once the
// resolver gives up. This many may be under way at once.
constexpr int max_lookups = 64;
std::atomic<int> lookups{0};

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

// The system's resolver, asked for the address families the machine has
// configured addresses for.
std::vector<std::string> system_lookup(std::string const& host, std::string const& port) {
    boost::asio::io_context io;
    tcp::resolver resolver(io);
    error_code ec;
    auto const found = resolver.resolve(host, port, tcp::resolver::address_configured, ec);
    if (ec) throw system_error(ec, "resolve");
    std::vector<std::string> addresses;
    for (auto const& entry : found) addresses.push_back(entry.endpoint().address().to_string());
    return addresses;
}

}  // namespace

// One asynchronous step: finished by its completion handler, which runs on
// the thread that runs the channel's event loop, as does everything else
// that touches it.
struct Channel::operation {
    bool done = false;
    error_code error;
    std::size_t bytes = 0;
    std::function<void()> wake;  // set while a coroutine waits for it

    void finish(error_code ec, std::size_t n) {
        done = true;
        error = ec;
        bytes = n;
        if (wake) wake();
    }
};

struct Channel::registration {
    explicit registration(Channel* c) : channel(c) {
        std::lock_guard<std::mutex> guard(registry_mutex);
        registry().insert(channel);
    }
    ~registration() {
        std::lock_guard<std::mutex> guard(registry_mutex);
        registry().erase(channel);
    }
    Channel* channel;
};

Channel::Channel(ConnectionParameters const& params, coroutine* in)
    : _shared(in ? get_io_service() : nullptr),
      _own(in ? nullptr : std::make_shared<boost::asio::io_context>()),
      _io(in ? *_shared : *_own),
      _wakeup(in ? std::make_shared<boost::asio::steady_timer>(_io) : nullptr),
      _registration(std::make_unique<registration>(this)),
      _context(ssl::context::tls_client),
      _use_tls(params.use_tls) {
    if (in) _yield.emplace(in->yield);
    clock::time_point const deadline = clock::now() + params.step_timeout;

    _context.set_options(ssl::context::default_workarounds | ssl::context::no_compression);
    _context.set_verify_mode(params.verify_peer ? ssl::verify_peer : ssl::verify_none);
    _stream.reset(new ssl::stream<tcp::socket>(_io, _context));

    std::string const& host = params.endpoint_host;
    std::vector<tcp::endpoint> const endpoints = resolve(params, port_text(params), deadline);
    await(
        [this, &endpoints](auto done) {
            boost::asio::async_connect(_stream->lowest_layer(), endpoints,
                                       [done](error_code ec, tcp::endpoint const&) mutable { done(ec, 0); });
        },
        deadline, "connect");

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
        [this](auto done) {
            _stream->async_handshake(ssl::stream_base::client,
                                     [done](error_code ec) mutable { done(ec, 0); });
        },
        deadline, "handshake");
}

Channel::~Channel() = default;

std::vector<tcp::endpoint> Channel::resolve(ConnectionParameters const& params, std::string const& port,
                                            clock::time_point deadline) {
    auto const port_number = static_cast<unsigned short>(std::stoul(port));
    error_code ec;
    auto const literal = boost::asio::ip::make_address(params.endpoint_host, ec);
    if (!ec) return {tcp::endpoint(literal, port_number)};

    if (cancelled) throw system_error(boost::asio::error::operation_aborted, "resolve");
    if (++lookups > max_lookups) {
        --lookups;
        throw system_error(boost::asio::error::try_again, "resolve");
    }
    struct lookup {
        operation op;
        std::vector<std::string> addresses;
        std::exception_ptr error;
    };
    auto state = std::make_shared<lookup>();
    host_resolver const resolver = params.resolver ? params.resolver : host_resolver(system_lookup);
    // The thread keeps the event loop it reports to alive, in case the
    // channel has given up on it and is gone.
    std::shared_ptr<boost::asio::io_context> loop = _own ? _own : _shared;
    try {
        std::thread([resolver, host = params.endpoint_host, port, loop, state] {
            std::vector<std::string> addresses;
            std::exception_ptr error;
            try {
                addresses = resolver(host, port);
            } catch (...) {
                error = std::current_exception();
            }
            boost::asio::post(*loop, [state, addresses = std::move(addresses), error]() mutable {
                state->addresses = std::move(addresses);
                state->error = error;
                state->op.finish(error_code(), 0);
            });
            --lookups;
        }).detach();
    } catch (...) {
        --lookups;
        throw;
    }

    if (!wait(state->op, deadline, true)) {
        throw system_error(cancelled ? boost::asio::error::operation_aborted : boost::asio::error::timed_out,
                           "resolve");
    }
    if (state->error) std::rethrow_exception(state->error);
    std::vector<tcp::endpoint> endpoints;
    for (auto const& text : state->addresses) {
        auto const address = boost::asio::ip::make_address(text, ec);
        if (ec) throw system_error(ec, "resolve");
        endpoints.emplace_back(address, port_number);
    }
    if (endpoints.empty()) throw system_error(boost::asio::error::host_not_found, "resolve");
    return endpoints;
}

// Starts the step with a completion callback and waits for it until the
// deadline; past it, or when every exchange is being cancelled, the socket is
// closed and the step, which then ends at once, is waited for, since its
// buffers belong to the caller.
template <typename Start>
std::size_t Channel::await(Start&& start, clock::time_point deadline, char const* step) {
    if (_coroutine_ended)
        throw std::logic_error("A connection opened in a coroutine was used after it ended");
    if (cancelled) throw system_error(boost::asio::error::operation_aborted, step);
    operation op;
    start([&op](error_code ec, std::size_t n) { op.finish(ec, n); });
    if (!wait(op, deadline, true)) {
        bool const was_cancelled = cancelled;
        abort();
        wait(op, clock::time_point::max(), false);
        throw system_error(
            was_cancelled ? boost::asio::error::operation_aborted : boost::asio::error::timed_out, step);
    }
    if (op.error) throw system_error(op.error, step);
    return op.bytes;
}

// True once the operation is done; false at the deadline or, when
// `heed_cancel` is set, as soon as every exchange is being cancelled.
bool Channel::wait(operation& op, clock::time_point deadline, bool heed_cancel) {
    if (_yield) {
        while (!op.done) {
            if ((heed_cancel && cancelled) || clock::now() >= deadline) return false;
            _wakeup->expires_at(deadline);
            op.wake = [timer = std::weak_ptr<boost::asio::steady_timer>(_wakeup)] {
                if (auto t = timer.lock()) t->cancel();
            };
            error_code ignored;
            _wakeup->async_wait((*_yield)[ignored]);
            op.wake = nullptr;
        }
        return true;
    }
    auto const keep_running = boost::asio::make_work_guard(_io);
    while (!op.done) {
        // A stop by interrupt() that came after this restart makes the run
        // below return at once; one that came before it set the flag first.
        _io.restart();
        if ((heed_cancel && cancelled) || clock::now() >= deadline) return false;
        _io.run_one_until(deadline);
    }
    return true;
}

void Channel::abort() {
    error_code ignored;
    _stream->lowest_layer().close(ignored);
}

void Channel::write_all(std::string const& bytes, clock::time_point deadline, char const* step) {
    await(
        [this, &bytes](auto done) {
            auto written = [done](error_code ec, std::size_t n) mutable { done(ec, n); };
            if (_use_tls) {
                boost::asio::async_write(*_stream, boost::asio::buffer(bytes), written);
            } else {
                boost::asio::async_write(_stream->next_layer(), boost::asio::buffer(bytes), written);
            }
        },
        deadline, step);
}

void Channel::read_some(std::string& buffer, std::size_t max_bytes, clock::time_point deadline,
                        char const* step) {
    std::size_t const room = std::min<std::size_t>(std::max<std::size_t>(max_bytes, 1), 65536);
    std::size_t const old_size = buffer.size();
    buffer.resize(old_size + room);
    auto const target = boost::asio::buffer(&buffer[old_size], room);
    std::size_t got = 0;
    try {
        got = await(
            [this, target](auto done) {
                auto read = [done](error_code ec, std::size_t n) mutable { done(ec, n); };
                if (_use_tls) {
                    _stream->async_read_some(target, read);
                } else {
                    _stream->next_layer().async_read_some(target, read);
                }
            },
            deadline, step);
    } catch (...) {
        buffer.resize(old_size);
        throw;
    }
    buffer.resize(old_size + got);
}

void Channel::end_coroutine() {
    _coroutine_ended = true;
    _yield.reset();
}

void Channel::interrupt() {
    if (_own) {
        _own->stop();
    } else {
        boost::asio::post(*_shared, [timer = std::weak_ptr<boost::asio::steady_timer>(_wakeup)] {
            if (auto t = timer.lock()) t->cancel();
        });
    }
}

void cancel_all_channels() {
    cancelled = true;
    std::lock_guard<std::mutex> guard(registry_mutex);
    for (Channel* channel : registry()) channel->interrupt();
}

}  // namespace detail
}  // namespace wiz
