/*
 * Implements the blocking loopback HTTP client on Boost.Beast. Each step starts one asynchronous
 * operation on a private io_context and runs the context until that operation completes, with the
 * stream's expiry as the bound. impl owns a single connection and its read buffer. send connects
 * lazily, and it marks the connection closed after an error or a non-keep-alive reply, so the next
 * send reconnects. http_send and http_get use a fresh client with Connection: close. raw_exchange
 * pushes bytes unparsed and collects whatever comes back.
 */
#include "tests/support/http_client.h"

#include <functional>
#include <system_error>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace test_support {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;

// header() returns a reference, so the absent case needs a string that outlives the call.
const std::string no_value;

[[noreturn]] void fail(const beast::error_code& ec, const std::string& what) {
    // Keeps the numeric value under the generic category and puts the failed step before the Beast
    // message.
    throw std::system_error(std::error_code(ec.value(), std::generic_category()), what + ": " + ec.message());
}

// Runs the context until the started operation has finished; the stream's expiry bounds it.
void run(net::io_context& context) {
    // A context whose previous run ran out of work stays stopped, and without restart() the next
    // run() would return at once.
    context.restart();
    context.run();
}

}  // namespace

const std::string& http_reply::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? no_value : it->second;
}

struct http_client::impl {
    net::io_context context;
    beast::tcp_stream stream{context};
    beast::flat_buffer buffer;
    std::uint16_t port;
    std::chrono::milliseconds timeout;
    bool open = false;

    void connect() {
        // Bytes left over from an earlier connection would otherwise be parsed as the start of the
        // new reply.
        buffer.clear();
        beast::error_code ec;
        // Drops any previous socket first; the error is ignored because there may be none.
        stream.socket().close(ec);
        stream.expires_after(timeout);
        stream.async_connect(tcp::endpoint(net::ip::address_v4::loopback(), port),
                             [&ec](beast::error_code e) { ec = e; });
        run(context);
        if (ec) fail(ec, "connect to 127.0.0.1:" + std::to_string(port));
        // Set only after success: a throwing connect leaves open false, so the next send tries
        // again.
        open = true;
    }

    http_reply send(const http_request& request) {
        if (!open) connect();
        bhttp::request<bhttp::string_body> message;
        message.version(11);
        // Tokens Beast does not know, such as "FOO", come back as unknown and are sent verbatim
        // through method_string.
        bhttp::verb verb = bhttp::string_to_verb(request.method);
        if (verb == bhttp::verb::unknown)
            message.method_string(request.method);
        else
            message.method(verb);
        message.target(request.target);
        bool has_host = false;
        for (const auto& h : request.headers) {
            message.insert(h.first, h.second);
            if (beast::iequals(h.first, "host")) has_host = true;
        }
        // HTTP/1.1 requires Host. It is added only when the caller gave none, matched without
        // regard to case.
        if (!has_host) message.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port));
        message.body() = request.body;
        // prepare_payload sets Content-Length from the body, so an empty body is sent with no
        // length header at all.
        if (!request.body.empty()) message.prepare_payload();

        beast::error_code ec;
        stream.expires_after(timeout);
        bhttp::async_write(stream, message, [&ec](beast::error_code e, std::size_t) { ec = e; });
        run(context);
        if (ec) {
            // After a failed write the connection's state is unknown, so the next send starts a
            // new one.
            open = false;
            fail(ec, "send " + request.method + " " + request.target);
        }

        bhttp::response_parser<bhttp::string_body> parser;
        // Raises Beast's default body limit to 1 GiB (1024 × 1024 × 1024) so large replies are
        // read whole.
        parser.body_limit(1024ull * 1024 * 1024);
        // A reply to HEAD has no body whatever its Content-Length says.
        parser.skip(verb == bhttp::verb::head);
        stream.expires_after(timeout);
        bhttp::async_read(stream, buffer, parser, [&ec](beast::error_code e, std::size_t) { ec = e; });
        run(context);
        if (ec) {
            open = false;
            fail(ec, "read the reply to " + request.method + " " + request.target);
        }
        auto response = parser.release();
        http_reply reply;
        reply.status = static_cast<int>(response.result_int());
        for (const auto& field : response)
            reply.headers.emplace(std::string(field.name_string()), std::string(field.value()));
        reply.body = std::move(response.body());
        // The server signalled that it will close, for example with Connection: close. Dropping
        // the socket now makes the next send reconnect.
        if (!response.keep_alive()) {
            beast::error_code ignored;
            stream.socket().close(ignored);
            open = false;
        }
        return reply;
    }
};

http_client::http_client(std::uint16_t port, std::chrono::milliseconds timeout)
    : impl_(std::make_unique<impl>()) {
    // No connection is made here; the first send opens it.
    impl_->port = port;
    impl_->timeout = timeout;
}

http_client::~http_client() = default;

http_reply http_client::send(const http_request& request) { return impl_->send(request); }

bool http_client::connected() const { return impl_->open; }

http_reply http_send(std::uint16_t port, const http_request& request, std::chrono::milliseconds timeout) {
    // Works on a copy so the caller's request is left unchanged. Connection: close makes the
    // server end the connection after its reply.
    http_request closing = request;
    closing.headers.emplace_back("Connection", "close");
    http_client client(port, timeout);
    return client.send(closing);
}

http_reply http_get(std::uint16_t port, const std::string& target,
                    std::vector<std::pair<std::string, std::string>> headers) {
    return http_send(port, {"GET", target, std::move(headers), {}});
}

std::string raw_exchange(std::uint16_t port, const std::string& bytes, std::chrono::milliseconds timeout) {
    net::io_context context;
    beast::tcp_stream stream(context);
    beast::error_code ec;
    stream.expires_after(timeout);
    stream.async_connect(tcp::endpoint(net::ip::address_v4::loopback(), port),
                         [&ec](beast::error_code e) { ec = e; });
    run(context);
    if (ec) fail(ec, "connect to 127.0.0.1:" + std::to_string(port));

    std::string received;
    // Write and read at once: the server may answer (and close) before it has read everything.
    net::async_write(stream, net::buffer(bytes), [](beast::error_code, std::size_t) {});
    // A std::function lets the handler re-arm the read by name, since a lambda cannot refer to
    // itself.
    std::function<void()> read_more;
    char chunk[16384];
    read_more = [&] {
        stream.async_read_some(net::buffer(chunk), [&](beast::error_code e, std::size_t n) {
            // The last read can deliver bytes together with end-of-stream, so the data is kept
            // before the error is checked.
            received.append(chunk, n);
            // The only expiry, set before connect, also bounds this loop. End of stream, a reset
            // or the deadline each end it.
            if (!e) read_more();
        });
    };
    read_more();
    run(context);
    // Unlike the other calls, a time-out here is not thrown; the bytes read so far are returned.
    return received;
}

}  // namespace test_support
