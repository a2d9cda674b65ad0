// Reading network cards out of a virtual machine's device list, the way the
// MAC-address lookup does: every "VirtualDevice" element read as a card.
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <gtest/gtest.h>

#include "vin/types/Description.h"
#include "vin/types/SharesInfo.h"
#include "vin/types/SharesLevel.h"
#include "vin/types/VirtualDeviceBackingInfo.h"
#include "vin/types/VirtualDeviceConnectInfo.h"
#include "vin/types/VirtualEthernetCard.h"
#include "vin/types/VirtualEthernetCardResourceAllocation.h"
#include "wiz/connection.h"
#include "wiz/get.h"

namespace {

using boost::property_tree::ptree;

// Reads the text with Boost's XML parser, which throws on malformed input, and returns the tree as
// wiz::strip_namespaces gives it back; the lookups in these tests use bare names such as val and
// VirtualDevice.
ptree parse(std::string const& xml) {
    std::istringstream in(xml);
    ptree tree;
    boost::property_tree::read_xml(in, tree);
    return wiz::strip_namespaces(tree);
}

// A device property value as an endpoint sends it: a card of a subtype with
// subtype members in its backing and slot, and a disk that is no card.
std::string const device_list =
    R"(<val xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xsi:type="ArrayOfVirtualDevice">
<VirtualDevice xsi:type="VirtualDisk"><key>2000</key><deviceInfo><label>Hard disk 1</label><summary>4,096 KB</summary></deviceInfo>
  <backing xsi:type="VirtualDiskFlatVer2BackingInfo"><fileName>[ds] vm/disk.vmdk</fileName></backing>
  <controllerKey>1000</controllerKey><unitNumber>0</unitNumber><capacityInKB>4096</capacityInKB></VirtualDevice>
<VirtualDevice xsi:type="VirtualVmxnet3"><key>4000</key><deviceInfo><label>Network adapter 1</label><summary>VM Network</summary></deviceInfo>
  <backing xsi:type="VirtualEthernetCardNetworkBackingInfo"><deviceName>VM Network</deviceName></backing>
  <connectable><migrateConnect>unset</migrateConnect><startConnected>true</startConnected><allowGuestControl>true</allowGuestControl><connected>false</connected><status>untried</status></connectable>
  <slotInfo xsi:type="VirtualDevicePciBusSlotInfo"><pciSlotNumber>192</pciSlotNumber></slotInfo>
  <controllerKey>100</controllerKey><unitNumber>7</unitNumber><addressType>generated</addressType>
  <macAddress>00:0C:29:36:63:62</macAddress><wakeOnLanEnabled>true</wakeOnLanEnabled>
  <resourceAllocation><reservation>0</reservation><share><shares>50</shares><level>normal</level></share><limit>-1</limit></resourceAllocation>
  <uptCompatibilityEnabled>true</uptCompatibilityEnabled></VirtualDevice>
<other>ignored</other>
</val>)";

// Mirrors the lookup's loop: every VirtualDevice child becomes a VirtualEthernetCard, the disk
// included, while the <other> element and the attribute node of val are passed over by the name
// test. Members a device lacks stay empty instead of failing the read, so a plain device yields a
// card with no card fields set.
TEST(VirtualEthernetCard, ReadsEveryDeviceOfAListAsACard) {
    ptree const val = parse(device_list).get_child("val");
    std::vector<vin::VirtualEthernetCard> cards;
    for (auto const& child : val) {
        if (child.first == "VirtualDevice")
            cards.push_back(wiz::from_ptree<vin::VirtualEthernetCard>(child.second));
    }
    ASSERT_EQ(cards.size(), 2u);

    // The disk carries none of the card members, so macAddress, resourceAllocation and connectable
    // are all empty; only its key and the base device members are filled.
    auto const& disk = cards[0];
    EXPECT_EQ(disk.key, 2000);
    EXPECT_FALSE(disk.macAddress);
    EXPECT_FALSE(disk.resourceAllocation);
    EXPECT_FALSE(disk.connectable);
    // Its backing names a disk subtype in xsi:type, yet get_typename reports the base backing
    // type.
    ASSERT_TRUE(disk.backing);
    EXPECT_STREQ((**disk.backing).get_typename(), "VirtualDeviceBackingInfo");  // read as the declared type

    auto const& nic = cards[1];
    EXPECT_EQ(nic.key, 4000);
    ASSERT_TRUE(nic.macAddress);
    EXPECT_EQ(*nic.macAddress, "00:0C:29:36:63:62");  // as sent: not normalised here
    ASSERT_TRUE(nic.deviceInfo);
    EXPECT_EQ((**nic.deviceInfo).label, "Network adapter 1");
    // connectable is filled because the element carries every member the reader requires,
    // allowGuestControl among them; migrateConnect is present in the input but not checked here.
    ASSERT_TRUE(nic.connectable);
    EXPECT_TRUE(nic.connectable->startConnected);
    EXPECT_FALSE(nic.connectable->connected);
    ASSERT_TRUE(nic.connectable->status);
    EXPECT_EQ(*nic.connectable->status, "untried");
    ASSERT_TRUE(nic.slotInfo);
    ASSERT_TRUE(nic.controllerKey && nic.unitNumber);
    EXPECT_EQ(*nic.controllerKey, 100);
    EXPECT_EQ(*nic.unitNumber, 7);
    ASSERT_TRUE(nic.wakeOnLanEnabled && nic.uptCompatibilityEnabled);
    EXPECT_TRUE(*nic.wakeOnLanEnabled);
    // reservation and limit are optional and dereferenced, while share is a plain member that must
    // be present; the limit of -1 is read as a signed value.
    ASSERT_TRUE(nic.resourceAllocation);
    EXPECT_EQ(*nic.resourceAllocation->reservation, 0);
    EXPECT_EQ(*nic.resourceAllocation->limit, -1);
    EXPECT_EQ(nic.resourceAllocation->share.shares, 50);
    EXPECT_EQ(nic.resourceAllocation->share.level, vin::SharesLevel::normal);
    // externalId never appears in the input, so it stays empty.
    EXPECT_FALSE(nic.externalId);
}

// Each case leaves out one member the reader requires or gives a value it cannot convert; the
// member named in the message shows which check fires first, as in the connectable case, where
// allowGuestControl is reported although connected is missing too.
TEST(VirtualEthernetCard, MalformedDevicesFailTheRead) {
    struct bad {
        std::string xml;
        std::string error;  // the start of what()
    };
    // The key cases show both failures of the number reader, 'x12' with no leading digit and
    // '99999999999' too large for an int, each reporting 'stoi'. The level cases show SharesLevel
    // names are matched exactly, with no case folding and no trimming.
    bad const cases[] = {
        {"<d><macAddress>00:50:56:00:00:01</macAddress></d>", "No such node (key)"},
        {"<d><key>x12</key></d>", "stoi"},
        {"<d><key>99999999999</key></d>", "stoi"},
        {"<d><key>1</key><deviceInfo><label>l</label></deviceInfo></d>", "No such node (summary)"},
        {"<d><key>1</key><connectable><startConnected>true</startConnected></connectable></d>",
         "No such node (allowGuestControl)"},
        {"<d><key>1</key><resourceAllocation><limit>1</limit></resourceAllocation></d>",
         "No such node (share)"},
        {"<d><key>1</key><resourceAllocation><share><shares>1</shares><level>Normal</level></share>"
         "</resourceAllocation></d>",
         "String \"Normal\" is not a valid value for type SharesLevel"},
        {"<d><key>1</key><resourceAllocation><share><shares>1</shares><level> normal</level></share>"
         "</resourceAllocation></d>",
         "String \" normal\" is not a valid value for type SharesLevel"},
    };
    for (auto const& c : cases) {
        ptree const tree = parse(c.xml).get_child("d");
        try {
            wiz::from_ptree<vin::VirtualEthernetCard>(tree);
            ADD_FAILURE() << "accepted " << c.xml;
        } catch (std::exception const& e) {
            // The whole what() text must equal the listed string, and std::exception is caught so
            // that tree, number and enum errors all land here.
            EXPECT_EQ(std::string(e.what()), c.error) << c.xml;
        }
    }
    // The number reader stops at the first non-digit, as the endpoint's own readers do.
    EXPECT_EQ(wiz::from_ptree<vin::VirtualEthernetCard>(parse("<d><key>12x</key></d>").get_child("d")).key,
              12);
}

// A card held through poly_ptr<VirtualDevice> keeps its own type across a copy, and emit_sub
// writes that type as the element's xsi:type, with a nested poly_ptr member such as deviceInfo
// carrying its own. Members left unset on the card produce no element.
TEST(VirtualEthernetCard, CardInADeviceSlotIsWrittenWithItsOwnTypeAndCopiedWhole) {
    vin::VirtualEthernetCard card;
    card.key = 4000;
    card.macAddress = std::string("00:50:56:aa:bb:cc");
    vin::Description info;
    info.label = "Network adapter 1";
    info.summary = "VM Network";
    card.deviceInfo = qvx::mem::poly_ptr<vin::Description>(info);

    qvx::mem::poly_ptr<vin::VirtualDevice> const held(card);
    // Copying from held rather than from card checks that a copy of the pointer keeps the dynamic
    // type, not only the first construction.
    qvx::mem::poly_ptr<vin::VirtualDevice> const copy(held);
    EXPECT_STREQ(copy->get_typename(), "VirtualEthernetCard");

    ptree list;
    wiz::detail::emit_sub(list, "VirtualDevice", copy);
    ptree const& device = list.get_child("VirtualDevice");
    EXPECT_EQ(device.get<std::string>("<xmlattr>.xsi:type"), "VirtualEthernetCard");
    EXPECT_EQ(device.get<std::string>("deviceInfo.<xmlattr>.xsi:type"), "Description");
    EXPECT_EQ(device.get<std::string>("macAddress"), "00:50:56:aa:bb:cc");
    std::vector<std::string> order;
    // The <xmlattr> node holds the xsi:type attribute, not a member, so it is left out of the
    // order check.
    for (auto const& child : device)
        if (child.first != "<xmlattr>") order.push_back(child.first);
    EXPECT_EQ(order, (std::vector<std::string>{"key", "deviceInfo", "macAddress"}));

    // Read back through the declared type, only the device part survives.
    qvx::mem::poly_ptr<vin::VirtualDevice> back;
    // The xsi:type written at emit time does not choose the type on this read: the result reports
    // VirtualDevice, with key still 4000.
    wiz::get(back, device, nullptr);
    EXPECT_STREQ(back->get_typename(), "VirtualDevice");
    EXPECT_EQ(back->key, 4000);
}

}  // namespace
