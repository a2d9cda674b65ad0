// A registered hypervisor endpoint (vSphere or Hyper-V).
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/inventory/host_info.h"
#include "app/store/entity_fields.h"
#include "util/qvx/optional.h"

namespace qo {

struct hypervisor {
    int id = 0;
    std::string name;
    std::string hostname;
    int port = 0;
    std::string username;
    std::string password;  // always the encrypted stored form at rest
    std::string type;      // "vmware" or "hyperv"
    bool secureConnection = false;
    qvx::ex::optional<std::string> lastStatus;

    static constexpr const char* table_name = "hypervisors";
    static constexpr auto fields() {
        return std::make_tuple(
            detail::field("id", &hypervisor::id), detail::field("name", &hypervisor::name),
            detail::field("hostname", &hypervisor::hostname), detail::field("port", &hypervisor::port),
            detail::field("username", &hypervisor::username),
            detail::field("password", &hypervisor::password), detail::field("type", &hypervisor::type),
            detail::field("secureConnection", &hypervisor::secureConnection),
            detail::field("lastStatus", &hypervisor::lastStatus));
    }

    // Tests the endpoint's connection; "Okay" or the failure's text.
    std::string refresh_last_status() const;
    // Replaces this hypervisor's host rows by a fresh listing; "" or the failure's text.
    std::string refresh_hosts() const;
    // The host that runs the virtual machine owning this MAC address, when this
    // endpoint has it; endpoints that cannot be spoken to give no answer.
    host_lookup_result info_if_owns_mac(std::string const& mac) const;

    std::string _vmware_status() const;
    std::string _hyperv_status() const;
    std::string _vmware_refresh_hosts() const;
    std::string _hyperv_refresh_hosts() const;
    host_lookup_result _vmware_info_for_mac(std::string const& mac) const;
    host_lookup_result _hyperv_info_for_mac(std::string const& mac) const;

    // Hooks the entity store and the REST resource call around writes.
    struct meta {
        static void before_insert(hypervisor& h);
        static void after_insert(hypervisor const& h);
        static void before_update(nlohmann::json& patch);
        static void before_delete(hypervisor const& h);
        static void extra_links(nlohmann::json& links, hypervisor const& h);
    };
};

}  // namespace qo
