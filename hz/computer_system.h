/*
 * Declares five typed WMI classes: three Msvm_ classes and two Win32_ classes. Each pairs a set of
 * static AttrType constants, one per WMI property name, with plain fields that computer_system.cpp
 * fills in from_ws_xml_node. wmi_classname gives the class to ask for, and _identifying_predicate
 * gives the key of one instance. All derive from detail::connection_bound, which receives the
 * connection data in from_ws_xml_node. VirtualSystemSettingData alone offers get_associated, which
 * follows associations starting from itself.
 */
#pragma once

#include "hz/connection.h"
#include "hz/convert.h"
#include "hz/query.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Typed forms of the WMI classes that describe a Hyper-V server and its
// virtual machines. Each object keeps the connection it was read through.
namespace hz {

// Msvm_ComputerSystem
class ComputerSystem : public detail::connection_bound {
  public:
    // Being static inline, each constant has one shared definition across every file that includes
    // this header. Each constant holds the WMI property name, not the C++ field name.
    static inline detail::AttrType const Caption{"Caption"};
    static inline detail::AttrType const Description{"Description"};
    static inline detail::AttrType const ElementName{"ElementName"};
    static inline detail::AttrType const InstallDate{"InstallDate"};
    static inline detail::AttrType const OperationalStatus{"OperationalStatus"};
    static inline detail::AttrType const StatusDescriptions{"StatusDescriptions"};
    static inline detail::AttrType const Status{"Status"};
    static inline detail::AttrType const HealthState{"HealthState"};
    static inline detail::AttrType const EnabledState{"EnabledState"};
    static inline detail::AttrType const RequestedState{"RequestedState"};
    static inline detail::AttrType const EnabledDefault{"EnabledDefault"};
    // Holds "TimeOfLastStateChange", the property the time_of_last_status_change field is read
    // from, though the constant's name says Status.
    static inline detail::AttrType const TimeOfLastStatusChange{"TimeOfLastStateChange"};
    static inline detail::AttrType const CreationClassName{"CreationClassName"};
    static inline detail::AttrType const Name{"Name"};
    static inline detail::AttrType const Dedicated{"Dedicated"};
    static inline detail::AttrType const ResetCapability{"ResetCapability"};
    // The constant and its field keep the spelling Capabilites, while the string is the WMI
    // property name.
    static inline detail::AttrType const PowerManagementCapabilites{"PowerManagementCapabilities"};
    static inline detail::AttrType const OnTimeInMilliseconds{"OnTimeInMilliseconds"};
    static inline detail::AttrType const TimeOfLastConfigurationChange{"TimeOfLastConfigurationChange"};
    static inline detail::AttrType const ProcessID{"ProcessID"};
    static inline detail::AttrType const AssignedNumaNodeList{"AssignedNumaNodeList"};

    // Fields follow the order of the constants. They stay empty, zero or false until
    // from_ws_xml_node assigns them.
    std::string caption;
    std::string description;
    std::string element_name;
    // An optional, so it can hold no value. The plain time points below always hold one, which is
    // the clock's epoch when default-constructed.
    qvx::ex::optional<std::chrono::system_clock::time_point> install_date;
    std::vector<int> operational_status;
    std::vector<std::string> status_descriptions;
    std::string status;
    // Value-initialized to 0, so a default-constructed object holds no indeterminate integers.
    int health_state{};
    int enabled_state{};
    int requested_state{};
    int enabled_default{};
    std::chrono::system_clock::time_point time_of_last_status_change;
    std::string creation_class_name;
    std::string name;
    std::vector<int> dedicated;
    int reset_capability{};
    std::vector<int> power_management_capabilites;
    // Uptime, as an optional unsigned 64-bit count, so large millisecond totals fit.
    qvx::ex::optional<std::uint64_t> on_time_in_milliseconds;
    std::chrono::system_clock::time_point time_of_last_configuration_change;
    qvx::ex::optional<int> process_id;
    std::vector<int> assigned_numa_node_list;

    // Returns a string literal with static storage, so the pointer stays valid for the program's
    // lifetime.
    static char const* wmi_classname() { return "Msvm_ComputerSystem"; }
    // Builds an object from one WS-Management node and binds data to it.
    static ComputerSystem from_ws_xml_node(wsman::node item, detail::HyperVConnectionData& data);
    // Returns the object path key that names this one instance, built from name.
    std::string _identifying_predicate() const;
};

// Msvm_VirtualSystemSettingData
class VirtualSystemSettingData : public detail::connection_bound {
  public:
    static inline detail::AttrType const Caption{"Caption"};
    static inline detail::AttrType const Description{"Description"};
    static inline detail::AttrType const ElementName{"ElementName"};
    static inline detail::AttrType const InstanceID{"InstanceID"};
    static inline detail::AttrType const SystemName{"SystemName"};
    static inline detail::AttrType const SettingType{"SettingType"};
    static inline detail::AttrType const VirtualSystemType{"VirtualSystemType"};
    static inline detail::AttrType const AutoActivate{"AutoActivate"};
    static inline detail::AttrType const CreationTime{"CreationTime"};
    static inline detail::AttrType const Notes{"Notes"};
    static inline detail::AttrType const BIOSGUID{"BIOSGUID"};
    static inline detail::AttrType const BIOSSerialNumber{"BIOSSerialNumber"};
    static inline detail::AttrType const BaseBoardSerialNumber{"BaseBoardSerialNumber"};
    static inline detail::AttrType const ChassisSerialNumber{"ChassisSerialNumber"};
    static inline detail::AttrType const ChassisAssetTag{"ChassisAssetTag"};
    static inline detail::AttrType const BIOSNumLock{"BIOSNumLock"};
    static inline detail::AttrType const BootOrder{"BootOrder"};
    static inline detail::AttrType const Parent{"Parent"};
    static inline detail::AttrType const NumaNodeList{"NumaNodeList"};
    static inline detail::AttrType const NumaNodesAreRequired{"NumaNodesAreRequired"};

    // system_name, setting_type and parent are optionals, and the three bools default to false.
    std::string caption;
    std::string description;
    std::string element_name;
    std::string instance_id;
    qvx::ex::optional<std::string> system_name;
    qvx::ex::optional<int> setting_type;
    std::string virtual_system_type;
    bool auto_activate{};
    std::chrono::system_clock::time_point creation_time;
    std::string notes;
    std::string bios_guid;
    std::string bios_serial_number;
    std::string base_board_serial_number;
    std::string chassis_serial_number;
    std::string chassis_asset_tag;
    bool bios_num_lock{};
    std::vector<int> boot_order;
    qvx::ex::optional<std::string> parent;
    std::vector<int> numa_node_list;
    bool numa_nodes_are_required{};

    // The class name string used for Msvm_VirtualSystemSettingData.
    static char const* wmi_classname() { return "Msvm_VirtualSystemSettingData"; }
    static VirtualSystemSettingData from_ws_xml_node(wsman::node item, detail::HyperVConnectionData& data);
    std::string _identifying_predicate() const;

    // Forwards *this to detail::associators_of<R>; R names the type of the returned objects.
    template <typename R>
    std::vector<R> get_associated() const {
        return detail::associators_of<R>(*this);
    }
};

// Msvm_KvpExchangeComponent
class KvpExchangeComponent : public detail::connection_bound {
  public:
    // Statusdescriptions keeps its lower-case d, while the string it holds is StatusDescriptions.
    static inline detail::AttrType const Caption{"Caption"};
    static inline detail::AttrType const Description{"Description"};
    static inline detail::AttrType const ElementName{"ElementName"};
    static inline detail::AttrType const InstallDate{"InstallDate"};
    static inline detail::AttrType const Name{"Name"};
    static inline detail::AttrType const OperationalStatus{"OperationalStatus"};
    static inline detail::AttrType const Statusdescriptions{"StatusDescriptions"};
    static inline detail::AttrType const Status{"Status"};
    static inline detail::AttrType const HealthState{"HealthState"};
    static inline detail::AttrType const EnabledState{"EnabledState"};
    static inline detail::AttrType const OtherEnabledState{"OtherEnabledState"};
    static inline detail::AttrType const RequestedState{"RequestedState"};
    static inline detail::AttrType const EnabledDefault{"EnabledDefault"};
    static inline detail::AttrType const TimeOfLastStateChange{"TimeOfLastStateChange"};
    static inline detail::AttrType const SystemName{"SystemName"};
    static inline detail::AttrType const DeviceID{"DeviceID"};

    std::string caption;
    std::string description;
    std::string element_name;
    // A plain time point here, whereas ComputerSystem keeps install_date optional.
    std::chrono::system_clock::time_point install_date;
    std::string name;
    std::vector<int> operational_status;
    std::vector<std::string> statusdescriptions;
    std::string status;
    int health_state{};
    int enabled_state{};
    std::string other_enabled_state;
    int requested_state{};
    int enabled_default{};
    std::chrono::system_clock::time_point time_of_last_state_change;
    std::string system_name;
    // The value _identifying_predicate builds the key from.
    std::string device_id;

    // The class name string used for Msvm_KvpExchangeComponent.
    static char const* wmi_classname() { return "Msvm_KvpExchangeComponent"; }
    static KvpExchangeComponent from_ws_xml_node(wsman::node item, detail::HyperVConnectionData& data);
    std::string _identifying_predicate() const;
};

// Win32_ComputerSystem
class NativeComputerSystem : public detail::connection_bound {
  public:
    // Only the name and the two processor counts of Win32_ComputerSystem are modelled.
    static inline detail::AttrType const Name{"Name"};
    static inline detail::AttrType const NumberOfProcessors{"NumberOfProcessors"};
    static inline detail::AttrType const NumberOfLogicalProcessors{"NumberOfLogicalProcessors"};

    std::string name;
    // Both counts are value-initialized to 0.
    int number_of_processors{};
    int number_of_logical_processors{};

    static char const* wmi_classname() { return "Win32_ComputerSystem"; }
    static NativeComputerSystem from_ws_xml_node(wsman::node item, detail::HyperVConnectionData& data);
    std::string _identifying_predicate() const;
};

// Win32_ComputerSystemProduct
class ComputerSystemProduct : public detail::connection_bound {
  public:
    // Each of the eight constants maps to a string field below.
    static inline detail::AttrType const Caption{"Caption"};
    static inline detail::AttrType const Description{"Description"};
    static inline detail::AttrType const IdentifyingNumber{"IdentifyingNumber"};
    static inline detail::AttrType const Name{"Name"};
    static inline detail::AttrType const SKUNumber{"SKUNumber"};
    static inline detail::AttrType const UUID{"UUID"};
    static inline detail::AttrType const Vendor{"Vendor"};
    static inline detail::AttrType const Version{"Version"};

    // Every field is a string, and name is the one _identifying_predicate keys on.
    std::string caption;
    std::string description;
    std::string identifying_number;
    std::string name;
    std::string sku_number;
    std::string uuid;
    std::string vendor;
    std::string version;

    // The class name string used for Win32_ComputerSystemProduct.
    static char const* wmi_classname() { return "Win32_ComputerSystemProduct"; }
    static ComputerSystemProduct from_ws_xml_node(wsman::node item, detail::HyperVConnectionData& data);
    std::string _identifying_predicate() const;
};

}  // namespace hz
