// Where the tests' SOAP peers listen: plain HTTP on 127.0.0.1.
#pragma once

#include <chrono>
#include <cstdint>

#include "wiz/connection_parameters.h"

namespace test_support {

// Parameters of a plain SOAP connection to a test peer on 127.0.0.1 at `port`; `timeout` bounds the
// set-up and each exchange.
inline wiz::ConnectionParameters loopback_soap(std::uint16_t port,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    wiz::ConnectionParameters p;
    p.endpoint_host = "127.0.0.1";
    p.endpoint_port = port;
    p.use_tls = false;
    p.step_timeout = timeout;
    return p;
}

}  // namespace test_support
