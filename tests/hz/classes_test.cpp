/*
 * Checks the Hyper-V class wrappers in two ways: through Query against a fake host, and through
 * from_ws_xml_node on hand-built XML items. It covers the escaping in their identifying
 * predicates, the WMI names behind their property constants, how copies and moves share connection
 * data, and their WMI class names. item wraps a parsed document whose root element stands for one
 * returned instance. port_item fills such an element with every string and number property a port
 * reads, so each case can vary a single element.
 */
#include "hz/computer_system.h"
#include "hz/emulated_ethernet_port.h"
#include "hz/query.h"
#include "tests/hz/fake_host.h"

#include <gtest/gtest.h>

namespace {

using namespace hz;
using detail::NullPredicate;
using detail::Query;
using pred = detail::Predicate<detail::AttrType, std::string>;

// The node returned by node() points into doc, so it is valid only while the item lives;
// item(...).node() passed straight to from_ws_xml_node is fine because the temporary lasts to the
// end of the full expression.
struct item {
    explicit item(std::string const& properties)
        : doc(wsman::parse("<p:I xmlns:p='urn:p' xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance'>" +
                           properties + "</p:I>")) {}
    wsman::node node() const { return xmlDocGetRootElement(doc.get()); }
    wsman::document doc;
};

// instance_id comes first and extra comes next, so both win over the defaults appended below; for
// example, a PortNumber in extra beats the default 3. Passing "" as instance_id leaves out the key
// property entirely.
std::string port_item(std::string const& extra,
                      std::string const& instance_id = "<p:InstanceID>id</p:InstanceID>") {
    std::string s = instance_id + extra;  // first of a name wins
    for (char const* name :
         {"Caption", "Description", "ElementName", "Name", "Status", "OtherEnabledState", "SystemName",
          "DeviceID", "ErrorDescription", "OtherNetworkPortType", "OtherLinkTechnology", "PermanentAddress"})
        s += std::string("<p:") + name + ">" + name + "-v</p:" + name + ">";
    for (char const* name : {"Availability", "StatusInfo", "LastErrorCode", "PowerOnHours",
                             "TotalPowerOnHours", "MaxQuiesceTime", "PortNumber"})
        s += std::string("<p:") + name + ">3</p:" + name + ">";
    return s;
}

// Reads several classes from the fake host and expects one native system and product, three
// virtual machines, and a host whose optional values are nil.
TEST(ComputerSystemClasses, ReadFromTheHost) {
    fake_host host;
    auto const connection = host.connect();
    auto const systems = Query<NativeComputerSystem, NullPredicate>(connection, {}).exec();
    auto const products = Query<ComputerSystemProduct, NullPredicate>(connection, {}).exec();
    ASSERT_EQ(systems.size(), 1u);
    ASSERT_EQ(products.size(), 1u);
    EXPECT_EQ(systems[0].number_of_processors, 2);
    EXPECT_EQ(systems[0].number_of_logical_processors, 16);
    EXPECT_EQ(products[0].uuid + "/" + products[0].identifying_number,
              "4C4C4544-0042-3510-8052-B4C04F4E3032/B52RN02");

    auto const vms =
        Query<ComputerSystem, pred>(connection, ComputerSystem::Caption == std::string("Virtual Machine"))
            .exec();
    ASSERT_EQ(vms.size(), 3u);
    ASSERT_TRUE(vms[0].on_time_in_milliseconds.has_value());
    // 25 days is 25 × 86,400,000 = 2,160,000,000 ms, plus 123 ms; the value is too large for a
    // 32-bit signed int.
    EXPECT_EQ(vms[0].on_time_in_milliseconds.get(), 2160000123u);  // up for 25 days
    EXPECT_EQ(vms[0].process_id.get(), 4242);
    EXPECT_TRUE(vms[0].install_date.has_value());
    EXPECT_EQ(vms[0].operational_status, std::vector<int>{2});
    EXPECT_EQ(vms[0].health_state, 5);

    auto const hosts =
        Query<ComputerSystem, pred>(connection, ComputerSystem::Name == std::string("HV-01")).exec();
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_FALSE(hosts[0].on_time_in_milliseconds.has_value());  // nil
    EXPECT_FALSE(hosts[0].process_id.has_value());

    auto const vssd = Query<VirtualSystemSettingData, pred>(
                          connection, VirtualSystemSettingData::ElementName == std::string("vm-01"))
                          .exec();
    ASSERT_EQ(vssd.size(), 1u);
    EXPECT_FALSE(vssd[0].parent.has_value());
    EXPECT_EQ(vssd[0].setting_type.get(), 3);
    EXPECT_EQ(vssd[0].boot_order, (std::vector<int>{1, 2, 3, 0}));
}

// The item has processor counts but no Name or other key, so every class must refuse it with
// std::logic_error instead of producing an object with an empty key.
TEST(ComputerSystemClasses, MissingKeyPropertyFailsTheRead) {
    auto const data = std::make_shared<detail::HyperVConnectionData>();
    item const i(
        "<p:NumberOfProcessors>1</p:NumberOfProcessors><p:NumberOfLogicalProcessors>1</"
        "p:NumberOfLogicalProcessors>");
    EXPECT_THROW(NativeComputerSystem::from_ws_xml_node(i.node(), *data), std::logic_error);
    EXPECT_THROW(ComputerSystemProduct::from_ws_xml_node(i.node(), *data), std::logic_error);
    EXPECT_THROW(ComputerSystem::from_ws_xml_node(i.node(), *data), std::logic_error);
}

// Quotes and backslashes inside a key are escaped with a backslash, so a"b\c becomes a\"b\\c.
// ComputerSystem puts CreationClassName before Name. An unset InstanceID still yields
// InstanceID="".
TEST(ComputerSystemClasses, ObjectPathKeys) {
    ComputerSystem cs;
    cs.name = "a\"b\\c";
    EXPECT_EQ(cs._identifying_predicate(), "CreationClassName=\"Msvm_ComputerSystem\",Name=\"a\\\"b\\\\c\"");
    VirtualSystemSettingData vssd;
    vssd.instance_id = "Microsoft:X";
    EXPECT_EQ(vssd._identifying_predicate(), "InstanceID=\"Microsoft:X\"");
    KvpExchangeComponent kvp;
    kvp.device_id = "D";
    EXPECT_EQ(kvp._identifying_predicate(), "DeviceID=\"D\"");
    NativeComputerSystem native;
    native.name = "HV";
    EXPECT_EQ(native._identifying_predicate(), "Name=\"HV\"");
    SyntheticEthernetPortSettingData port;
    EXPECT_EQ(port._identifying_predicate(), "InstanceID=\"\"");
    port.instance_id = "Microsoft:G\\N\"";
    EXPECT_EQ(port._identifying_predicate(), "InstanceID=\"Microsoft:G\\\\N\\\"\"");
}

TEST(ComputerSystemClasses, ConstantsWithWmiNamesOfTheirOwn) {
    EXPECT_EQ(ComputerSystem::TimeOfLastStatusChange.name, "TimeOfLastStateChange");
    EXPECT_EQ(ComputerSystem::PowerManagementCapabilites.name, "PowerManagementCapabilities");
    EXPECT_EQ(KvpExchangeComponent::Statusdescriptions.name, "StatusDescriptions");
}

// After the copy and the move, use_count is 3: the local data, b and c. The moved-from a holds
// null.
TEST(ComputerSystemClasses, ConnectionReferenceIsSharedByCopiesAndLeftByMoves) {
    auto const data = std::make_shared<detail::HyperVConnectionData>();
    item const i(
        "<p:Name>HV</p:Name><p:NumberOfProcessors>1</p:NumberOfProcessors>"
        "<p:NumberOfLogicalProcessors>1</p:NumberOfLogicalProcessors>");
    NativeComputerSystem a = NativeComputerSystem::from_ws_xml_node(i.node(), *data);
    NativeComputerSystem b = a;
    EXPECT_EQ(b._condat, data);
    NativeComputerSystem c = std::move(a);
    EXPECT_EQ(a._condat, nullptr);
    EXPECT_EQ(c._condat, data);
    EXPECT_EQ(data.use_count(), 3);

    // A connection data object on the stack is not owned by any shared_ptr, so _put_connection
    // throws std::bad_weak_ptr and c keeps its old reference.
    detail::HyperVConnectionData unowned;
    EXPECT_THROW(c._put_connection(unowned), std::bad_weak_ptr);
    EXPECT_EQ(c._condat, data);
}

TEST(EthernetPortClasses, ClassNames) {
    std::pair<char const*, char const*> const rows[] = {
        {EmulatedEthernetPort::wmi_classname(), "Msvm_EmulatedEthernetPort"},
        {ExternalEthernetPort::wmi_classname(), "Msvm_ExternalEthernetPort"},
        {InternalEthernetPort::wmi_classname(), "Msvm_InternalEthernetPort"},
        {SyntheticEthernetPort::wmi_classname(), "Msvm_SyntheticEthernetPort"},
        {EmulatedEthernetPortSettingData::wmi_classname(), "Msvm_EmulatedEthernetPortSettingData"},
        {ExternalEthernetPortSettingData::wmi_classname(), "Msvm_ExternalEthernetPortSettingData"},
        {InternalEthernetPortSettingData::wmi_classname(), "Msvm_InternalEthernetPortSettingData"},
        {SyntheticEthernetPortSettingData::wmi_classname(), "Msvm_SyntheticEthernetPortSettingData"},
    };
    for (auto const& [got, want] : rows) EXPECT_STREQ(got, want);
}

// Duplicate InstanceIDs keep the first, a repeated NetworkAddresses becomes a list in order,
// "12abc" reads as 12, and an absent list property gives an empty vector.
TEST(EthernetPortClasses, PortPropertiesByType) {
    auto const data = std::make_shared<detail::HyperVConnectionData>();
    item const full(
        port_item("<p:NetworkAddresses>a</p:NetworkAddresses><p:NetworkAddresses>b</p:NetworkAddresses>"
                  "<p:NetworkAddresses>c</p:NetworkAddresses><p:PortNumber>12abc</p:PortNumber>"
                  "<p:Capabilities>4</p:Capabilities><p:IsBound>true</p:IsBound>",
                  "<p:InstanceID>first</p:InstanceID><p:InstanceID>second</p:InstanceID>"));
    auto const p = SyntheticEthernetPort::from_ws_xml_node(full.node(), *data);
    EXPECT_EQ(p.instance_id, "first");
    EXPECT_EQ(p.network_addresses, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(p.port_number, 12);
    EXPECT_EQ(p.capabilities, std::vector<int>{4});
    EXPECT_EQ(p.permanent_address, "PermanentAddress-v");
    EXPECT_EQ(p.max_quiesce_time, 3u);
    EXPECT_TRUE(p.identifying_descriptions.empty());
    EXPECT_EQ(p._condat, data);

    struct row {
        char const* element;
        bool engaged;
        bool value;
    };
    // Only the exact text "true" is true; "True", "1" and an empty element are present but false,
    // while nil or a missing element leaves the optional empty.
    row const bound[] = {
        {"<p:IsBound>true</p:IsBound>", true, true},   {"<p:IsBound>True</p:IsBound>", true, false},
        {"<p:IsBound>1</p:IsBound>", true, false},     {"<p:IsBound/>", true, false},
        {"<p:IsBound xsi:nil='true'/>", false, false}, {"", false, false}};
    for (auto const& r : bound) {
        auto const b =
            EmulatedEthernetPort::from_ws_xml_node(item(port_item(r.element)).node(), *data).is_bound;
        ASSERT_EQ(b.has_value(), r.engaged) << r.element;
        if (r.engaged) {
            EXPECT_EQ(b.get(), r.value) << r.element;
        }
    }

    // An empty PortNumber reads as 0, but non-numeric text throws std::invalid_argument.
    EXPECT_EQ(
        ExternalEthernetPort::from_ws_xml_node(item(port_item("<p:PortNumber/>")).node(), *data).port_number,
        0);
    EXPECT_THROW(InternalEthernetPort::from_ws_xml_node(
                     item(port_item("<p:PortNumber>abc</p:PortNumber>")).node(), *data),
                 std::invalid_argument);
    // With no InstanceID, the missing key throws std::logic_error.
    EXPECT_THROW(InternalEthernetPort::from_ws_xml_node(item(port_item("", "")).node(), *data),
                 std::logic_error);
    // Properties are read from the last to the first: the later bad one decides.
    EXPECT_THROW(InternalEthernetPort::from_ws_xml_node(
                     item(port_item("<p:PortNumber>abc</p:PortNumber>", "")).node(), *data),
                 std::invalid_argument);
}

// The query value is lower case while the stored address is upper case, and the read keeps the
// stored spelling.
TEST(EthernetPortClasses, SettingDataFromTheHost) {
    fake_host host;
    auto const ports =
        Query<SyntheticEthernetPortSettingData, pred>(
            host.connect(), SyntheticEthernetPortSettingData::Address == std::string("00155d000003"))
            .exec();
    ASSERT_EQ(ports.size(), 1u);  // the server compares without regard to case
    auto const& p = ports[0];
    EXPECT_EQ(p.address, "00155D000003");
    EXPECT_FALSE(p.mapping_behavior.has_value());
    EXPECT_EQ(p.resource_type, 10);
    EXPECT_EQ(p.virtual_quantity, 1u);
    EXPECT_TRUE(p.automatic_allocation);
    EXPECT_FALSE(p.static_mac_address);
    EXPECT_EQ(p.virtual_system_identifiers,
              std::vector<std::string>{"{5B9D3C1E-0000-4A6B-9C2D-000000000003}"});
}

}  // namespace
