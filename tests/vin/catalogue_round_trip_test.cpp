/*
 * Checks that catalogue classes written with vin::to_ptree can be read back with wiz::from_ptree
 * after passing through XML text. Each Row fills one object, writes it, renders the tree as a line
 * of XML, parses that the way replies are parsed, reads it into a new object and writes that
 * again. Both writings are compared with expected text, limited to chosen members when a class has
 * many. Where nothing should change, the two complete writings are compared too. Each row
 * exercises one kind of member: numbers at their limits, polymorphic lists and pointers, byte
 * data, enumerations, renamed members, containers and dateTime.
 */
#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <gtest/gtest.h>

#include "vin/to_ptree.h"
#include "vin/types/ArrayOfBoolean.h"
#include "vin/types/ArrayOfLong.h"
#include "vin/types/ArrayOfTaskInfoState.h"
#include "vin/types/CurrentTimeResponse.h"
#include "vin/types/CustomFieldStringValue.h"
#include "vin/types/CustomFieldValue.h"
#include "vin/types/Description.h"
#include "vin/types/DynamicArray.h"
#include "vin/types/Extension.h"
#include "vin/types/GuestRegValueMultiStringSpec.h"
#include "vin/types/HostConfigInfo.h"
#include "vin/types/HostPciDevice.h"
#include "vin/types/HostVirtualSwitchBondBridge.h"
#include "vin/types/HostVirtualSwitchBridge.h"
#include "vin/types/HostVirtualSwitchSpec.h"
#include "vin/types/ManagedObjectReference.h"
#include "vin/types/MetricAlarmExpression.h"
#include "vin/types/MetricAlarmOperator.h"
#include "vin/types/OvfConsumerFault.h"
#include "vin/types/StorageMigrationAction.h"
#include "vin/types/TaskInfoState.h"
#include "vin/types/VirtualDiskSparseVer1BackingInfo.h"
#include "vin/types/VirtualMachineSummary.h"
#include "wiz/connection.h"

namespace {

using boost::property_tree::ptree;

// The element's children as one line of XML; with `only`, just the children of those names.
std::string xml(ptree const& tree, std::vector<std::string> const& only = {}) {
    // Only direct children are filtered; a child that is kept keeps its whole subtree.
    ptree shown;
    for (auto const& child : tree)
        if (only.empty() || std::find(only.begin(), only.end(), child.first) != only.end())
            shown.push_back(child);
    ptree doc;
    // Wrapping in <h> gives write_xml a single root, so several sibling children can be written.
    doc.add_child("h", shown);
    std::ostringstream out;
    boost::property_tree::write_xml(out, doc,
                                    boost::property_tree::xml_writer_make_settings<std::string>(' ', 0));
    std::string text = out.str();
    // With an indent count of 0 the elements come out on one line, so skipping past the first
    // newline drops only the XML declaration.
    text = text.substr(text.find('\n') + 1);
    // An element with no children comes out as <h/>; otherwise the 3 characters of <h> and the 4
    // of </h> are cut, so "<h><a>1</a></h>" gives "<a>1</a>".
    return text.rfind("<h/>", 0) == 0 ? "" : text.substr(3, text.size() - 7);  // without <h> and </h>
}

// Written text read back the way replies are: parsed and stripped of namespace prefixes.
ptree wire(std::string const& inner) {
    std::istringstream in("<h>" + inner + "</h>");
    ptree doc;
    boost::property_tree::read_xml(in, doc);
    // The <h> wrapper replaces the one xml() removed, so the text becomes a tree again whose
    // children are the written members.
    return wiz::strip_namespaces(doc).get_child("h");
}

vin::ManagedObjectReference ref(char const* type, char const* value) {
    vin::ManagedObjectReference r;
    r.type = type;
    r.value = value;
    return r;
}

wiz::date_time at_ms(long long ms) {
    // Builds a wiz::date_time from a millisecond count converted to its own duration type; the
    // rows expect the last three digits, 789, as the fraction of the written second.
    return wiz::date_time(
        std::chrono::duration_cast<wiz::date_time::duration>(std::chrono::milliseconds(ms)));
}

struct Row {
    char const* kind;
    // The filled object written, and its copy read back and written again.
    std::function<std::pair<ptree, ptree>()> round_trip;
    std::vector<std::string> only;  // the members shown; all when empty
    std::string written;
    std::string rewritten;  // differs only where a subclass is read back as the declared class
};

template <typename T, typename Fill>
Row row(char const* kind, Fill fill, std::vector<std::string> only, std::string written,
        std::string rewritten = "") {
    return Row{kind,
               [fill] {
                   T object;
                   fill(object);
                   ptree const first = vin::to_ptree(object);
                   // The first tree is rendered to text and parsed again instead of being passed
                   // on directly, so what is read is exactly what the text says.
                   T const back = wiz::from_ptree<T>(wire(xml(first)));
                   return std::make_pair(first, vin::to_ptree(back));
               },
               std::move(only), written, rewritten.empty() ? written : rewritten};
}

TEST(CatalogueClasses, EveryMemberKindRoundTrips) {
    std::vector<Row> const rows = {
        row<vin::HostPciDevice>(
            "byte and short",
            [](vin::HostPciDevice& d) {
                d.id = "0000:00:07.1";
                // classId -32768 and vendorId 32767 are the short limits, slot 127 and function
                // -128 the byte limits, and bus -1 is a negative byte.
                d.classId = -32768;
                d.bus = -1;
                d.slot = 127;
                d.function = -128;
                d.vendorId = 32767;
                // 0x7111 is 7·4096 + 1·256 + 1·16 + 1 = 28945, the decimal in the expected text;
                // the sub ids, never set, are written as 0.
                d.deviceId = 0x7111;
                d.vendorName = "v";
                d.deviceName = "d";
            },
            {},
            "<id>0000:00:07.1</id><classId>-32768</classId><bus>-1</bus><slot>127</slot><function>-128</"
            "function>"
            "<vendorId>32767</vendorId><subVendorId>0</subVendorId><vendorName>v</vendorName>"
            "<deviceId>28945</deviceId><subDeviceId>0</subDeviceId><deviceName>d</deviceName>"),
        row<vin::VirtualMachineSummary>(
            "poly list",
            [](vin::VirtualMachineSummary& s) {
                vin::CustomFieldStringValue text;
                text.key = 1;
                text.value = "a";
                vin::CustomFieldValue plain;
                plain.key = 2;
                // customValue holds a subclass and a base object, each written with its own
                // xsi:type; as the rewritten text shows, reading yields two CustomFieldValue
                // objects, so value "a" is lost.
                s.customValue = {text, plain};
            },
            {"customValue"},
            "<customValue xsi:type=\"CustomFieldStringValue\"><key>1</key><value>a</value></customValue>"
            "<customValue xsi:type=\"CustomFieldValue\"><key>2</key></customValue>",
            "<customValue xsi:type=\"CustomFieldValue\"><key>1</key></customValue>"
            "<customValue xsi:type=\"CustomFieldValue\"><key>2</key></customValue>"),
        row<vin::HostVirtualSwitchSpec>(
            "optional poly",
            [](vin::HostVirtualSwitchSpec& s) {
                s.numPorts = 128;
                vin::HostVirtualSwitchBondBridge bond;
                bond.nicDevice = {"vmnic0", "vmnic1"};
                // The bond bridge is written with its nicDevice list; read back, it becomes a bare
                // HostVirtualSwitchBridge with no members.
                s.bridge = qvx::mem::poly_ptr<vin::HostVirtualSwitchBridge>(bond);
            },
            {},
            "<numPorts>128</numPorts><bridge xsi:type=\"HostVirtualSwitchBondBridge\">"
            "<nicDevice>vmnic0</nicDevice><nicDevice>vmnic1</nicDevice></bridge>",
            "<numPorts>128</numPorts><bridge xsi:type=\"HostVirtualSwitchBridge\"/>"),
        row<vin::Extension>(
            "required poly holding its declared class",
            [](vin::Extension& e) {
                // description is used through -> without being set first; the written text shows
                // it holds a Description, written with xsi:type although that is the declared
                // class.
                e.description->label = "l";
                e.description->summary = "s";
                e.key = "com.example.ext";
                e.version = "1.0";
                e.lastHeartbeatTime = at_ms(1456835696789);
            },
            {},
            "<description xsi:type=\"Description\"><label>l</label><summary>s</summary></description>"
            "<key>com.example.ext</key><version>1.0</version>"
            "<lastHeartbeatTime>2016-03-01T12:34:56.789Z</lastHeartbeatTime>"),
        row<vin::HostConfigInfo>(
            "byte list and base64Binary",
            [](vin::HostConfigInfo& c) {
                c.host = ref("HostSystem", "host-1");
                // Each certificate byte becomes its own element as a signed decimal: char(-1)
                // gives -1 and 'A' gives 65.
                c.certificate = {char(-1), 0, 'A'};
                // scriptCheckSum is base64: the bytes 00 FF 80 regroup into the six-bit values 0,
                // 15, 62 and 0, which are A, P, + and A.
                c.scriptCheckSum = std::vector<char>{0, char(0xff), char(0x80)};
                // A present but empty byte vector is written as the empty element
                // <hostConfigCheckSum/>.
                c.hostConfigCheckSum = std::vector<char>();
            },
            {"host", "certificate", "scriptCheckSum", "hostConfigCheckSum"},
            "<host type=\"HostSystem\">host-1</host><certificate>-1</certificate><certificate>0</certificate>"
            "<certificate>65</certificate><scriptCheckSum>AP+A</scriptCheckSum><hostConfigCheckSum/>"),
        row<vin::VirtualDiskSparseVer1BackingInfo>(
            "optional self",
            [](vin::VirtualDiskSparseVer1BackingInfo& b) {
                vin::VirtualDiskSparseVer1BackingInfo base;
                base.fileName = "[ds] base.vmdk";
                base.diskMode = "persistent";
                b.fileName = "[ds] delta.vmdk";
                b.diskMode = "nonpersistent";
                b.spaceUsedInKB = 4096L;
                // parent has the same type as its owner, so the nested element repeats the member
                // layout with only the fields set on base.
                b.parent = base;
            },
            {},
            "<fileName>[ds] delta.vmdk</fileName><diskMode>nonpersistent</diskMode>"
            "<spaceUsedInKB>4096</spaceUsedInKB>"
            "<parent><fileName>[ds] base.vmdk</fileName><diskMode>persistent</diskMode></parent>"),
        row<vin::OvfConsumerFault>(
            "schema member called message",
            [](vin::OvfConsumerFault& f) {
                // message is never written; the schema's own member is message_, written under the
                // tag <message> after the other members.
                f.message = "the exception's text, never written";
                f.extensionKey = "k";
                f.extensionName = "n";
                f.errorKey = "e";
                f.message_ = "the schema message";
            },
            {},
            "<extensionKey>k</extensionKey><extensionName>n</extensionName><errorKey>e</errorKey>"
            "<message>the schema message</message>"),
        row<vin::MetricAlarmExpression>(
            "keyword member",
            [](vin::MetricAlarmExpression& m) {
                // operator_ is written under the tag operator; metric.instance, never set, is
                // still written as <instance/>.
                m.operator_ = vin::MetricAlarmOperator::isBelow;
                m.type = "HostSystem";
                m.metric.counterId = 2;
                m.red = 9000;
            },
            {},
            "<operator>isBelow</operator><type>HostSystem</type>"
            "<metric><counterId>2</counterId><instance/></metric><red>9000</red>"),
        row<vin::GuestRegValueMultiStringSpec>(
            "container over a list called value",
            [](vin::GuestRegValueMultiStringSpec& s) {
                s = vin::GuestRegValueMultiStringSpec({"a", "b"});
                s.push_back("c");
                // Inserting at the front after push_back gives 0, a, b, c, each written as a value
                // element.
                s.insert(s.begin(), "0");
            },
            {}, "<value>0</value><value>a</value><value>b</value><value>c</value>"),
        row<vin::ArrayOfBoolean>(
            "container of bool",
            [](vin::ArrayOfBoolean& a) {
                a.push_back(true);
                a.push_back(false);
                a.insert(a.end(), 2, true);
                // insert(end, 2, true) gives true, false, true, true; a[3] = false turns the last
                // to false, written as 1 0 1 0.
                a[3] = false;
            },
            {}, "<boolean>1</boolean><boolean>0</boolean><boolean>1</boolean><boolean>0</boolean>"),
        row<vin::ArrayOfLong>(
            "keyword tag",
            [](vin::ArrayOfLong& a) {
                a = vin::ArrayOfLong({-1L, 9007199254740993L});
            },
            {}, "<long>-1</long><long>9007199254740993</long>"),
        row<vin::DynamicArray>(
            "anyType",
            [](vin::DynamicArray& a) {
                wiz::basic_types::anyType number;
                number.tree.put_value("5");
                // anyType keeps its raw tree, so the text 5 and its type attribute are written
                // unchanged under a val element.
                number.tree.put("<xmlattr>.type", "xsd:int");
                wiz::basic_types::anyType list;
                list.tree.put("<xmlattr>.type", "ArrayOfString");
                list.tree.add("string", "a");
                list.tree.add("string", "b");
                a.push_back(number);
                a.push_back(list);
            },
            {},
            "<val type=\"xsd:int\">5</val><val "
            "type=\"ArrayOfString\"><string>a</string><string>b</string></val>"),
        row<vin::ArrayOfTaskInfoState>(
            "enumeration list",
            [](vin::ArrayOfTaskInfoState& a) {
                // Enumeration values are written by name, each under the tag TaskInfoState.
                a = vin::ArrayOfTaskInfoState(
                    {vin::TaskInfoState::queued, vin::TaskInfoState::success, vin::TaskInfoState::error});
            },
            {},
            "<TaskInfoState>queued</TaskInfoState><TaskInfoState>success</TaskInfoState>"
            "<TaskInfoState>error</TaskInfoState>"),
        row<vin::StorageMigrationAction>(
            "float",
            [](vin::StorageMigrationAction& a) {
                a.type = "StorageMigrationV1";
                a.vm = ref("VirtualMachine", "vm-1");
                a.source = ref("Datastore", "ds-1");
                a.destination = ref("Datastore", "ds-2");
                a.sizeTransferred = 1024;
                // Floats are written with six decimals, 0.5 as 0.500000 and 12.25 as 12.250000;
                // relocateSpec, never set, still appears as an empty element.
                a.spaceUtilSrcBefore = 0.5f;
                a.ioLatencyDstBefore = 12.25f;
            },
            {},
            "<type>StorageMigrationV1</type><vm type=\"VirtualMachine\">vm-1</vm><relocateSpec/>"
            "<source type=\"Datastore\">ds-1</source><destination type=\"Datastore\">ds-2</destination>"
            "<sizeTransferred>1024</sizeTransferred><spaceUtilSrcBefore>0.500000</spaceUtilSrcBefore>"
            "<ioLatencyDstBefore>12.250000</ioLatencyDstBefore>"),
        row<vin::CurrentTimeResponse>(
            "dateTime", [](vin::CurrentTimeResponse& r) { r.returnval = at_ms(1456835696789); }, {},
            "<returnval>2016-03-01T12:34:56.789Z</returnval>"),
    };
    for (Row const& r : rows) {
        // round_trip runs here, so a throw while filling, writing or reading fails the whole test,
        // not one row.
        auto const trees = r.round_trip();
        EXPECT_EQ(xml(trees.first, r.only), r.written) << r.kind;
        EXPECT_EQ(xml(trees.second, r.only), r.rewritten) << r.kind;
        // Where reading should change nothing, the complete writings are compared as well, not
        // just the members in only.
        if (r.rewritten == r.written) {
            EXPECT_EQ(xml(trees.second), xml(trees.first)) << r.kind;
        }
    }
}

TEST(CatalogueClasses, BooleansReadTrueFromTrueOrOne) {
    auto const read = wiz::from_ptree<vin::ArrayOfBoolean>(
        wire("<boolean>true</boolean><boolean>1</boolean><boolean>0</boolean><boolean>false</boolean>"));
    // Reading takes both true and 1 as true, and both false and 0 as false, though writing uses
    // only 1 and 0.
    EXPECT_EQ(std::vector<bool>(read.begin(), read.end()), (std::vector<bool>{true, true, false, false}));
}

}  // namespace
