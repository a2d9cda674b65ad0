// Asks one hypervisor whether one of its virtual machines owns a MAC address.
#include <exception>
#include <system_error>

#include <boost/system/system_error.hpp>

#include "app/inventory/host_info.h"
#include "app/inventory/hypervisor.h"
#include "web/log.h"
#include "wiz/object.h"

namespace qo {

// A hypervisor that fails, however it fails, is logged and passed over; only a machine found whose host
// cannot be determined ends the search.
host_lookup_result hypervisor::info_if_owns_mac(std::string const& mac) const {
    web::log_info("Searching for information on MAC address: " + mac);
    try {
        if (type == "vmware") return _vmware_info_for_mac(mac);
        if (type == "hyperv") return _hyperv_info_for_mac(mac);
        web::log_error("Unrecognized hypervisor type \"" + type + "\"");
    } catch (wiz::Exception const& e) {
        web::log_error("Error communicating with VMWare host \"" + name + "\": " + e.what());
    } catch (std::system_error const& e) {
        web::log_error("Failed to query hypervisor \"" + name + "\": " + e.what());
    } catch (boost::system::system_error const& e) {
        web::log_error("Failed to query hypervisor \"" + name + "\": " + e.what());
    } catch (host_lookup_error const&) {
        throw;
    } catch (std::exception const& e) {
        web::log_error("Failed to query hypervisor \"" + name + "\": " + e.what());
    } catch (...) {
        web::log_error("Failed to query hypervisor \"" + name + "\": unknown error");
    }
    return qvx::ex::monostate{};
}

}  // namespace qo
