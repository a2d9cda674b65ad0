// The HTTP/1.1 server. Each I/O thread runs an event loop of its own and serves the connections given
// to it; none of them ever blocks: handlers that may block run on a pool of their own and hand their
// answer back to the connection's thread, and a handler run on an I/O thread that would have to wait
// says so (would_block) and runs on the pool instead. Connections beyond the cap are closed as soon as
// they are accepted.
#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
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
#include "web/blocking_pool.h"
#include "web/log.h"

namespace web {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;

constexpr const char* server_name = "Crow/0.1";
// A pool thread with nothing to do for this long ends.
constexpr std::chrono::seconds blocking_idle_time{30};
// Refused connections are reported at most this often.
constexpr std::chrono::seconds refusal_report_period{1};

// True on the I/O threads.
thread_local bool serves_connections = false;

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

// Raises the soft descriptor limit to the hard one and returns the limit in force.
std::size_t raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return static_cast<std::size_t>(limit.rlim_cur);
}

// Descriptors open now (the event loops', the listening socket's, the log's), or 0 when unknown.
std::size_t descriptors_in_use() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return 0;
    std::size_t count = 0;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    ::closedir(dir);
    return count - 1;  // the directory's own
}

// The descriptors not yet in use, less a reserve for what the service opens later besides client
// connections: the threads' database connections, the handlers' endpoint connections, the key file.
std::size_t connection_cap(std::size_t descriptor_limit) {
    std::size_t const in_use = std::min(descriptors_in_use(), descriptor_limit);
    std::size_t const reserve = std::min<std::size_t>(descriptor_limit / 4, 1024);
    return std::max<std::size_t>(descriptor_limit - in_use, reserve + 1) - reserve;
}

// What every connection shares; outlives them all.
struct server_state {
    const router& routes;
    const server_options& options;
    blocking_pool* pool = nullptr;
    std::atomic<std::size_t> open{0};
};

// One I/O thread with its own event loop. Handlers that may block for long run on the pool instead.
struct worker {
    std::atomic<int> connections{0};  // declared first: sessions still count down while the loop goes
    net::io_context context{1};
};

// One client connection: reads a request, answers it, and repeats while the client keeps the connection
// alive. Every step runs on the thread of the connection's worker.
class session : public std::enable_shared_from_this<session> {
  public:
    session(tcp::socket socket, server_state& state, worker& owner)
        : stream_(std::move(socket)),
          owner_(owner),
          buffer_(state.options.max_header_bytes),
          state_(state),
          id_(address_of(this)) {
        state_.open.fetch_add(1, std::memory_order_relaxed);
        owner_.connections.fetch_add(1, std::memory_order_relaxed);
        beast::error_code ec;
        auto endpoint = stream_.socket().remote_endpoint(ec);
        peer_ =
            ec ? std::string("?") : endpoint.address().to_string() + ':' + std::to_string(endpoint.port());
        stream_.socket().set_option(tcp::no_delay(true), ec);
    }

    ~session() {
        owner_.connections.fetch_sub(1, std::memory_order_relaxed);
        state_.open.fetch_sub(1, std::memory_order_relaxed);
    }

    void start() {
        net::post(stream_.get_executor(), [self = shared_from_this()] { self->do_read(); });
    }

  private:
    void do_read() {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(state_.options.max_header_bytes));
        parser_->body_limit(state_.options.max_body_bytes);
        stream_.expires_after(state_.options.idle_timeout);
        bhttp::async_read_header(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
    }

    // A client that asks before sending its body ("Expect: 100-continue") is told to go on.
    void on_header(beast::error_code ec) {
        if (ec) return on_error(ec);
        const auto& header = parser_->get();
        if (!parser_->is_done() && header.version() >= 11 &&
            beast::iequals(header[bhttp::field::expect], "100-continue"))
            return do_continue();
        do_read_body();
    }

    void do_continue() {
        static const char continue_line[] = "HTTP/1.1 100 Continue\r\n\r\n";
        net::async_write(stream_, net::buffer(continue_line, sizeof continue_line - 1),
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec) return self->close();
                             self->do_read_body();
                         });
    }

    void do_read_body() {
        bhttp::async_read(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
    }

    void on_read(beast::error_code ec) {
        if (ec) return on_error(ec);
        handle(parser_->release());
    }

    void on_error(beast::error_code ec) {
        if (ec == bhttp::error::body_limit) answer_error(413);
        // The header limit, or a chunked trailer that outgrows the buffer of the same size.
        else if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow)
            answer_error(431);
        else if (is_malformed(ec))
            answer_error(400);
        else
            close();
    }

    // Runs the route's handler here, or on the pool when it may block; either way the answer is written
    // from this connection's thread.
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

        version_ = message.version();
        keep_alive_ = message.keep_alive();
        raw_url_ = req.raw_url;
        if (!verb) return finish(response(404));
        req.verb = *verb;
        router::match route = state_.routes.find(req);
        if (!route.may_block()) {
            std::optional<response> res;
            try {
                res = route.respond(req);
            } catch (const would_block&) {
                // It would have to wait: it runs on the pool like a blocking one.
            }
            if (res) return finish(std::move(*res));
        }
        state_.pool->post([self = shared_from_this(), route = std::move(route), req = std::move(req)] {
            response res = route.respond(req);
            net::post(self->stream_.get_executor(),
                      [self, res = std::move(res)]() mutable { self->finish(std::move(res)); });
        });
    }

    void finish(response&& res) {
        log_info("Response: " + id_ + ' ' + raw_url_ + ' ' + std::to_string(res.code) + ' ' +
                 (keep_alive_ ? '0' : '1'));
        do_write(std::move(res));
    }

    void do_write(response&& res) {
        // The response is kept until written: the message body points into it (or into static storage).
        current_ = std::move(res);
        reply_.emplace();
        auto& out = *reply_;
        out.version(version_);
        out.result(current_.code >= 100 && current_.code <= 999 ? static_cast<unsigned>(current_.code)
                                                                : 500u);
        for (const auto& header : current_.headers) out.insert(header.first, header.second);
        out.set(bhttp::field::server, server_name);
        std::string_view payload = current_.payload();
        // These statuses never carry a body.
        if (current_.code < 200 || current_.code == 204 || current_.code == 304) payload = {};
        out.body() = bhttp::span_body<const char>::value_type(payload.data(), payload.size());
        out.keep_alive(keep_alive_);
        out.prepare_payload();
        // Large bodies get more time: a slow but steady reader still receives a big dashboard file.
        stream_.expires_after(state_.options.idle_timeout +
                              std::chrono::seconds(payload.size() / (64 * 1024)));
        bhttp::async_write(stream_, out, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->on_write(ec);
        });
    }

    void on_write(beast::error_code ec) {
        reply_.reset();
        current_ = response();
        if (ec || !keep_alive_) return close();
        do_read();
    }

    // Answers a request that could not be read whole, then closes the connection.
    void answer_error(int code) {
        log_info("Response: " + id_ + " - " + std::to_string(code) + " 1");
        version_ = 11;
        keep_alive_ = false;
        do_write(response(code));
    }

    void close() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.socket().close(ignored);
    }

    beast::tcp_stream stream_;
    worker& owner_;
    beast::flat_buffer buffer_;  // its size limit bounds a chunked trailer like the header block
    std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
    unsigned version_ = 11;
    bool keep_alive_ = false;
    std::string raw_url_;
    response current_;
    std::optional<bhttp::response<bhttp::span_body<const char>>> reply_;
    server_state& state_;
    std::string id_;
    std::string peer_;
};

// Accepts connections on the caller's thread and gives each to the worker with the fewest.
class listener {
  public:
    listener(net::io_context& accept_context, std::vector<std::unique_ptr<worker>>& workers,
             server_state& state)
        : acceptor_(accept_context),
          retry_(accept_context),
          report_(accept_context),
          workers_(workers),
          state_(state) {
        beast::error_code ec;
        tcp::endpoint endpoint(net::ip::address_v4::any(), state.options.port);
        acceptor_.open(endpoint.protocol(), ec);
        if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
        if (!ec) acceptor_.bind(endpoint, ec);
        if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
        if (ec)
            throw std::system_error(std::error_code(ec.value(), std::system_category()),
                                    "Cannot listen on 0.0.0.0:" + std::to_string(state.options.port));
    }

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    void set_cap(std::size_t cap) { cap_ = cap; }

    void accept() {
        worker& target = least_busy();
        acceptor_.async_accept(target.context, [this, &target](beast::error_code ec, tcp::socket socket) {
            on_accept(ec, std::move(socket), target);
        });
    }

    void close() {
        beast::error_code ignored;
        acceptor_.close(ignored);
        retry_.cancel();
        report_.cancel();
    }

  private:
    // Connections live long (keep-alive), so the count is what spreads the load.
    worker& least_busy() {
        worker* best = workers_.front().get();
        for (auto& w : workers_)
            if (w->connections.load(std::memory_order_relaxed) <
                best->connections.load(std::memory_order_relaxed))
                best = w.get();
        return *best;
    }

    void on_accept(beast::error_code ec, tcp::socket socket, worker& target) {
        if (ec == net::error::operation_aborted) return;
        if (ec) {
            // Out of descriptors or similar: wait a little instead of spinning.
            retry_.expires_after(std::chrono::milliseconds(50));
            retry_.async_wait([this](beast::error_code wait_ec) {
                if (!wait_ec) accept();
            });
            return;
        }
        if (state_.open.load(std::memory_order_relaxed) >= cap_)
            refuse(socket);
        else
            std::make_shared<session>(std::move(socket), state_, target)->start();
        accept();
    }

    // Closes a connection beyond the cap; the refusals are counted in one WARNING line per period.
    void refuse(tcp::socket& socket) {
        beast::error_code ignored;
        socket.close(ignored);
        ++refused_;
        if (report_armed_) return;
        report_armed_ = true;
        report_.expires_after(refusal_report_period);
        report_.async_wait([this](beast::error_code ec) {
            report_armed_ = false;
            if (ec) return;
            log_warning("Open connection limit of " + std::to_string(cap_) + " reached: closed " +
                        std::to_string(refused_) + " new connection" + (refused_ == 1 ? "" : "s"));
            refused_ = 0;
        });
    }

    tcp::acceptor acceptor_;
    net::steady_timer retry_;
    net::steady_timer report_;
    std::vector<std::unique_ptr<worker>>& workers_;
    server_state& state_;
    std::size_t cap_ = 0;
    std::size_t refused_ = 0;
    bool report_armed_ = false;
};

// A failure outside the route handlers (memory exhaustion while reading a request) drops that connection
// only; the thread goes on serving the others.
void run_worker(net::io_context& context) {
    serves_connections = true;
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

bool may_wait() { return !serves_connections; }

void stop_handle::request_stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    requested_ = true;
    if (wake_) wake_();
}

void serve(const router& routes, const server_options& options, stop_handle& stop) {
    std::size_t const descriptor_limit = raise_descriptor_limit();
    unsigned const thread_count = std::max(options.threads, 1u);

    // Declared in this order so that the pool's work (which owns connections) ends before the event loop
    // goes, and the connections' shared state outlives both.
    server_state state{routes, options};
    std::vector<std::unique_ptr<worker>> workers;
    std::vector<net::executor_work_guard<net::io_context::executor_type>> keep_running;
    for (unsigned i = 0; i < thread_count; ++i) {
        workers.push_back(std::make_unique<worker>());
        keep_running.push_back(net::make_work_guard(workers.back()->context));
    }
    blocking_pool pool(options.blocking_threads, blocking_idle_time);
    state.pool = &pool;

    net::io_context accept_context(1);
    listener accept_loop(accept_context, workers, state);
    accept_loop.set_cap(options.max_connections != 0 ? options.max_connections
                                                     : connection_cap(descriptor_limit));

    std::vector<std::thread> threads;
    threads.reserve(thread_count);
    for (auto& w : workers) threads.emplace_back([&context = w->context] { run_worker(context); });

    log_info(std::string(server_name) + " server is running, local port " +
             std::to_string(accept_loop.port()));
    accept_loop.accept();
    {
        std::lock_guard<std::mutex> lock(stop.mutex_);
        stop.wake_ = [&] {
            net::post(accept_context, [&] {
                accept_loop.close();
                accept_context.stop();
            });
        };
        if (stop.requested_) stop.wake_();
    }
    accept_context.run();
    {
        std::lock_guard<std::mutex> lock(stop.mutex_);
        stop.wake_ = nullptr;
    }

    log_info("Exiting.");
    for (auto& w : workers) w->context.stop();
    for (auto& t : threads) t.join();
    // Handlers still running on the pool end first; their answers are no longer written.
    pool.stop();
}

}  // namespace web
