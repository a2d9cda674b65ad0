/*
 * Builds the in-memory WMI instances that the fake server enumerates. An instance holds an ordered
 * list of named properties, and a host_model stores instances in a vector addressed by index, plus
 * index pairs for associations. make_host fills a model from a host_spec. The setters chain and
 * replace any earlier property of the same name, so each name occurs at most once per instance.
 * Associations refer to instances only by the index that add returns, so instances must not be
 * removed or reordered once they are associated.
 */
#include "tests/fakes/wsman/model.h"

#include <algorithm>
#include <cstdio>

namespace wsfake {

// Linear scan that returns the first property of that name, or null when there is none; evaluate
// treats null as no match.
property const* instance::find(std::string const& name) const {
    for (auto const& p : properties) {
        if (p.name == name) return &p;
    }
    return nullptr;
}

// A scalar is stored as a one-element list, so write_item emits exactly one element for it.
instance& instance::set(std::string name, std::string value) {
    return set_list(std::move(name), {std::move(value)});
}

instance& instance::set_list(std::string name, std::vector<std::string> values) {
    // Removing first keeps names unique, and it means that setting an existing name again moves
    // that property to the end; properties are written in list order.
    remove(name);
    properties.push_back(property{std::move(name), std::move(values), false, false});
    return *this;
}

// A nil property keeps no values; write_item checks the nil flag before it looks at values.
instance& instance::set_nil(std::string name) {
    remove(name);
    properties.push_back(property{std::move(name), {}, true, false});
    return *this;
}

instance& instance::set_datetime(std::string name, std::string value) {
    remove(name);
    properties.push_back(property{std::move(name), {std::move(value)}, false, true});
    return *this;
}

// Erases every property with this name; a name that is not present leaves the list unchanged.
instance& instance::remove(std::string const& name) {
    properties.erase(std::remove_if(properties.begin(), properties.end(),
                                    [&](property const& p) { return p.name == name; }),
                     properties.end());
    return *this;
}

// The returned index is the new instance's position in instances, for example 0 for the first add.
std::size_t host_model::add(instance i) {
    instances.push_back(std::move(i));
    return instances.size() - 1;
}

void host_model::associate(std::size_t a, std::size_t b) { associations.emplace_back(a, b); }

// Checks both ends of each pair, so associate(2, 3) makes 3 appear for 2 and 2 appear for 3;
// results follow insertion order.
std::vector<std::size_t> host_model::associated(std::size_t i) const {
    std::vector<std::size_t> result;
    for (auto const& [a, b] : associations) {
        if (a == i) result.push_back(b);
        if (b == i) result.push_back(a);
    }
    return result;
}

// For vm_count 12, the twelfth VM is named vm-12, its GUID ends in 00000000000C and its MAC is
// 00155D00000C. A count of zero or less yields no VMs.
host_spec default_host(int vm_count) {
    host_spec spec;
    for (int i = 1; i <= vm_count; ++i) {
        char guid[40], mac[16], name[16];
        std::snprintf(guid, sizeof guid, "5B9D3C1E-0000-4A6B-9C2D-%012X", i);
        // The mask keeps the MAC at twelve hex digits: VM 256 wraps to 00.
        std::snprintf(mac, sizeof mac, "00155D0000%02X", i & 0xFF);
        std::snprintf(name, sizeof name, "vm-%02d", i);
        spec.vms.push_back(vm_spec{name, guid, {mac}});
    }
    return spec;
}

namespace {

// Shared builder for the host's and the VMs' Msvm_ComputerSystem; callers differ only in Name,
// ElementName and caption, plus whatever properties they add afterwards.
instance computer_system(std::string const& name, std::string const& element_name,
                         std::string const& caption) {
    instance cs{"Msvm_ComputerSystem", {}};
    // Description follows the caption: exactly "Virtual Machine" gives the VM text, and anything
    // else gives the hosting text.
    cs.set("Caption", caption)
        .set("Description",
             caption == "Virtual Machine" ? "Microsoft Virtual Machine" : "Microsoft Hosting Computer System")
        .set("ElementName", element_name)
        .set_datetime("InstallDate", "2021-03-04T10:11:12.000000Z")
        .set_list("OperationalStatus", {"2"})
        .set_list("StatusDescriptions", {"Operating normally"})
        .set("Status", "OK")
        .set("HealthState", "5")
        .set("EnabledState", "2")
        .set("RequestedState", "12")
        .set("EnabledDefault", "2")
        .set_datetime("TimeOfLastStateChange", "2024-05-06T07:08:09.000000Z")
        .set("CreationClassName", "Msvm_ComputerSystem")
        .set("Name", name)
        .set_list("Dedicated", {"0"})
        .set("ResetCapability", "1")
        .set_list("PowerManagementCapabilities", {})
        .set_datetime("TimeOfLastConfigurationChange", "2024-05-06T07:08:09.000000Z")
        .set_list("AssignedNumaNodeList", {"0"});
    return cs;
}

}  // namespace

// Instances are added in a fixed order. With one VM the indexes are 0 Win32_ComputerSystem, 1
// product, 2 host system, 3 VM system, 4 its settings and 5 its port, linked as (2,3), (4,3) and
// (5,4).
host_model make_host(host_spec const& spec) {
    host_model m;
    instance win_cs{"Win32_ComputerSystem", {}};
    win_cs.set("Name", spec.name)
        .set("NumberOfProcessors", std::to_string(spec.processors))
        .set("NumberOfLogicalProcessors", std::to_string(spec.logical_processors))
        .set("Manufacturer", "Quill Systems")
        .set("Model", "Rackline 740");
    m.add(win_cs);

    instance product{"Win32_ComputerSystemProduct", {}};
    product.set("Caption", "Computer System Product")
        .set("Description", "Computer System Product")
        .set("IdentifyingNumber", spec.identifying_number)
        .set("Name", "Rackline 740")
        .set("SKUNumber", "")
        .set("UUID", spec.uuid)
        .set("Vendor", "Quill Systems")
        .set("Version", "1.0");
    m.add(product);

    instance host_cs = computer_system(spec.name, spec.name, "Hosting Computer System");
    // The host's uptime and process id are nil, whereas each VM gets values for both.
    host_cs.set_nil("OnTimeInMilliseconds").set_nil("ProcessID");
    std::size_t const host_index = m.add(host_cs);

    for (auto const& vm : spec.vms) {
        instance cs = computer_system(vm.guid, vm.name, "Virtual Machine");
        // Up for more than 24 days: beyond a 32-bit value.
        cs.set("OnTimeInMilliseconds", "2160000123").set("ProcessID", "4242");
        std::size_t const cs_index = m.add(cs);
        // The host-to-VM link lets an associators query from the host system reach every VM.
        m.associate(host_index, cs_index);

        instance vssd{"Msvm_VirtualSystemSettingData", {}};
        vssd.set("Caption", "Virtual Machine Settings")
            .set("Description", "Active settings for the virtual machine.")
            .set("ElementName", vm.name)
            .set("InstanceID", "Microsoft:" + vm.guid)
            .set("SystemName", vm.guid)
            .set("SettingType", "3")
            .set("VirtualSystemType", "Microsoft:Hyper-V:System:Realized")
            .set("AutoActivate", "false")
            .set_datetime("CreationTime", "2021-03-04T10:11:12.000000Z")
            .set("Notes", "")
            .set("BIOSGUID", "{" + vm.guid + "}")
            .set("BIOSSerialNumber", "1234-5678-9012")
            .set("BaseBoardSerialNumber", "1234-5678-9012")
            .set("ChassisSerialNumber", "1234-5678-9012")
            .set("ChassisAssetTag", "1234-5678-9012")
            .set("BIOSNumLock", "false")
            .set_list("BootOrder", {"1", "2", "3", "0"})
            .set_nil("Parent")
            .set_list("NumaNodeList", {"0"})
            .set("NumaNodesAreRequired", "false");
        std::size_t const vssd_index = m.add(vssd);
        // Settings link to the VM system, not to the host, so a VM's settings are two hops away
        // from the host.
        m.associate(vssd_index, cs_index);

        for (std::size_t n = 0; n < vm.macs.size(); ++n) {
            // The adapter's InstanceID nests under the VM's GUID and ends with the adapter's
            // position, so the first MAC's ID ends in 0.
            std::string const nic =
                "Microsoft:" + vm.guid + "\\C3F5A2B1-0000-4E1D-8A7B-00000000000" + std::to_string(n);
            instance port{"Msvm_SyntheticEthernetPortSettingData", {}};
            port.set("InstanceID", nic)
                .set("Caption", "Virtual Ethernet Port")
                .set("Description", "Microsoft Virtual Ethernet Port Setting Data")
                .set("ElementName", "Network Adapter")
                .set("ResourceType", "10")
                .set("OtherResourceType", "")
                .set("ResourceSubType", "Microsoft:Hyper-V:Synthetic Ethernet Port")
                .set("PoolID", "")
                .set("ConsumerVisibility", "3")
                .set_list("HostResource", {})
                .set("AllocationUnits", "count")
                .set("VirtualQuantity", "1")
                .set("Reservation", "1")
                .set("Limit", "1")
                .set("Weight", "0")
                .set("AutomaticAllocation", "true")
                .set("AutomaticDeallocation", "true")
                .set("Parent", "")
                .set_list("Connection", {})
                .set("Address", vm.macs[n])
                .set_nil("MappingBehavior")
                .set_list("VirtualSystemIdentifiers", {"{" + vm.guid + "}"})
                .set("StaticMacAddress", "false");
            std::size_t const port_index = m.add(port);
            // Ports link to the settings data, so they are reached from the settings rather than
            // from the system.
            m.associate(port_index, vssd_index);
        }
    }
    return m;
}

}  // namespace wsfake
