#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// In-memory WMI instances of one Hyper-V host as the fake WS-Management
// server serves them.
namespace wsfake {

struct property {
    std::string name;
    std::vector<std::string> values;  // one element per value; several for an array
    bool nil = false;                 // written as xsi:nil="true"
    bool datetime = false;            // value wrapped in cim:Datetime
};

struct instance {
    std::string class_name;
    std::vector<property> properties;

    property const* find(std::string const& name) const;
    instance& set(std::string name, std::string value);
    instance& set_list(std::string name, std::vector<std::string> values);
    instance& set_nil(std::string name);
    instance& set_datetime(std::string name, std::string value);
    instance& remove(std::string const& name);
};

struct host_model {
    std::vector<instance> instances;
    std::vector<std::pair<std::size_t, std::size_t>> associations;  // both directions

    std::size_t add(instance i);
    void associate(std::size_t a, std::size_t b);
    std::vector<std::size_t> associated(std::size_t i) const;
};

struct vm_spec {
    std::string name;
    std::string guid;
    std::vector<std::string> macs;  // 12 hex digits, no separators
};

struct host_spec {
    std::string name = "HV-01";
    int processors = 2;
    int logical_processors = 16;
    std::string uuid = "4C4C4544-0042-3510-8052-B4C04F4E3032";
    std::string identifying_number = "B52RN02";
    std::vector<vm_spec> vms;
};

// A host with the given number of VMs, each with one synthetic adapter whose
// MAC address is 00155D0000 followed by the VM's number in two hex digits.
host_spec default_host(int vm_count);

// Win32_ComputerSystem, Win32_ComputerSystemProduct, the host's and each VM's
// Msvm_ComputerSystem, each VM's Msvm_VirtualSystemSettingData and its
// Msvm_SyntheticEthernetPortSettingData, with their associations.
host_model make_host(host_spec const& spec);

}  // namespace wsfake
