#pragma once

#include "hz/wsman/client.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace hz {
namespace detail {

// Generation of the Hyper-V WMI namespace a server offers.
enum class WmiVersion : std::int32_t {
    virtualization_v1 = 0,  // "root/virtualization"
    virtualization_v2 = 1,  // "root/virtualization/v2"
};

// State of one connection, shared by the connection, its queries and every
// object read through it; the client lives until the last of them is gone.
struct HyperVConnectionData : std::enable_shared_from_this<HyperVConnectionData> {
    HyperVConnectionData() = default;
    HyperVConnectionData(HyperVConnectionData const&) = delete;
    HyperVConnectionData& operator=(HyperVConnectionData const&) = delete;

    std::unique_ptr<wsman::client> client;
    wsman::options options;
    std::string product_vendor;
    WmiVersion version = WmiVersion::virtualization_v1;
};

// The reason text shown for an HTTP status above 299.
char const* http_reason(long status);

// The limit of each HTTP exchange of a new connection: 15 seconds. Tests of
// the whole service shorten it before any connection is made.
std::chrono::milliseconds transport_timeout();
void set_transport_timeout(std::chrono::milliseconds limit);

}  // namespace detail

// A WS-Management connection to one Hyper-V server, probed with Identify.
class HyperVConnection {
  public:
    // Throws hyperv_error with code -300 when the server does not answer the
    // probe, and before any connection when the port is outside 0 to 65535.
    // Port 0 stands for 5986 with HTTPS and 5985 without. HTTPS servers
    // are verified against the authorities in ca_file (PEM), or against the
    // system's store when it is empty.
    HyperVConnection(std::string host, int port, std::string const& user, std::string const& password,
                     bool https, std::string const& ca_file = {});

    std::shared_ptr<detail::HyperVConnectionData> data;
};

// Makes every exchange in progress, and every later one, fail at once; for a
// process that is shutting down.
void cancel_all();

}  // namespace hz
