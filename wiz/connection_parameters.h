#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace wiz {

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
    // Deadline of each step: resolve, connect, handshake, and every read and
    // write of an exchange. A silent peer never blocks a caller for longer.
    std::chrono::milliseconds step_timeout = std::chrono::seconds(60);
};

}  // namespace wiz
