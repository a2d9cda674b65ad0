/*
 * Defines eight WMI network-adapter classes as thin subclasses of two templates, ethernet_port and
 * ethernet_port_setting_data. Each template takes the subclass itself as D, so from_ws_xml_node
 * can build and return the concrete type. A subclass adds only wmi_classname. The property-name
 * constants, the typed fields, the parser and the key predicate all come from the template. The
 * parser fills the fields with the detail::convert_extract readers and then hands the object the
 * connection data it was read through. The setting-data template also lists associated objects
 * through associators_of.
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

// Typed forms of the WMI classes of network adapters: four port classes and
// four port setting-data classes, each family alike but for its class name.
namespace hz {
namespace detail {

// D must be default-constructible, since from_ws_xml_node starts from a value-initialized D x and
// fills its inherited fields.
template <typename D>
class ethernet_port : public detail::connection_bound {
  public:
    // Each constant carries the WMI property name spelled as in the XML, the same text
    // from_ws_xml_node passes to its readers. Renaming one side alone makes them disagree.
    static inline detail::AttrType const InstanceID{"InstanceID"};
    static inline detail::AttrType const Caption{"Caption"};
    static inline detail::AttrType const Description{"Description"};
    static inline detail::AttrType const ElementName{"ElementName"};
    static inline detail::AttrType const InstallDate{"InstallDate"};
    static inline detail::AttrType const Name{"Name"};
    static inline detail::AttrType const Status{"Status"};
    static inline detail::AttrType const OtherEnabledState{"OtherEnabledState"};
    static inline detail::AttrType const TimeOfLastStateChange{"TimeOfLastStateChange"};
    static inline detail::AttrType const SystemName{"SystemName"};
    static inline detail::AttrType const PowerManagementSupported{"PowerManagementSupported"};
    static inline detail::AttrType const DeviceID{"DeviceID"};
    static inline detail::AttrType const PowerManagementCapabilities{"PowerManagementCapabilities"};
    static inline detail::AttrType const Availability{"Availability"};
    static inline detail::AttrType const StatusInfo{"StatusInfo"};
    static inline detail::AttrType const LastErrorCode{"LastErrorCode"};
    static inline detail::AttrType const ErrorDescription{"ErrorDescription"};
    static inline detail::AttrType const ErrorCleared{"ErrorCleared"};
    static inline detail::AttrType const OtherIdentifyingInfo{"OtherIdentifyingInfo"};
    static inline detail::AttrType const PowerOnHours{"PowerOnHours"};
    static inline detail::AttrType const TotalPowerOnHours{"TotalPowerOnHours"};
    static inline detail::AttrType const IdentifyingDescriptions{"IdentifyingDescriptions"};
    static inline detail::AttrType const MaxQuiesceTime{"MaxQuiesceTime"};
    static inline detail::AttrType const OtherNetworkPortType{"OtherNetworkPortType"};
    static inline detail::AttrType const PortNumber{"PortNumber"};
    static inline detail::AttrType const OtherLinkTechnology{"OtherLinkTechnology"};
    static inline detail::AttrType const PermanentAddress{"PermanentAddress"};
    static inline detail::AttrType const NetworkAddresses{"NetworkAddresses"};
    static inline detail::AttrType const Capabilities{"Capabilities"};
    static inline detail::AttrType const CapabilityDescriptions{"CapabilityDescriptions"};
    static inline detail::AttrType const EnabledCapabilities{"EnabledCapabilities"};
    static inline detail::AttrType const OtherEnabledCapabilities{"OtherEnabledCapabilities"};
    static inline detail::AttrType const IsBound{"IsBound"};

    // Required string fields: reading throws std::logic_error when the element yields no text, so
    // an item lacking any of them never becomes an object.
    std::string instance_id;
    std::string caption;
    std::string description;
    std::string element_name;
    // Not the server's value. The reader ignores the element and stores the time of reading, so
    // two reads of one port give different install dates.
    std::chrono::system_clock::time_point install_date;
    std::string name;
    std::string status;
    std::string other_enabled_state;
    std::chrono::system_clock::time_point time_of_last_state_change;
    std::string system_name;
    // Bool fields become false when the element is missing or holds anything but exactly "true";
    // reading them never throws.
    bool power_management_supported{};
    std::string device_id;
    // One entry per element, and an element without text gives 0; for example, elements "4", ""
    // and "5" give {4, 0, 5}.
    std::vector<int> power_management_capabilities;
    // Int fields: a missing element throws, empty text gives 0, and non-numeric or out-of-range
    // text throws from std::stoi.
    int availability{};
    int status_info{};
    int last_error_code{};
    std::string error_description;
    bool error_cleared{};
    // String vectors: an element without text becomes an empty string, and no elements give an
    // empty vector rather than an error.
    std::vector<std::string> other_identifying_info;
    // Uint64 fields: negative text such as "-1" throws std::out_of_range instead of wrapping to a
    // huge count.
    std::uint64_t power_on_hours{};
    std::uint64_t total_power_on_hours{};
    std::vector<std::string> identifying_descriptions;
    std::uint64_t max_quiesce_time{};
    std::string other_network_port_type;
    int port_number{};
    std::string other_link_technology;
    std::string permanent_address;
    std::vector<std::string> network_addresses;
    std::vector<int> capabilities;
    std::vector<std::string> capability_descriptions;
    std::vector<int> enabled_capabilities;
    std::vector<std::string> other_enabled_capabilities;
    // Empty when IsBound is missing or marked nil; otherwise true only for the text "true".
    qvx::ex::optional<bool> is_bound;

    // Reads the properties from the last to the first, so that among several
    // bad ones the latest decides the error.
    static D from_ws_xml_node(wsman::node item, detail::HyperVConnectionData& data) {
        // If any reader below throws, the exception leaves this function and x is discarded, so
        // callers never see a half-filled port.
        D x;
        // The only optional read in this parser, so IsBound is the one port property whose nil
        // marking is kept apart from a value.
        x.is_bound = detail::convert_extract(detail::type_tag<qvx::ex::optional<bool>>{}, item, "IsBound");
        x.other_enabled_capabilities = detail::convert_extract(detail::type_tag<std::vector<std::string>>{},
                                                               item, "OtherEnabledCapabilities");
        x.enabled_capabilities =
            detail::convert_extract(detail::type_tag<std::vector<int>>{}, item, "EnabledCapabilities");
        x.capability_descriptions = detail::convert_extract(detail::type_tag<std::vector<std::string>>{},
                                                            item, "CapabilityDescriptions");
        x.capabilities = detail::convert_extract(detail::type_tag<std::vector<int>>{}, item, "Capabilities");
        x.network_addresses =
            detail::convert_extract(detail::type_tag<std::vector<std::string>>{}, item, "NetworkAddresses");
        x.permanent_address =
            detail::convert_extract(detail::type_tag<std::string>{}, item, "PermanentAddress");
        x.other_link_technology =
            detail::convert_extract(detail::type_tag<std::string>{}, item, "OtherLinkTechnology");
        // Read through std::stoi, so a port number beyond int range throws std::out_of_range
        // rather than being cut down.
        x.port_number = detail::convert_extract(detail::type_tag<int>{}, item, "PortNumber");
        x.other_network_port_type =
            detail::convert_extract(detail::type_tag<std::string>{}, item, "OtherNetworkPortType");
        x.max_quiesce_time =
            detail::convert_extract(detail::type_tag<std::uint64_t>{}, item, "MaxQuiesceTime");
        x.identifying_descriptions = detail::convert_extract(detail::type_tag<std::vector<std::string>>{},
                                                             item, "IdentifyingDescriptions");
        x.total_power_on_hours =
            detail::convert_extract(detail::type_tag<std::uint64_t>{}, item, "TotalPowerOnHours");
        x.power_on_hours = detail::convert_extract(detail::type_tag<std::uint64_t>{}, item, "PowerOnHours");
        x.other_identifying_info = detail::convert_extract(detail::type_tag<std::vector<std::string>>{}, item,
                                                           "OtherIdentifyingInfo");
        x.error_cleared = detail::convert_extract(detail::type_tag<bool>{}, item, "ErrorCleared");
        x.error_description =
            detail::convert_extract(detail::type_tag<std::string>{}, item, "ErrorDescription");
        x.last_error_code = detail::convert_extract(detail::type_tag<int>{}, item, "LastErrorCode");
        x.status_info = detail::convert_extract(detail::type_tag<int>{}, item, "StatusInfo");
        x.availability = detail::convert_extract(detail::type_tag<int>{}, item, "Availability");
        x.power_management_capabilities = detail::convert_extract(detail::type_tag<std::vector<int>>{}, item,
                                                                  "PowerManagementCapabilities");
        x.device_id = detail::convert_extract(detail::type_tag<std::string>{}, item, "DeviceID");
        x.power_management_supported =
            detail::convert_extract(detail::type_tag<bool>{}, item, "PowerManagementSupported");
        x.system_name = detail::convert_extract(detail::type_tag<std::string>{}, item, "SystemName");
        // The element's text is never looked at, so any content, even malformed, reads as the
        // current time.
        x.time_of_last_state_change = detail::convert_extract(
            detail::type_tag<std::chrono::system_clock::time_point>{}, item, "TimeOfLastStateChange");
        x.other_enabled_state =
            detail::convert_extract(detail::type_tag<std::string>{}, item, "OtherEnabledState");
        x.status = detail::convert_extract(detail::type_tag<std::string>{}, item, "Status");
        // If both Name and InstanceID are missing, Name is read first here and the exception says
        // "Missing WMI property Name".
        x.name = detail::convert_extract(detail::type_tag<std::string>{}, item, "Name");
        x.install_date = detail::convert_extract(detail::type_tag<std::chrono::system_clock::time_point>{},
                                                 item, "InstallDate");
        x.element_name = detail::convert_extract(detail::type_tag<std::string>{}, item, "ElementName");
        x.description = detail::convert_extract(detail::type_tag<std::string>{}, item, "Description");
        x.caption = detail::convert_extract(detail::type_tag<std::string>{}, item, "Caption");
        x.instance_id = detail::convert_extract(detail::type_tag<std::string>{}, item, "InstanceID");
        // Reached only after every read succeeded, so no partially read object is handed the
        // connection data.
        x._put_connection(data);
        return x;
    }

    // Builds the key from instance_id alone through the template "InstanceID={key}", so no other
    // field takes part. Two objects with equal instance_id give the same predicate.
    std::string _identifying_predicate() const {
        return detail::object_path_key("InstanceID={key}", instance_id);
    }
};

// Same shape for the setting-data classes, with D again naming the concrete class so the parser
// and get_associated can use it.
template <typename D>
class ethernet_port_setting_data : public detail::connection_bound {
  public:
    // Each constant equals the element name its reader looks up in from_ws_xml_node below.
    static inline detail::AttrType const InstanceID{"InstanceID"};
    static inline detail::AttrType const Caption{"Caption"};
    static inline detail::AttrType const Description{"Description"};
    static inline detail::AttrType const ElementName{"ElementName"};
    static inline detail::AttrType const ResourceType{"ResourceType"};
    static inline detail::AttrType const OtherResourceType{"OtherResourceType"};
    static inline detail::AttrType const ResourceSubType{"ResourceSubType"};
    static inline detail::AttrType const PoolID{"PoolID"};
    static inline detail::AttrType const ConsumerVisibility{"ConsumerVisibility"};
    static inline detail::AttrType const HostResource{"HostResource"};
    static inline detail::AttrType const AllocationUnits{"AllocationUnits"};
    static inline detail::AttrType const VirtualQuantity{"VirtualQuantity"};
    static inline detail::AttrType const Reservation{"Reservation"};
    static inline detail::AttrType const Limit{"Limit"};
    static inline detail::AttrType const Weight{"Weight"};
    static inline detail::AttrType const AutomaticAllocation{"AutomaticAllocation"};
    static inline detail::AttrType const AutomaticDeallocation{"AutomaticDeallocation"};
    static inline detail::AttrType const Parent{"Parent"};
    static inline detail::AttrType const Connection{"Connection"};
    static inline detail::AttrType const Address{"Address"};
    static inline detail::AttrType const MappingBehavior{"MappingBehavior"};
    static inline detail::AttrType const VirtualSystemIdentifiers{"VirtualSystemIdentifiers"};
    static inline detail::AttrType const StaticMacAddress{"StaticMacAddress"};

    std::string instance_id;
    std::string caption;
    std::string description;
    std::string element_name;
    int resource_type{};
    std::string other_resource_type;
    std::string resource_sub_type;
    std::string pool_id;
    int consumer_visibility{};
    // HostResource, Connection and VirtualSystemIdentifiers may each repeat, one entry per element
    // in document order.
    std::vector<std::string> host_resource;
    std::string allocation_units;
    // VirtualQuantity, Reservation and Limit reject negative text with std::out_of_range instead
    // of wrapping it.
    std::uint64_t virtual_quantity{};
    std::uint64_t reservation{};
    std::uint64_t limit{};
    int weight{};
    bool automatic_allocation{};
    bool automatic_deallocation{};
    std::string parent;
    std::vector<std::string> connection;
    std::string address;
    // Empty when MappingBehavior is missing or nil; a present value goes through std::stoi, with
    // empty text giving 0.
    qvx::ex::optional<int> mapping_behavior;
    std::vector<std::string> virtual_system_identifiers;
    bool static_mac_address{};

    // Reads the properties from the last to the first, so that among several
    // bad ones the latest decides the error.
    static D from_ws_xml_node(wsman::node item, detail::HyperVConnectionData& data) {
        // Starts from default values; any throw below discards x before it is handed the
        // connection data.
        D x;
        x.static_mac_address = detail::convert_extract(detail::type_tag<bool>{}, item, "StaticMacAddress");
        x.virtual_system_identifiers = detail::convert_extract(detail::type_tag<std::vector<std::string>>{},
                                                               item, "VirtualSystemIdentifiers");
        // The only optional read here, so MappingBehavior is the one setting property whose
        // absence is kept apart from 0.
        x.mapping_behavior =
            detail::convert_extract(detail::type_tag<qvx::ex::optional<int>>{}, item, "MappingBehavior");
        x.address = detail::convert_extract(detail::type_tag<std::string>{}, item, "Address");
        x.connection =
            detail::convert_extract(detail::type_tag<std::vector<std::string>>{}, item, "Connection");
        x.parent = detail::convert_extract(detail::type_tag<std::string>{}, item, "Parent");
        x.automatic_deallocation =
            detail::convert_extract(detail::type_tag<bool>{}, item, "AutomaticDeallocation");
        x.automatic_allocation =
            detail::convert_extract(detail::type_tag<bool>{}, item, "AutomaticAllocation");
        // Weight is required. A missing element throws, while empty text reads as 0 and cannot be
        // told from a real 0.
        x.weight = detail::convert_extract(detail::type_tag<int>{}, item, "Weight");
        x.limit = detail::convert_extract(detail::type_tag<std::uint64_t>{}, item, "Limit");
        x.reservation = detail::convert_extract(detail::type_tag<std::uint64_t>{}, item, "Reservation");
        x.virtual_quantity =
            detail::convert_extract(detail::type_tag<std::uint64_t>{}, item, "VirtualQuantity");
        x.allocation_units =
            detail::convert_extract(detail::type_tag<std::string>{}, item, "AllocationUnits");
        x.host_resource =
            detail::convert_extract(detail::type_tag<std::vector<std::string>>{}, item, "HostResource");
        x.consumer_visibility = detail::convert_extract(detail::type_tag<int>{}, item, "ConsumerVisibility");
        x.pool_id = detail::convert_extract(detail::type_tag<std::string>{}, item, "PoolID");
        x.resource_sub_type =
            detail::convert_extract(detail::type_tag<std::string>{}, item, "ResourceSubType");
        x.other_resource_type =
            detail::convert_extract(detail::type_tag<std::string>{}, item, "OtherResourceType");
        // ResourceType is required like Weight, so an item without it fails the whole parse.
        x.resource_type = detail::convert_extract(detail::type_tag<int>{}, item, "ResourceType");
        x.element_name = detail::convert_extract(detail::type_tag<std::string>{}, item, "ElementName");
        x.description = detail::convert_extract(detail::type_tag<std::string>{}, item, "Description");
        x.caption = detail::convert_extract(detail::type_tag<std::string>{}, item, "Caption");
        // Read last: with both Caption and InstanceID missing, Caption is reported because it was
        // read first.
        x.instance_id = detail::convert_extract(detail::type_tag<std::string>{}, item, "InstanceID");
        // Reached only when every property above converted.
        x._put_connection(data);
        return x;
    }

    // Same key form as the port classes, so a port and its setting data with equal InstanceID give
    // the same predicate text.
    std::string _identifying_predicate() const {
        return detail::object_path_key("InstanceID={key}", instance_id);
    }

    // R is the class of the objects to list. The cast to D hands associators_of the concrete
    // setting-data type rather than this template base.
    template <typename R>
    std::vector<R> get_associated() const {
        return associators_of<R>(static_cast<D const&>(*this));
    }
};

}  // namespace detail

// Each of the eight classes below adds only wmi_classname, which returns the WMI class name for
// this type. Every field and the parser come from the template.
class EmulatedEthernetPort : public detail::ethernet_port<EmulatedEthernetPort> {
  public:
    static char const* wmi_classname() { return "Msvm_EmulatedEthernetPort"; }
};

class ExternalEthernetPort : public detail::ethernet_port<ExternalEthernetPort> {
  public:
    static char const* wmi_classname() { return "Msvm_ExternalEthernetPort"; }
};

class InternalEthernetPort : public detail::ethernet_port<InternalEthernetPort> {
  public:
    static char const* wmi_classname() { return "Msvm_InternalEthernetPort"; }
};

class SyntheticEthernetPort : public detail::ethernet_port<SyntheticEthernetPort> {
  public:
    static char const* wmi_classname() { return "Msvm_SyntheticEthernetPort"; }
};

// The setting-data family follows the same shape, with the parser and get_associated from
// ethernet_port_setting_data.
class EmulatedEthernetPortSettingData
    : public detail::ethernet_port_setting_data<EmulatedEthernetPortSettingData> {
  public:
    static char const* wmi_classname() { return "Msvm_EmulatedEthernetPortSettingData"; }
};

class ExternalEthernetPortSettingData
    : public detail::ethernet_port_setting_data<ExternalEthernetPortSettingData> {
  public:
    static char const* wmi_classname() { return "Msvm_ExternalEthernetPortSettingData"; }
};

class InternalEthernetPortSettingData
    : public detail::ethernet_port_setting_data<InternalEthernetPortSettingData> {
  public:
    static char const* wmi_classname() { return "Msvm_InternalEthernetPortSettingData"; }
};

class SyntheticEthernetPortSettingData
    : public detail::ethernet_port_setting_data<SyntheticEthernetPortSettingData> {
  public:
    // The returned name is the only thing that sets this class apart from its three setting-data
    // siblings.
    static char const* wmi_classname() { return "Msvm_SyntheticEthernetPortSettingData"; }
};

}  // namespace hz
