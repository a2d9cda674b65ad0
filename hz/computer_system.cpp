/*
 * Builds the typed Hyper-V objects from WS-Management XML nodes and gives each one the key that
 * names its instance. Every from_ws_xml_node default-constructs the object, fills each field
 * through detail::convert_extract, and finally binds the connection data with _put_connection. The
 * type_tag argument picks the conversion for the field's C++ type, and the string names the WMI
 * property to read. Each _identifying_predicate passes one key field to detail::object_path_key
 * with a pattern that names the key property and marks the value's place with {key}.
 */
#include "hz/computer_system.h"

namespace hz {

// Reads the Msvm_ComputerSystem properties. InstallDate, OnTimeInMilliseconds and ProcessID are
// read as optionals, while the other scalars are read as plain values.
ComputerSystem ComputerSystem::from_ws_xml_node(wsman::node item, detail::HyperVConnectionData& data) {
    ComputerSystem x;
    x.caption = detail::convert_extract(detail::type_tag<std::string>{}, item, "Caption");
    x.description = detail::convert_extract(detail::type_tag<std::string>{}, item, "Description");
    x.element_name = detail::convert_extract(detail::type_tag<std::string>{}, item, "ElementName");
    x.install_date = detail::convert_extract(
        detail::type_tag<qvx::ex::optional<std::chrono::system_clock::time_point>>{}, item, "InstallDate");
    x.operational_status =
        detail::convert_extract(detail::type_tag<std::vector<int>>{}, item, "OperationalStatus");
    x.status_descriptions =
        detail::convert_extract(detail::type_tag<std::vector<std::string>>{}, item, "StatusDescriptions");
    x.status = detail::convert_extract(detail::type_tag<std::string>{}, item, "Status");
    x.health_state = detail::convert_extract(detail::type_tag<int>{}, item, "HealthState");
    x.enabled_state = detail::convert_extract(detail::type_tag<int>{}, item, "EnabledState");
    x.requested_state = detail::convert_extract(detail::type_tag<int>{}, item, "RequestedState");
    x.enabled_default = detail::convert_extract(detail::type_tag<int>{}, item, "EnabledDefault");
    // This field is filled from the TimeOfLastStateChange property, the same string the
    // TimeOfLastStatusChange constant holds in the header.
    x.time_of_last_status_change = detail::convert_extract(
        detail::type_tag<std::chrono::system_clock::time_point>{}, item, "TimeOfLastStateChange");
    x.creation_class_name =
        detail::convert_extract(detail::type_tag<std::string>{}, item, "CreationClassName");
    x.name = detail::convert_extract(detail::type_tag<std::string>{}, item, "Name");
    x.dedicated = detail::convert_extract(detail::type_tag<std::vector<int>>{}, item, "Dedicated");
    x.reset_capability = detail::convert_extract(detail::type_tag<int>{}, item, "ResetCapability");
    // The property is spelled PowerManagementCapabilities; only the field name differs.
    x.power_management_capabilites =
        detail::convert_extract(detail::type_tag<std::vector<int>>{}, item, "PowerManagementCapabilities");
    x.on_time_in_milliseconds = detail::convert_extract(detail::type_tag<qvx::ex::optional<std::uint64_t>>{},
                                                        item, "OnTimeInMilliseconds");
    x.time_of_last_configuration_change = detail::convert_extract(
        detail::type_tag<std::chrono::system_clock::time_point>{}, item, "TimeOfLastConfigurationChange");
    x.process_id = detail::convert_extract(detail::type_tag<qvx::ex::optional<int>>{}, item, "ProcessID");
    x.assigned_numa_node_list =
        detail::convert_extract(detail::type_tag<std::vector<int>>{}, item, "AssignedNumaNodeList");
    // Bound after all fields are converted, on the same object that is then returned by value.
    x._put_connection(data);
    return x;
}

std::string ComputerSystem::_identifying_predicate() const {
    // The class name is fixed in the pattern rather than taken from creation_class_name, so only
    // name varies between instances.
    return detail::object_path_key("CreationClassName=\"Msvm_ComputerSystem\",Name={key}", name);
}

// Same pattern for Msvm_VirtualSystemSettingData. SystemName, SettingType and Parent are read as
// optionals, while CreationTime is a plain time point.
VirtualSystemSettingData VirtualSystemSettingData::from_ws_xml_node(wsman::node item,
                                                                    detail::HyperVConnectionData& data) {
    VirtualSystemSettingData x;
    x.caption = detail::convert_extract(detail::type_tag<std::string>{}, item, "Caption");
    x.description = detail::convert_extract(detail::type_tag<std::string>{}, item, "Description");
    x.element_name = detail::convert_extract(detail::type_tag<std::string>{}, item, "ElementName");
    x.instance_id = detail::convert_extract(detail::type_tag<std::string>{}, item, "InstanceID");
    x.system_name =
        detail::convert_extract(detail::type_tag<qvx::ex::optional<std::string>>{}, item, "SystemName");
    x.setting_type = detail::convert_extract(detail::type_tag<qvx::ex::optional<int>>{}, item, "SettingType");
    x.virtual_system_type =
        detail::convert_extract(detail::type_tag<std::string>{}, item, "VirtualSystemType");
    // AutoActivate, BIOSNumLock and NumaNodesAreRequired convert to bool.
    x.auto_activate = detail::convert_extract(detail::type_tag<bool>{}, item, "AutoActivate");
    x.creation_time = detail::convert_extract(detail::type_tag<std::chrono::system_clock::time_point>{}, item,
                                              "CreationTime");
    x.notes = detail::convert_extract(detail::type_tag<std::string>{}, item, "Notes");
    x.bios_guid = detail::convert_extract(detail::type_tag<std::string>{}, item, "BIOSGUID");
    x.bios_serial_number = detail::convert_extract(detail::type_tag<std::string>{}, item, "BIOSSerialNumber");
    x.base_board_serial_number =
        detail::convert_extract(detail::type_tag<std::string>{}, item, "BaseBoardSerialNumber");
    x.chassis_serial_number =
        detail::convert_extract(detail::type_tag<std::string>{}, item, "ChassisSerialNumber");
    x.chassis_asset_tag = detail::convert_extract(detail::type_tag<std::string>{}, item, "ChassisAssetTag");
    x.bios_num_lock = detail::convert_extract(detail::type_tag<bool>{}, item, "BIOSNumLock");
    // BootOrder and NumaNodeList come back as integer lists, like the status lists of the other
    // classes.
    x.boot_order = detail::convert_extract(detail::type_tag<std::vector<int>>{}, item, "BootOrder");
    x.parent = detail::convert_extract(detail::type_tag<qvx::ex::optional<std::string>>{}, item, "Parent");
    x.numa_node_list = detail::convert_extract(detail::type_tag<std::vector<int>>{}, item, "NumaNodeList");
    x.numa_nodes_are_required =
        detail::convert_extract(detail::type_tag<bool>{}, item, "NumaNodesAreRequired");
    x._put_connection(data);
    return x;
}

std::string VirtualSystemSettingData::_identifying_predicate() const {
    // Keyed on InstanceID alone, so two settings objects with the same instance id give the same
    // predicate.
    return detail::object_path_key("InstanceID={key}", instance_id);
}

// Unlike ComputerSystem, InstallDate is read here as a plain time point, not an optional.
KvpExchangeComponent KvpExchangeComponent::from_ws_xml_node(wsman::node item,
                                                            detail::HyperVConnectionData& data) {
    KvpExchangeComponent x;
    x.caption = detail::convert_extract(detail::type_tag<std::string>{}, item, "Caption");
    x.description = detail::convert_extract(detail::type_tag<std::string>{}, item, "Description");
    x.element_name = detail::convert_extract(detail::type_tag<std::string>{}, item, "ElementName");
    x.install_date = detail::convert_extract(detail::type_tag<std::chrono::system_clock::time_point>{}, item,
                                             "InstallDate");
    x.name = detail::convert_extract(detail::type_tag<std::string>{}, item, "Name");
    x.operational_status =
        detail::convert_extract(detail::type_tag<std::vector<int>>{}, item, "OperationalStatus");
    // The field is named statusdescriptions while the property is StatusDescriptions.
    x.statusdescriptions =
        detail::convert_extract(detail::type_tag<std::vector<std::string>>{}, item, "StatusDescriptions");
    x.status = detail::convert_extract(detail::type_tag<std::string>{}, item, "Status");
    x.health_state = detail::convert_extract(detail::type_tag<int>{}, item, "HealthState");
    x.enabled_state = detail::convert_extract(detail::type_tag<int>{}, item, "EnabledState");
    // OtherEnabledState is read as a string beside the integer state fields.
    x.other_enabled_state =
        detail::convert_extract(detail::type_tag<std::string>{}, item, "OtherEnabledState");
    x.requested_state = detail::convert_extract(detail::type_tag<int>{}, item, "RequestedState");
    x.enabled_default = detail::convert_extract(detail::type_tag<int>{}, item, "EnabledDefault");
    x.time_of_last_state_change = detail::convert_extract(
        detail::type_tag<std::chrono::system_clock::time_point>{}, item, "TimeOfLastStateChange");
    x.system_name = detail::convert_extract(detail::type_tag<std::string>{}, item, "SystemName");
    x.device_id = detail::convert_extract(detail::type_tag<std::string>{}, item, "DeviceID");
    x._put_connection(data);
    return x;
}

std::string KvpExchangeComponent::_identifying_predicate() const {
    // Keyed on DeviceID alone.
    return detail::object_path_key("DeviceID={key}", device_id);
}

// Reads only three Win32_ComputerSystem properties, and the processor counts are plain ints.
NativeComputerSystem NativeComputerSystem::from_ws_xml_node(wsman::node item,
                                                            detail::HyperVConnectionData& data) {
    NativeComputerSystem x;
    x.name = detail::convert_extract(detail::type_tag<std::string>{}, item, "Name");
    x.number_of_processors = detail::convert_extract(detail::type_tag<int>{}, item, "NumberOfProcessors");
    x.number_of_logical_processors =
        detail::convert_extract(detail::type_tag<int>{}, item, "NumberOfLogicalProcessors");
    x._put_connection(data);
    return x;
}

std::string NativeComputerSystem::_identifying_predicate() const {
    // NativeComputerSystem and ComputerSystemProduct both key on Name with the same pattern, so
    // the predicate alone does not tell the two classes apart.
    return detail::object_path_key("Name={key}", name);
}

// All eight Win32_ComputerSystemProduct properties convert to strings, UUID included.
ComputerSystemProduct ComputerSystemProduct::from_ws_xml_node(wsman::node item,
                                                              detail::HyperVConnectionData& data) {
    ComputerSystemProduct x;
    x.caption = detail::convert_extract(detail::type_tag<std::string>{}, item, "Caption");
    x.description = detail::convert_extract(detail::type_tag<std::string>{}, item, "Description");
    x.identifying_number =
        detail::convert_extract(detail::type_tag<std::string>{}, item, "IdentifyingNumber");
    x.name = detail::convert_extract(detail::type_tag<std::string>{}, item, "Name");
    x.sku_number = detail::convert_extract(detail::type_tag<std::string>{}, item, "SKUNumber");
    x.uuid = detail::convert_extract(detail::type_tag<std::string>{}, item, "UUID");
    x.vendor = detail::convert_extract(detail::type_tag<std::string>{}, item, "Vendor");
    x.version = detail::convert_extract(detail::type_tag<std::string>{}, item, "Version");
    x._put_connection(data);
    return x;
}

std::string ComputerSystemProduct::_identifying_predicate() const {
    return detail::object_path_key("Name={key}", name);
}

}  // namespace hz
