#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "web/app.h"
#include "web/log.h"

namespace web {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;

constexpr const char* server_name = "Crow/0.1";

std::optional<method> to_method(bhttp::verb v) {
    switch (v) {
        case bhttp::verb::delete_:
            return method::Delete;
        case bhttp::verb::get:
            return method::Get;
        case bhttp::verb::head:
            return method::Head;
        case bhttp::verb::post:
            return method::Post;
        case bhttp::verb::put:
            return method::Put;
        case bhttp::verb::connect:
            return method::Connect;
        case bhttp::verb::options:
            return method::Options;
        case bhttp::verb::trace:
            return method::Trace;
        case bhttp::verb::patch:
            return method::Patch;
        default:
            return std::nullopt;
    }
}

// Errors of the HTTP parser other than a connection that ended between or inside requests.
bool is_malformed(const beast::error_code& ec) {
    return ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
           ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

std::string address_of(const void* p) {
    char text[2 + 2 * sizeof(void*) + 1];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

// One worker thread with its own event loop; a connection stays on the worker that accepted it.
struct worker {
    std::atomic<int> connections{
        0};  // declared first: sessions still count down while the context is destroyed
    net::io_context context{1};
};

// One client connection: reads a request, answers it, and repeats while the client keeps the connection
// alive.
class session : public std::enable_shared_from_this<session> {
  public:
    session(tcp::socket socket, worker& owner, const router& routes, const server_options& options)
        : stream_(std::move(socket)),
          owner_(owner),
          routes_(routes),
          options_(options),
          id_(address_of(this)) {
        owner_.connections.fetch_add(1, std::memory_order_relaxed);
        beast::error_code ec;
        auto endpoint = stream_.socket().remote_endpoint(ec);
        peer_ =
            ec ? std::string("?") : endpoint.address().to_string() + ':' + std::to_string(endpoint.port());
        stream_.socket().set_option(tcp::no_delay(true), ec);
    }

    ~session() { owner_.connections.fetch_sub(1, std::memory_order_relaxed); }

    void start() { read_request(); }

  private:
    void read_request() {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(options_.max_header_bytes));
        parser_->body_limit(options_.max_body_bytes);
        stream_.expires_after(options_.idle_timeout);
        bhttp::async_read_header(stream_, buffer_, *parser_,
                                 [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                     if (ec) return self->on_error(ec);
                                     self->on_header();
                                 });
    }

    // A client that asks before sending its body ("Expect: 100-continue") is told to go on.
    void on_header() {
        const auto& header = parser_->get();
        if (!parser_->is_done() && header.version() >= 11 &&
            beast::iequals(header[bhttp::field::expect], "100-continue")) {
            static const char continue_line[] = "HTTP/1.1 100 Continue\r\n\r\n";
            net::async_write(stream_, net::buffer(continue_line, sizeof continue_line - 1),
                             [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                 if (ec) return self->close();
                                 self->read_body();
                             });
            return;
        }
        read_body();
    }

    void read_body() {
        bhttp::async_read(stream_, buffer_, *parser_,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) return self->on_error(ec);
                              self->handle(self->parser_->release());
                          });
    }

    void on_error(beast::error_code ec) {
        if (ec == bhttp::error::body_limit)
            answer_error(413);
        else if (ec == bhttp::error::header_limit)
            answer_error(431);
        else if (is_malformed(ec))
            answer_error(400);
        else
            close();
    }

    void handle(bhttp::request<bhttp::string_body>&& message) {
        request req;
        std::string_view target(message.target().data(), message.target().size());
        req.raw_url.assign(target);
        std::size_t question = target.find('?');
        if (question == std::string_view::npos) {
            req.url = req.raw_url;
        } else {
            req.url.assign(target.substr(0, question));
            req.url_params = query_string(target.substr(question + 1));
        }
        for (const auto& field : message)
            req.headers.emplace(std::string(field.name_string()), std::string(field.value()));
        req.body = std::move(message.body());

        auto verb = to_method(message.method());
        std::string method_text = verb ? method_name(*verb) : std::string(message.method_string());
        log_info("Request: " + peer_ + ' ' + id_ + " HTTP/" + std::to_string(message.version() / 10) + '.' +
                 std::to_string(message.version() % 10) + ' ' + method_text + ' ' + req.url);

        response res(404);
        if (verb) {
            req.verb = *verb;
            res = routes_.handle(req);
        }
        bool keep_alive = message.keep_alive();
        log_info("Response: " + id_ + ' ' + req.raw_url + ' ' + std::to_string(res.code) + ' ' +
                 (keep_alive ? '0' : '1'));
        send(std::move(res), message.version(), keep_alive);
    }

    void send(response&& res, unsigned version, bool keep_alive) {
        // The response is kept until written: the message body points into it (or into static storage).
        current_ = std::move(res);
        reply_.emplace();
        auto& out = *reply_;
        out.version(version);
        out.result(current_.code >= 100 && current_.code <= 999 ? static_cast<unsigned>(current_.code)
                                                                : 500u);
        for (const auto& header : current_.headers) out.insert(header.first, header.second);
        out.set(bhttp::field::server, server_name);
        std::string_view payload = current_.payload();
        // These statuses never carry a body.
        if (current_.code < 200 || current_.code == 204 || current_.code == 304) payload = {};
        out.body() = bhttp::span_body<const char>::value_type(payload.data(), payload.size());
        out.keep_alive(keep_alive);
        out.prepare_payload();
        // Large bodies get more time: a slow but steady reader still receives a big dashboard file.
        stream_.expires_after(options_.idle_timeout + std::chrono::seconds(payload.size() / (64 * 1024)));
        bhttp::async_write(stream_, out,
                           [self = shared_from_this(), keep_alive](beast::error_code ec, std::size_t) {
                               self->reply_.reset();
                               self->current_ = response();
                               if (ec || !keep_alive) return self->close();
                               self->read_request();
                           });
    }

    // Answers a request that could not be read whole, then closes the connection.
    void answer_error(int code) {
        log_info("Response: " + id_ + " - " + std::to_string(code) + " 1");
        send(response(code), 11, false);
    }

    void close() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.socket().close(ignored);
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
    response current_;
    std::optional<bhttp::response<bhttp::span_body<const char>>> reply_;
    worker& owner_;
    const router& routes_;
    const server_options& options_;
    std::string id_;
    std::string peer_;
};

// Accepts connections on the caller's thread and hands each to the worker threads.
class listener {
  public:
    listener(net::io_context& accept_context, std::vector<std::unique_ptr<worker>>& workers,
             const router& routes, const server_options& options)
        : acceptor_(accept_context),
          retry_(accept_context),
          workers_(workers),
          routes_(routes),
          options_(options) {
        beast::error_code ec;
        tcp::endpoint endpoint(net::ip::address_v4::any(), options.port);
        acceptor_.open(endpoint.protocol(), ec);
        if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
        if (!ec) acceptor_.bind(endpoint, ec);
        if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
        if (ec)
            throw std::system_error(std::error_code(ec.value(), std::system_category()),
                                    "Cannot listen on 0.0.0.0:" + std::to_string(options.port));
    }

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

    void accept() {
        worker& target = least_busy();
        acceptor_.async_accept(target.context, [this, &target](beast::error_code ec, tcp::socket socket) {
            if (ec == net::error::operation_aborted) return;
            if (ec) {
                // Out of descriptors or similar: wait a little instead of spinning.
                retry_.expires_after(std::chrono::milliseconds(50));
                retry_.async_wait([this](beast::error_code wait_ec) {
                    if (!wait_ec) accept();
                });
                return;
            }
            auto connection = std::make_shared<session>(std::move(socket), target, routes_, options_);
            net::post(target.context, [connection] { connection->start(); });
            accept();
        });
    }

    void close() {
        beast::error_code ignored;
        acceptor_.close(ignored);
        retry_.cancel();
    }

  private:
    // A handler that blocks (a slow endpoint) keeps its worker busy: new connections go to the one with the
    // fewest.
    worker& least_busy() {
        worker* best = workers_.front().get();
        for (auto& w : workers_)
            if (w->connections.load(std::memory_order_relaxed) <
                best->connections.load(std::memory_order_relaxed))
                best = w.get();
        return *best;
    }

    tcp::acceptor acceptor_;
    net::steady_timer retry_;
    std::vector<std::unique_ptr<worker>>& workers_;
    const router& routes_;
    const server_options& options_;
};

// A failure outside the route handlers (memory exhaustion while reading a request) drops that connection
// only; the worker goes on serving the others.
void run_worker(net::io_context& context) {
    for (;;) {
        try {
            context.run();
            return;
        } catch (const std::exception& e) {
            log_error(std::string("Connection failed: ") + e.what());
        } catch (...) {
            log_error("Connection failed: unknown error");
        }
    }
}

}  // namespace

void serve(const router& routes, const server_options& options) {
    std::vector<std::unique_ptr<worker>> workers;
    std::vector<net::executor_work_guard<net::io_context::executor_type>> keep_running;
    for (unsigned i = 0; i < std::max(options.threads, 1u); ++i) {
        workers.push_back(std::make_unique<worker>());
        keep_running.push_back(net::make_work_guard(workers.back()->context));
    }
    net::io_context accept_context(1);

    listener accept_loop(accept_context, workers, routes, options);
    net::signal_set signals(accept_context, SIGINT, SIGTERM);
    signals.async_wait([&](beast::error_code ec, int) {
        if (ec) return;
        accept_loop.close();
        accept_context.stop();
    });

    std::vector<std::thread> threads;
    threads.reserve(workers.size());
    for (auto& w : workers) threads.emplace_back([&context = w->context] { run_worker(context); });

    log_info(std::string(server_name) + " server is running, local port " +
             std::to_string(accept_loop.port()));
    accept_loop.accept();
    accept_context.run();

    log_info("Exiting.");
    for (auto& w : workers) w->context.stop();
    for (auto& t : threads) t.join();
}

}  // namespace web
