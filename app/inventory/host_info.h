// The answer of a lookup of the host that runs a virtual machine.
#pragma once

#include <stdexcept>
#include <string>

#include "util/qvx/variant.h"

namespace qo {

struct host_information {
    std::string ident;
    std::string name;
    int num_sockets = 0;
};

// Index 0: no hypervisor knows the address; index 1: the host that runs the machine.
using host_lookup_result = qvx::ex::variant<qvx::ex::monostate, host_information>;

// A matching adapter was found but the host behind it cannot be determined. It is
// deliberately neither a SOAP fault nor a system error: it ends the whole search.
class host_lookup_error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Asks every registered hypervisor in turn for the host of the virtual machine that
// owns a network adapter with this MAC address; the first answer ends the search.
host_lookup_result host_info_for_vm_mac(std::string mac);

}  // namespace qo
