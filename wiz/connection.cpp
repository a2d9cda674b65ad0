/*
 * Turns connection parameters into an open Channel plus per-connection state, then runs SOAP
 * exchanges over it: each request is built from the URL path, host, HTTP and SOAP header maps,
 * written and answered within one deadline, and the reply body is parsed into a property tree.
 * Connections come either from the constructor, which blocks the caller, or from do_spawn, which
 * opens one inside a coroutine on the shared I/O service. The unusable and ended flags in the
 * private state gate every later request. strip_namespaces copies a tree with prefixes dropped
 * from every name.
 */
#include "wiz/connection.h"

#include <exception>
#include <stdexcept>
#include <vector>

#include <boost/asio/spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/coroutine/exceptions.hpp>

#include "wiz/channel.h"
#include "wiz/http_message.h"
#include "wiz/net.h"
#include "wiz/xml_reader.h"

namespace wiz {

namespace detail {

ConnectionPrivate::~ConnectionPrivate() = default;

namespace {

// The host goes into the request head verbatim, so nothing that could end a
// line or change the request target may pass.
void check_host(std::string const& host) {
    for (char c : host) {
        unsigned char const u = static_cast<unsigned char>(c);
        // The unsigned cast lets bytes of 0x80 and above through, so only ASCII control bytes, DEL
        // and the listed characters fail; "api.example:8443" passes and "host/x" throws.
        if (u < 0x20 || u == 0x7F || c == ' ' || c == '/' || c == '?' || c == '#' || c == '@') {
            throw std::invalid_argument(
                "Invalid endpoint host name: it must not contain blanks, control "
                "characters, '/', '?', '#' or '@'");
        }
    }
}

void check_header_text(std::string const& text) {
    for (char c : text) {
        if (c == '\r' || c == '\n')
            throw std::invalid_argument("Header names and values must not contain line breaks");
    }
}

void set_entry(std::map<std::string, std::string>& map, std::string const& name, std::string const& value) {
    // An empty value is how an entry is removed, so a header can never be sent with an empty
    // value.
    if (value.empty()) {
        map.erase(name);
    } else {
        map.emplace(name, value);
    }
}

}  // namespace
}  // namespace detail

// Both checks run before the Channel opens, so bad text throws invalid_argument without any
// network work; if the Channel throws, priv is never assigned.
Connection::Connection(ConnectionParameters params, detail::wrap_yield_context yield)
    : url_path(params.url_path) {
    detail::check_host(params.endpoint_host);
    detail::check_header_text(params.url_path);
    auto p = std::make_shared<detail::ConnectionPrivate>();
    p->stream.reset(new detail::Channel(params, yield.context));
    p->use_tls = params.use_tls;
    p->endpoint_host = params.endpoint_host;
    p->exchange_timeout = params.step_timeout;
    priv = std::move(p);
}

void Connection::do_spawn(ConnectionParameters params, std::function<void(Connection)> on_connect,
                          std::function<void()> on_error) {
    auto service = detail::get_io_service();
    // Spawning on a strand keeps the coroutine's handlers from running concurrently with one
    // another.
    auto strand = boost::asio::make_strand(*service);
    // The library's default stack of 64 KiB is too small for TLS and for
    // releasing a reply tree of the deepest nesting a reply may have.
    boost::coroutines::attributes const stack(std::size_t(1) << 20);
    boost::asio::spawn(
        strand,
        [service, params = std::move(params), on_connect = std::move(on_connect),
         on_error = std::move(on_error)](boost::asio::yield_context yield) {
            try {
                detail::coroutine here{yield};
                Connection connection(params, detail::wrap_yield_context(here));
                // Leaving the scope, by return or by exception, marks the channel ended, so a copy
                // of the connection kept by on_connect fails its next step with logic_error
                // instead of resuming a finished coroutine.
                struct end_of_coroutine {
                    detail::Channel& channel;
                    ~end_of_coroutine() { channel.end_coroutine(); }
                } const guard{*connection.priv->stream};
                on_connect(connection);
            } catch (boost::coroutines::detail::forced_unwind const&) {
                throw;
            } catch (std::exception const&) {
                // Connection failures and anything on_connect throws end here; on_error is
                // optional.
                if (on_error) on_error();
            }
        },
        stack);
}

void Connection::set_url_path(std::string const& path) {
    detail::check_header_text(path);
    url_path = path;
}

qvx::ex::optional<std::string> Connection::cookie() const {
    qvx::ex::optional<std::string> result;
    // The cookie is read from the same map set_http_header writes, under the exact key "cookie";
    // read_response also receives this map.
    auto found = priv->http_headers.find("cookie");
    if (found != priv->http_headers.end()) result = found->second;
    return result;
}

void Connection::set_http_header(std::string const& name, std::string const& value) {
    detail::check_header_text(name);
    detail::check_header_text(value);
    detail::set_entry(priv->http_headers, name, value);
}

void Connection::set_soap_header(std::string const& name, std::string const& value) {
    detail::set_entry(priv->soap_headers, name, value);
}

boost::property_tree::ptree Connection::issue_xml_request(std::string const& operation,
                                                          std::string const& body_namespace,
                                                          boost::property_tree::ptree const& body,
                                                          std::string const& soap_action) const {
    if (priv->unusable) throw std::runtime_error("The connection is unusable after an earlier failure");
    if (priv->ended) throw std::runtime_error("The endpoint closed the connection after its last reply");
    std::string const request =
        detail::build_request(url_path, priv->endpoint_host, priv->http_headers, priv->soap_headers,
                              operation, body_namespace, body, soap_action);
    // One deadline covers both the write and the whole read of the reply.
    auto const deadline = std::chrono::steady_clock::now() + priv->exchange_timeout;
    // Cleared only after the full reply has been read, so any throw from writing, reading or a
    // timeout leaves the connection refusing later requests rather than reading the remains of a
    // broken exchange.
    priv->unusable = true;
    priv->stream->write_all(request, deadline, "write");
    detail::response_body const reply = detail::read_response(*priv->stream, priv->http_headers, deadline);
    priv->unusable = false;
    priv->ended = reply.connection_ended;
    // A reply without a body yields an empty tree rather than a parse.
    if (!reply.body) return boost::property_tree::ptree();
    return detail::read_reply_xml(reply.body->data(), reply.body->data() + reply.body->size());
}

void cancel_all() { detail::cancel_all_channels(); }

namespace {

// Builds every stripped child in place: returning subtrees by value would copy
// each node once more for every level above it.
void strip_into(boost::property_tree::ptree& out, boost::property_tree::ptree const& in, bool attributes) {
    out.data() = in.data();
    std::vector<bool> qualified;
    for (auto const& entry : in) {
        std::string const& name = entry.first;
        // rfind takes the last colon, so "soap:Body" becomes "Body" and a name without a colon is
        // kept whole.
        std::size_t const colon = name.rfind(':');
        auto const child = out.push_back(
            {colon == std::string::npos ? name : name.substr(colon + 1), boost::property_tree::ptree()});
        // The attributes flag is true only for children of "<xmlattr>", so the qualified flags are
        // collected for attribute names alone and left empty for elements.
        strip_into(child->second, entry.second, name == "<xmlattr>");
        if (attributes) qualified.push_back(detail::is_qualified_attribute(name));
    }
    // As the reply reader leaves them.
    if (attributes) detail::order_qualified_attributes(out, qualified);
}

}  // namespace

boost::property_tree::ptree strip_namespaces(boost::property_tree::ptree const& tree) {
    boost::property_tree::ptree out;
    strip_into(out, tree, false);
    return out;
}

}  // namespace wiz
