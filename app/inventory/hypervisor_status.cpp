// Connection test of a registered hypervisor endpoint.
#include <exception>
#include <string>

#include "app/inventory/hypervisor.h"
#include "app/inventory/vmware_connection.h"
#include "app/secrets/encryption.h"
#include "hz/connection.h"
#include "web/log.h"

namespace qo {

std::string hypervisor::_vmware_status() const {
    // Connecting and logging in is the whole test: any failure throws, and the connection is
    // dropped on return.
    detail::vmware_connection(*this);
    return "Okay";
}

std::string hypervisor::_hyperv_status() const {
    std::string const plain = detail::decrypt_pass(password);
    // Success means only that the constructor returned without throwing.
    hz::HyperVConnection connection(hostname, port, username, plain, secureConnection);
    return "Okay";
}

std::string hypervisor::refresh_last_status() const {
    try {
        if (type == "vmware") return _vmware_status();
        if (type == "hyperv") return _hyperv_status();
        // An unknown type is returned as the status but not logged, unlike the failures caught
        // below.
        return "Unknown hypervisor host type: " + type;
    } catch (std::exception const& e) {
        web::log_warning("Failed to contact host " + name + ": " + e.what());
        return e.what();
    }
}

}  // namespace qo
