// vSphere side of the MAC-address lookup: the virtual machine that owns the adapter,
// then the host system that runs it.
#include <cctype>
#include <string>
#include <vector>

#include "app/inventory/host_info.h"
#include "app/inventory/hypervisor.h"
#include "app/inventory/vmware_connection.h"
#include "vin/hl.h"
#include "vin/types/VirtualEthernetCard.h"
#include "wiz/value.h"

namespace qo {

namespace {

// "-" becomes ":" and letters lower case; nothing else changes.
std::string normalize_mac(std::string mac) {
    // For example, "00-50-56-AB-CD-EF" becomes "00:50:56:ab:cd:ef".
    for (char& c : mac) c = c == '-' ? ':' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return mac;
}

bool owns_adapter(vin::ObjectContent const& machine, std::string const& wanted) {
    for (vin::DynamicProperty const& property : machine.propSet) {
        boost::property_tree::ptree const& value = property.val.tree;
        // Only the device-list property is scanned. A property with no type attribute makes
        // get_child throw, which info_if_owns_mac logs as no answer.
        if (value.get_child("<xmlattr>.type").data() != "ArrayOfVirtualDevice") continue;
        for (auto const& device : value) {
            if (device.first != "VirtualDevice") continue;
            vin::VirtualEthernetCard const card = wiz::from_ptree<vin::VirtualEthernetCard>(device.second);
            // Devices with no MAC address are skipped.
            if (!card.macAddress) continue;
            if (normalize_mac(*card.macAddress) == wanted) return true;
        }
    }
    return false;
}

bool runs_machine(vin::ObjectContent const& system, std::string const& machine) {
    vin::hl::PropertySetView const properties{system.propSet};
    boost::property_tree::ptree const& vms = properties["vm"].tree;
    // Each "vm" entry holds a machine reference's value, compared as text with the matched
    // machine's.
    for (auto const& entry : vms)
        if (entry.second.data() == machine) return true;
    return false;
}

}  // namespace

host_lookup_result hypervisor::_vmware_info_for_mac(std::string const& mac) const {
    wiz::Connection connection = detail::vmware_connection(*this);
    vin::ServiceContent const content = vin::hl::get_service(connection);

    vin::PropertySpec machine_spec;
    machine_spec.type = "VirtualMachine";
    machine_spec.pathSet = {"name", "config.hardware.device"};
    std::vector<vin::ObjectContent> const machines =
        vin::hl::simple_query(connection, content, content.rootFolder, {machine_spec});

    // Both sides are normalized, so "00-50-56-AB-CD-EF" asked for matches a stored
    // "00:50:56:ab:cd:ef".
    std::string const wanted = normalize_mac(mac);
    vin::ObjectContent const* match = nullptr;
    // The first machine that owns the address wins; later ones with the same address are ignored.
    for (vin::ObjectContent const& machine : machines) {
        if (owns_adapter(machine, wanted)) {
            match = &machine;
            break;
        }
    }
    if (!match) return qvx::ex::monostate{};

    // The UUID is checked only after a match, so an endpoint without one still answers "not here"
    // for addresses it lacks. It becomes the answer's ident, as the vSphere listing stores it for
    // every host of the endpoint.
    if (!content.about.instanceUuid || content.about.instanceUuid->empty())
        throw host_lookup_error("Hypervisor \"" + name +
                                "\" reports no instance UUID, so the host of the VM cannot be identified");

    vin::PropertySpec host_spec;
    host_spec.type = "HostSystem";
    host_spec.pathSet = {"name", "vm", "hardware.cpuInfo.numCpuPackages", "config"};
    std::vector<vin::ObjectContent> const systems =
        vin::hl::simple_query(connection, content, content.rootFolder, {host_spec});

    for (vin::ObjectContent const& system : systems) {
        // match points into machines, which lives until the return.
        if (!runs_machine(system, match->obj.value)) continue;
        vin::hl::PropertySetView const properties{system.propSet};
        host_information answer;
        // Non-numeric text makes stoi throw std::invalid_argument, which info_if_owns_mac logs as
        // no answer.
        answer.num_sockets = std::stoi(properties["hardware.cpuInfo.numCpuPackages"].tree.data());
        answer.name = properties["name"].tree.data();
        answer.ident = *content.about.instanceUuid;
        return answer;
    }
    // A machine was found but no host lists it, so the whole search ends rather than asking other
    // hypervisors.
    throw host_lookup_error(
        "Could not find the host system for the VM that was already discoverred running within hypervisor "
        "\"" +
        name + "\" (Searched MAC address was " + mac + ")");
}

}  // namespace qo
