#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace wiz {

// Turns a host name and port into the addresses to try, in order (numeric
// IPv4 or IPv6 texts). It may block for as long as it likes: the connection
// gives up on it at its deadline. It throws when the name does not resolve.
using host_resolver =
    std::function<std::vector<std::string>(std::string const& host, std::string const& port)>;

namespace detail {
// What a new ConnectionParameters starts with: 60 seconds and the system's
// resolver. Tests of the whole service shorten the time and bring their own
// resolver before any connection is made.
std::chrono::milliseconds default_step_timeout();
host_resolver default_resolver();
void set_connection_defaults(std::chrono::milliseconds step_timeout, host_resolver resolver);
}  // namespace detail

// Settings of one connection to a SOAP endpoint.
struct ConnectionParameters {
    std::string endpoint_host;
    // 0 stands for 443 with TLS and 80 without.
    std::uint32_t endpoint_port = 0;
    bool use_tls = true;
    bool verify_peer = true;
    // PEM file of the authorities a verified peer may chain to, in place of the
    // system's store; empty: the system's store.
    std::string ca_file;
    std::string url_path = "/sdk";
    // Time limit of the connection set-up (resolve, connect, handshake) and of
    // each exchange as a whole (the request and the whole reply), however
    // slowly the peer trickles.
    std::chrono::milliseconds step_timeout = detail::default_step_timeout();
    // Name resolution; empty stands for the system's resolver.
    host_resolver resolver = detail::default_resolver();
};

}  // namespace wiz
