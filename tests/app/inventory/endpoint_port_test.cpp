// Stored ports of both hypervisor types through the connection test, the host listing and the
// MAC-address lookup: 0 stands for the type's default, 1 to 65535 are used as they are, and any
// other value is refused before a connection is tried (never reduced to another port).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/inventory/hypervisor.h"
#include "app/secrets/encryption.h"
#include "wiz/connection_parameters.h"

namespace {

// Records the port each vSphere name lookup asks for and resolves nothing, so no connection is made.
class ResolverRecord {
  public:
    ResolverRecord()
        : saved_timeout_(wiz::detail::default_step_timeout()),
          saved_resolver_(wiz::detail::default_resolver()) {
        wiz::detail::set_connection_defaults(
            saved_timeout_, [this](std::string const&, std::string const& port) -> std::vector<std::string> {
                std::lock_guard<std::mutex> guard(mutex_);
                ports_.push_back(port);
                throw std::runtime_error("no such host here");
            });
    }
    ~ResolverRecord() { wiz::detail::set_connection_defaults(saved_timeout_, saved_resolver_); }

    std::vector<std::string> take() {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<std::string> ports;
        ports.swap(ports_);
        return ports;
    }

  private:
    std::chrono::milliseconds saved_timeout_;
    wiz::host_resolver saved_resolver_;
    std::mutex mutex_;
    std::vector<std::string> ports_;
};

std::string log_of(std::function<void()> const& f) {
    ::testing::internal::CaptureStderr();
    f();
    return ::testing::internal::GetCapturedStderr();
}

TEST(EndpointPort, PortsOutsideTheRangeAreRefusedBeforeAnyConnection) {
    struct port_case {
        int stored;
        bool secure;
        const char* vsphere_port;  // what the vSphere name lookup is asked for; null: refused
    };
    port_case const cases[] = {
        {73979, false, nullptr}, {-57093, false, nullptr}, {65536, false, nullptr}, {-1, false, nullptr},
        {0, false, "80"},        {0, true, "443"},         {65535, false, "65535"},
    };
    ResolverRecord lookups;
    for (port_case const& c : cases) {
        for (const char* type : {"vmware", "hyperv"}) {
            SCOPED_TRACE(std::string(type) + " port " + std::to_string(c.stored) + (c.secure ? " TLS" : ""));
            qo::hypervisor h;
            h.name = "endpoint";
            // vSphere names go to the recording lookup; Hyper-V is tried on loopback.
            h.hostname = std::string(type) == "vmware" ? "vsphere.test" : "127.0.0.1";
            h.port = c.stored;
            h.username = "user";
            h.password = qo::detail::encrypt_pass("pass");
            h.type = type;
            h.secureConnection = c.secure;

            std::string const status = h.refresh_last_status();
            std::string const listing = h.refresh_hosts();
            std::string const lookup_log =
                log_of([&] { EXPECT_EQ(h.info_if_owns_mac("00:50:56:00:00:01").index(), 0u); });

            std::string const refusal = "port " + std::to_string(c.stored) + " is outside 1 to 65535";
            bool const refused = c.vsphere_port == nullptr;
            for (std::string const& text : {status, listing, lookup_log}) {
                EXPECT_EQ(text.find(refusal) != std::string::npos, refused) << text;
            }
            if (std::string(type) == "vmware") {
                std::vector<std::string> const expected =
                    refused ? std::vector<std::string>{} : std::vector<std::string>(3, c.vsphere_port);
                EXPECT_EQ(lookups.take(), expected);
            }
        }
    }
}

}  // namespace
