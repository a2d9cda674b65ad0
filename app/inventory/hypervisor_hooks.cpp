/*
 * Hooks the store calls around hypervisor writes. Passwords are encrypted before an insert and
 * inside update patches, a host listing runs after each insert, and each resource gets links to
 * its refresh actions and its hosts. Deletion needs no work.
 */
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "app/inventory/hypervisor.h"
#include "app/secrets/encryption.h"
#include "app/store/json.h"
#include "web/log.h"

namespace qo {

void hypervisor::meta::before_insert(hypervisor& h) {
    std::string stored = detail::encrypt_pass(h.password);
    // After the swap, h.password holds the encrypted form and the plain text stays only in the
    // local, which is dropped on return.
    h.password.swap(stored);
}

// The creation answers 201 whatever the listing gives; a failure is logged so that it leaves a trace.
void hypervisor::meta::after_insert(hypervisor const& h) {
    std::string const failure = h.refresh_hosts();
    if (!failure.empty()) web::log_warning("Failed to list the hosts of " + h.name + ": " + failure);
}

void hypervisor::meta::before_update(nlohmann::json& patch) {
    // A patch that is not an object, or has no password, passes unchanged. A password that is a
    // number or any other non-string is refused with its JSON kind.
    if (!patch.is_object()) return;
    auto const it = patch.find("password");
    if (it == patch.end()) return;
    if (!it->is_string())
        throw std::domain_error(std::string("type must be string, but is ") + json_kind_name(*it));
    *it = detail::encrypt_pass(it->get_ref<std::string const&>());
}

void hypervisor::meta::before_delete(hypervisor const&) {}

void hypervisor::meta::extra_links(nlohmann::json& links, hypervisor const& h) {
    std::string const id = std::to_string(h.id);
    links["refreshStatus"] = {{"href", "/api/hypervisors/" + id + "/_refreshStatus"}, {"method", "POST"}};
    links["refreshHostListing"] = {{"href", "/api/hypervisors/" + id + "/_refreshHostListing"},
                                   {"method", "POST"}};
    // Lists the host collection filtered by this hypervisor's id.
    links["hostSystems"] = {{"href", "/api/hostSystems?hypervisor=" + id}};
}

}  // namespace qo
