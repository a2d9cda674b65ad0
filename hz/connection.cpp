/*
 * Opens a WS-Management connection to one Hyper-V server and turns the server's first reply into
 * either an exception or the connection's shared state. The constructor creates the shared data,
 * gives its client the process-wide transport limit and the CA file, and sends an Identify probe
 * with the connection's options. From the IdentifyResponse it records the vendor and which WMI
 * namespace generation to use. http_reason supplies the text for failed HTTP statuses, and
 * cancel_all hands off to the wsman layer.
 */
#include "hz/connection.h"

#include "hz/error.h"
#include "hz/wsman/namespaces.h"

#include <atomic>
#include <string>
#include <system_error>
#include <utility>

namespace hz {
namespace detail {

// Maps a status to a fixed reason text. Any code not listed, including every 1xx and 2xx code and
// gaps such as 306 or 425, gives "(Unknown)". The returned pointer is a string literal, so callers
// never free it.
char const* http_reason(long status) {
    switch (status) {
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 309:
            return "Resume Incomplete";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "Request - URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Requested Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I am a teapot";
        case 419:
            return "Authentication Timeout";
        case 420:
            return "Enhance Your Calm";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 440:
            return "Login Timeout";
        case 444:
            return "No Response";
        case 449:
            return "Retry With";
        case 450:
            return "Blocked by Windows Parent Controls";
        case 451:
            return "Unavailable For Legal Reasons";
        case 494:
            return "Request Header Too Large";
        case 495:
            return "Cert Error";
        case 496:
            return "No Cert";
        case 497:
            return "HTTP to HTTPS";
        case 498:
            return "Token expired / invalid";
        case 499:
            return "Client Closed Request";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Vairant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 509:
            return "Bandwidth Limit Exceeded";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Rqeuired";
        case 520:
            return "Unknown Error";
        case 522:
            return "Origin Connection Time - out";
        default:
            return "(Unknown)";
    }
}

namespace {
// Kept as a raw millisecond count so it fits std::atomic; a setter and a constructor on different
// threads then read and write it without a lock.
std::atomic<long long> transport_timeout_ms{15000};
}  // namespace

std::chrono::milliseconds transport_timeout() {
    return std::chrono::milliseconds(transport_timeout_ms.load());
}

// Only connections constructed afterwards see the new value, because each constructor reads it
// once when it sets up its client.
void set_transport_timeout(std::chrono::milliseconds limit) { transport_timeout_ms = limit.count(); }

}  // namespace detail

void cancel_all() { wsman::cancel_all_exchanges(); }

namespace {

// True only when prefix sits at index 0, e.g. ("OS: 6.1.7601", "OS: 6.1") is true and ("x OS:
// 6.1", "OS: 6.1") is false.
bool begins_with(std::string const& text, char const* prefix) { return text.find(prefix) == 0; }

}  // namespace

// The shared data is created in the initializer, so the client built below is owned by state that
// queries and read objects can keep alive.
HyperVConnection::HyperVConnection(std::string host, int port, std::string const& user,
                                   std::string const& password, bool https, std::string const& ca_file)
    : data(std::make_shared<detail::HyperVConnectionData>()) {
    // Refused by its own number: the URL cannot carry it, and a reduced one would reach another port.
    if (port < 0 || port > 65535) {
        throw hyperv_error(std::error_code(-300, hyperv_category()),
                           "Failed to connect to WinRM service: port " + std::to_string(port) +
                               " is outside 1 to 65535 (0 stands for the default)");
    }
    // E.g. port 0 without HTTPS gives the client scheme http, port 5985 and path /wsman.
    if (port == 0) port = https ? 5986 : 5985;
    data->client =
        std::make_unique<wsman::client>(https ? "https" : "http", host, port, "/wsman", user, password);
    // Set before the probe, so the Identify exchange is already bound by the limit and by the CA
    // file.
    data->client->set_transport_timeout(detail::transport_timeout());
    data->client->set_ca_file(ca_file);
    // These options are passed to the probe and stay in the shared data.
    data->options.optimize_enumeration = true;
    data->options.max_elements = 99;
    data->options.operation_timeout = std::chrono::seconds(10);

    wsman::client& c = *data->client;
    wsman::document reply = c.identify(data->options);
    long const status = c.response_code();
    // A status of 300 or more fails even when a document arrived, and an empty reply fails even
    // with a status below 300.
    if (status > 299 || !reply) {
        std::string text = "Failed to connect to WinRM service";
        // A client-side error wins over the status. For example, with no client error, status 401
        // gives "Failed to connect to WinRM service: HTTP 401: Unauthorized".
        if (c.last_error() != 0) {
            text += ": " + c.failure();
        } else if (status > 299) {
            text += ": HTTP " + std::to_string(status) + ": " + detail::http_reason(status);
        } else {
            text += " (Error unknown)";
        }
        throw hyperv_error(std::error_code(-300, hyperv_category()), text);
    }

    // When the body holds no IdentifyResponse, the lookups below find no text, so the vendor
    // becomes "Unknown" and the version keeps its default.
    wsman::node response =
        wsman::child(wsman::soap_body(reply.get()), wsman::ns::identity, "IdentifyResponse");
    data->product_vendor =
        wsman::text(wsman::child(response, wsman::ns::identity, "ProductVendor")).value_or("Unknown");
    if (auto version = wsman::text(wsman::child(response, wsman::ns::identity, "ProductVersion"))) {
        // "OS: 6.0" and "OS: 6.1" prefixes select the v1 namespace, and any other text, e.g. "OS:
        // 10.0.17763", selects v2. Without ProductVersion text the default virtualization_v1
        // stays.
        bool const v1 = begins_with(*version, "OS: 6.1") || begins_with(*version, "OS: 6.0");
        data->version = v1 ? detail::WmiVersion::virtualization_v1 : detail::WmiVersion::virtualization_v2;
    }
}

}  // namespace hz
