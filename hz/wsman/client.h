#pragma once

#include "hz/wsman/xml.h"

#include <chrono>
#include <cstddef>
#include <string>

typedef void CURL;

// A minimal WS-Management client: Identify, Enumerate with a filter and Pull,
// SOAP 1.2 over HTTP or HTTPS with Basic authentication.
namespace hz {
namespace wsman {

// Settings carried by the requests of one client.
struct options {
    bool optimize_enumeration = false;               // Enumerate replies already hold items
    unsigned max_elements = 0;                       // 0: not sent
    std::chrono::milliseconds operation_timeout{0};  // 0: not sent
};

struct filter {
    std::string dialect;
    std::string query;
};

// One endpoint scheme://host:port/path. Not shared between threads; requests
// reuse the connection when the server keeps it open.
class client {
  public:
    client(std::string const& scheme, std::string const& host, int port, std::string const& path,
           std::string const& user, std::string const& password);
    ~client();
    client(client const&) = delete;
    client& operator=(client const&) = delete;

    // Limit of one whole HTTP exchange.
    void set_transport_timeout(std::chrono::milliseconds limit);
    // PEM file of the authorities HTTPS servers are verified against, in place
    // of the system's store; empty: the system's store.
    void set_ca_file(std::string path);

    // Each returns the reply document, or none when no XML reply was read;
    // the reply of any HTTP status is returned (a SOAP fault comes with 500).
    document identify(options const& opts);
    document enumerate(std::string const& resource_uri, options const& opts, filter const& f);
    document pull(std::string const& resource_uri, options const& opts, std::string const& context);

    // HTTP status of the last exchange; 0 when none was received.
    long response_code() const { return _status; }
    // Transport error of the last exchange (a libcurl code); 0 for none.
    int last_error() const { return _error; }
    // Why the last exchange gave no reply document: the transport error's
    // text, or what was wrong with the reply; empty when it gave one.
    std::string const& failure() const { return _failure; }

    std::string const& url() const { return _url; }

    // A text for a transport error code.
    static std::string error_text(int code);

  private:
    document _exchange(std::string const& body);

    CURL* _curl = nullptr;
    std::string _url;
    std::string _user;
    std::string _password;
    std::chrono::milliseconds _timeout{15000};
    std::string _ca_file;
    long _status = 0;
    int _error = 0;
    std::string _failure;
};

// Largest reply a client accepts.
inline constexpr std::size_t max_reply_bytes = std::size_t{32} << 20;

// Makes every exchange in progress, and every later one, fail at once with
// the transport error CURLE_ABORTED_BY_CALLBACK; for a process that is
// shutting down.
void cancel_all_exchanges();

}  // namespace wsman
}  // namespace hz
