#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include <boost/property_tree/ptree.hpp>

#include "util/qvx/optional.h"
#include "wiz/connection_parameters.h"

namespace wiz {

namespace detail {

class Channel;

// The coroutine of the asynchronous mode; this runtime only works in
// blocking mode, so the only value is null.
struct wrap_yield_context {
    constexpr wrap_yield_context(std::nullptr_t = nullptr) {}
};

struct ConnectionPrivate {
    std::unique_ptr<Channel> stream;
    bool use_tls = true;
    std::map<std::string, std::string> http_headers;
    std::map<std::string, std::string> soap_headers;
    std::string endpoint_host;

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

    void set_url_path(std::string const& path);
    qvx::ex::optional<std::string> cookie() const;
    // A non-empty value adds the header unless one of that name exists; an
    // empty value removes it.
    void set_http_header(std::string const& name, std::string const& value);
    void set_soap_header(std::string const& name, std::string const& value);

    // One SOAP 1.1 call: posts the envelope and returns the reply with every
    // namespace prefix stripped. Faults come back as ordinary trees.
    boost::property_tree::ptree issue_xml_request(std::string const& operation,
                                                  std::string const& body_namespace,
                                                  boost::property_tree::ptree const& body,
                                                  std::string const& soap_action) const;

  private:
    std::shared_ptr<detail::ConnectionPrivate> priv;
    std::string url_path;
};

// A copy in which every element and attribute name keeps only what follows
// its last ':'.
boost::property_tree::ptree strip_namespaces(boost::property_tree::ptree const& tree);

namespace detail {
// Largest reply a connection accepts.
constexpr std::size_t max_reply_bytes = std::size_t(256) << 20;
}  // namespace detail

}  // namespace wiz
