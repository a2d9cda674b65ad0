/*
 * Asks each stored hypervisor, in the order all() returns them, for the MAC's host and returns the
 * first host found, otherwise an empty answer.
 */
#include "app/inventory/host_info.h"

#include <vector>

#include "app/inventory/hypervisor.h"
#include "app/store/orm.h"

namespace qo {

host_lookup_result host_info_for_vm_mac(std::string mac) {
    std::vector<hypervisor> const hypervisors = detail::orm_base<hypervisor>::all();
    for (hypervisor const& h : hypervisors) {
        host_lookup_result answer = h.info_if_owns_mac(mac);
        if (answer.index() == 1) return answer;
    }
    return qvx::ex::monostate{};
}

}  // namespace qo
