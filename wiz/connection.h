#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <boost/property_tree/ptree.hpp>

#include "util/qvx/optional.h"
#include "wiz/connection_parameters.h"

namespace wiz {

namespace detail {

class Channel;
struct coroutine;

// A nullable reference to the coroutine a connection is opened in (see
// Connection::do_spawn); null opens it for blocking use on the caller's thread.
struct wrap_yield_context {
    constexpr wrap_yield_context(std::nullptr_t = nullptr) {}
    constexpr explicit wrap_yield_context(coroutine& c) : context(&c) {}
    coroutine* context = nullptr;
};

struct ConnectionPrivate {
    std::unique_ptr<Channel> stream;
    bool use_tls = true;
    std::map<std::string, std::string> http_headers;
    std::map<std::string, std::string> soap_headers;
    std::string endpoint_host;
    std::chrono::milliseconds exchange_timeout{0};
    // An exchange that failed half-way leaves bytes of its reply, or none of
    // its request, on the connection: no further exchange can be trusted.
    bool unusable = false;
    // The endpoint closed the connection to end its last reply.
    bool ended = false;

    ~ConnectionPrivate();
};

}  // namespace detail

// One kept-open HTTP/1.1 or HTTPS connection to a SOAP endpoint. Copies share
// the connection, its headers and its session cookie; each copy has its own
// request path. Not for use from two threads at once.
class Connection {
  public:
    // Resolves, connects and, with TLS, handshakes; throws on failure.
    explicit Connection(ConnectionParameters params, detail::wrap_yield_context yield = nullptr);

    // Opens a connection in a new coroutine on the shared I/O service and
    // returns at once. The coroutine calls on_connect with the connection,
    // whose exchanges then suspend the coroutine instead of blocking; it may
    // be used only until on_connect returns. When opening fails, or
    // on_connect throws, on_error is called instead (without the reason).
    static void do_spawn(ConnectionParameters params, std::function<void(Connection)> on_connect,
                         std::function<void()> on_error);

    void set_url_path(std::string const& path);
    qvx::ex::optional<std::string> cookie() const;
    // A non-empty value adds the header unless one of that name exists; an
    // empty value removes it.
    void set_http_header(std::string const& name, std::string const& value);
    void set_soap_header(std::string const& name, std::string const& value);

    // One SOAP 1.1 call: posts the envelope and returns the reply with every
    // namespace prefix stripped. Faults come back as ordinary trees. The whole
    // exchange has the connection's time limit; once an exchange has failed
    // before its reply was read whole, or a reply was ended by the endpoint
    // closing the connection, the connection refuses further ones.
    boost::property_tree::ptree issue_xml_request(std::string const& operation,
                                                  std::string const& body_namespace,
                                                  boost::property_tree::ptree const& body,
                                                  std::string const& soap_action) const;

  private:
    std::shared_ptr<detail::ConnectionPrivate> priv;
    std::string url_path;
};

// A copy in which every element and attribute name keeps only what follows
// its last ':', and attributes are ordered as the reply reader orders them
// (see detail::order_qualified_attributes).
boost::property_tree::ptree strip_namespaces(boost::property_tree::ptree const& tree);

// Makes every exchange in progress, and every later one, fail at once with
// "Operation canceled"; for a process that is shutting down.
void cancel_all();

namespace detail {
// Largest reply body a connection accepts (see also xml_reader.h).
constexpr std::size_t max_reply_bytes = std::size_t(32) << 20;
}  // namespace detail

}  // namespace wiz
