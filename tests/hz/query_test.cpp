/*
 * Exercises hz::detail::Query against the fake WS-Management host: the WQL text and namespace each
 * query sends, paging through Enumerate and Pull, association chains, and how failures surface.
 * Each test builds a fake_host, or the canned subclass that scripts replies, connects, runs
 * exec(), and then inspects the requests the server recorded. Failures arrive as hyperv_error with
 * the query text as context. An exception thrown while reading an instance passes through with its
 * own type. Results share ownership of the connection data, so associations can still be followed
 * after the connection object is gone.
 */
#include "hz/computer_system.h"
#include "hz/emulated_ethernet_port.h"
#include "hz/error.h"
#include "hz/query.h"
#include "tests/hz/fake_host.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace {

using namespace hz;
using detail::NullPredicate;
using detail::Predicate;
using detail::Query;
using pred = Predicate<detail::AttrType, std::string>;

constexpr char wmi[] = "http://schemas.microsoft.com/wbem/wsman/1/wmi/";

// make_rhs_string wraps a value in single quotes and backslash-escapes both quotes and
// backslashes, leaving double quotes as they are. For example, O'Neil becomes 'O\'Neil', and an
// empty value becomes ''.
TEST(WqlPredicate, ValuesBecomeQuotedLiterals) {
    struct row {
        std::string value, literal;
    };
    row const rows[] = {
        {"O'Neil", "'O\\'Neil'"}, {"a\\b", "'a\\\\b'"}, {"say \"hi\"", "'say \"hi\"'"}, {"", "''"}};
    for (auto const& r : rows) EXPECT_EQ(pred::make_rhs_string(r.value), r.literal);
    // Comparing an attribute with a string yields a predicate whose text is "attribute = literal".
    EXPECT_EQ((ComputerSystem::Name == std::string("HV-01")).generate_predstring(), "Name = 'HV-01'");
}

// Host queries go to root/cimv2. Virtualization queries go to root/virtualization on a
// first-generation host and to root/virtualization/v2 otherwise.
TEST(Query, NamespaceFollowsConditionAndGeneration) {
    for (bool v1 : {true, false}) {
        SCOPED_TRACE(v1 ? "v1" : "v2");
        fake_host host(v1 ? v1_config() : wsfake::config{});
        std::string const virt = v1 ? "root/virtualization" : "root/virtualization/v2";
        auto const connection = host.connect();
        // Drops the Identify request made while connecting, so the list below holds only the two
        // queries.
        host.server.clear_requests();

        auto const systems = Query<NativeComputerSystem, NullPredicate>(connection, {}).exec();
        ASSERT_EQ(systems.size(), 1u);
        EXPECT_EQ(systems[0].name, "HV-01");
        auto const hosts =
            Query<ComputerSystem, pred>(connection, ComputerSystem::Name == systems[0].name).exec();
        ASSERT_EQ(hosts.size(), 1u);
        EXPECT_EQ(hosts[0].caption, "Hosting Computer System");

        auto const seen = host.server.requests();
        ASSERT_EQ(seen.size(), 2u);  // every instance came with the Enumerate: no Pull
        EXPECT_EQ(seen[0].resource_uri, wmi + std::string("root/cimv2/*"));
        // Without a predicate, the filter keeps a trailing space after the class name.
        EXPECT_EQ(seen[0].filter, "SELECT * FROM Win32_ComputerSystem ");
        EXPECT_EQ(seen[1].resource_uri, wmi + virt + "/*");
        EXPECT_EQ(seen[1].filter, "SELECT * FROM Msvm_ComputerSystem WHERE Name = 'HV-01'");
        // Each Enumerate carries the same options: the WQL dialect, optimized enumeration, at most
        // 99 elements and a ten-second operation timeout.
        for (auto const& r : seen) {
            EXPECT_EQ(r.action, "Enumerate");
            EXPECT_EQ(r.dialect, "http://schemas.microsoft.com/wbem/wsman/1/WQL");
            EXPECT_TRUE(r.optimize);
            EXPECT_EQ(r.max_elements, 99);
            EXPECT_EQ(r.operation_timeout, "PT10.000S");
        }
    }
}

// Walks from a port's settings to its virtual system settings and on to the virtual machine, in
// both generations, checking the ASSOCIATORS OF text of each step.
TEST(Query, MacAddressChainFindsTheVirtualMachine) {
    for (bool v1 : {true, false}) {
        SCOPED_TRACE(v1 ? "v1" : "v2");
        fake_host host(v1 ? v1_config() : wsfake::config{});
        auto const ports =
            Query<SyntheticEthernetPortSettingData, pred>(
                host.connect(), SyntheticEthernetPortSettingData::Address == std::string("00155D000002"))
                .exec();
        ASSERT_EQ(ports.size(), 1u);
        // Cleared after the port query so that only the two association requests are counted.
        host.server.clear_requests();
        auto const settings = ports[0].get_associated<VirtualSystemSettingData>();
        ASSERT_EQ(settings.size(), 1u);
        EXPECT_EQ(settings[0].element_name, "vm-02");
        auto const vms = settings[0].get_associated<ComputerSystem>();
        ASSERT_EQ(vms.size(), 1u);
        EXPECT_EQ(vms[0].element_name, "vm-02");
        EXPECT_EQ(vms[0].name, "5B9D3C1E-0000-4A6B-9C2D-000000000002");

        auto const seen = host.server.requests();
        ASSERT_EQ(seen.size(), 2u);
        std::string const virt = v1 ? "root/virtualization" : "root/virtualization/v2";
        EXPECT_EQ(seen[0].resource_uri, wmi + virt + "/*");
        // The doubled backslash in the C++ literal puts two backslashes inside the InstanceID key
        // of the expected filter.
        EXPECT_EQ(seen[0].filter,
                  "ASSOCIATORS OF "
                  "{Msvm_SyntheticEthernetPortSettingData.InstanceID=\"Microsoft:5B9D3C1E-0000-4A6B-9C2D-"
                  "000000000002\\\\C3F5A2B1-0000-4E1D-8A7B-000000000000\"} WHERE "
                  "ResultClass=Msvm_VirtualSystemSettingData");
        EXPECT_EQ(
            seen[1].filter,
            "ASSOCIATORS OF {Msvm_VirtualSystemSettingData.InstanceID=\"Microsoft:5B9D3C1E-0000-4A6B-9C2D-"
            "000000000002\"} WHERE ResultClass=Msvm_ComputerSystem");
    }
}

// Sixty machines with a page of 25 arrive as 25 from the Enumerate, then 25 and 10 from two Pulls,
// and the list must keep that order.
TEST(Query, PagesComeInReplyOrder) {
    wsfake::config c;
    c.model = wsfake::make_host(wsfake::default_host(60));
    c.page_size = 25;
    fake_host host(c);
    auto const vms =
        Query<ComputerSystem, pred>(host.connect(), ComputerSystem::Caption == std::string("Virtual Machine"))
            .exec();
    ASSERT_EQ(vms.size(), 60u);
    for (std::size_t i = 0; i < vms.size(); ++i) {
        char expected[32];
        // i + 1 formatted with %02zu gives vm-01 for the first element and vm-60 for the last.
        std::snprintf(expected, sizeof expected, "vm-%02zu", i + 1);
        EXPECT_EQ(vms[i].element_name, expected);
    }
    auto const seen = host.server.requests();
    ASSERT_EQ(seen.size(), 4u);  // Identify, Enumerate, two Pulls
    // Both Pulls repeat the Enumerate's resource URI and options.
    for (std::size_t i : {2u, 3u}) {
        EXPECT_EQ(seen[i].action, "Pull");
        EXPECT_EQ(seen[i].resource_uri, seen[1].resource_uri);
        EXPECT_EQ(seen[i].max_elements, 99);
        EXPECT_EQ(seen[i].operation_timeout, "PT10.000S");
    }
    // The final Pull ends the enumeration, so the server holds no context open afterwards.
    EXPECT_EQ(host.server.open_enumerations(), 0u);
}

// Canned replies for the enumeration paths the fake host itself does not take:
// a fault goes out with status 500, anything else with 200 unless a status is given.
struct canned : fake_host {
    // A status of 0 means the script chooses one from the body.
    struct reply {
        std::string body;
        int status = 0;
    };
    // Identify falls through to the fake host so connecting still works. The Enumerate gets
    // enumerate_reply, and each Pull takes the next entry of pulls in order. Once those run out,
    // an empty body with status 200 is sent. The script captures this, so a canned object must
    // stay where it was built.
    canned() {
        server.set_script([this](wsfake::request_record const& r) -> std::optional<wsfake::scripted_reply> {
            if (r.action == "Identify") return std::nullopt;
            reply const answer = r.action == "Enumerate" ? enumerate_reply
                                 : next < pulls.size()   ? pulls[next++]
                                                         : reply{};
            // An explicit status wins; otherwise a body containing "Fault>" gets 500 and anything
            // else gets 200. A fault_envelope row thus gets 500, while the HTML page row keeps its
            // 503.
            int const status = answer.status != 0                                ? answer.status
                               : answer.body.find("Fault>") != std::string::npos ? 500
                                                                                 : 200;
            return wsfake::scripted_reply{wsfake::scripted_reply::kind::reply, status, answer.body};
        });
    }
    reply enumerate_reply;
    std::vector<reply> pulls;
    // Index into pulls of the reply for the next Pull.
    std::size_t next = 0;
};

// One host instance whose Name is the given text; NativeComputerSystem reads it into name.
std::string host_item(std::string const& name) {
    return "<p:Win32_ComputerSystem xmlns:p='urn:p'><p:Name>" + name +
           "</p:Name><p:NumberOfProcessors>1</p:NumberOfProcessors><p:NumberOfLogicalProcessors>2"
           "</p:NumberOfLogicalProcessors></p:Win32_ComputerSystem>";
}

// Reduces results to their names so that whole lists can be compared in one expectation.
std::vector<std::string> names(std::vector<NativeComputerSystem> const& v) {
    std::vector<std::string> r;
    for (auto const& s : v) r.push_back(s.name);
    return r;
}

// Going by the rows, the Enumerate's items are taken from w:Items and a Pull's items from n:Items.
// A Pull that returns only a new context keeps the enumeration going. An empty context with
// EndOfSequence stops it, so the scripted Pull with Z is never requested.
TEST(Query, EnumerationEdges) {
    struct row {
        char const* what;
        std::string enumerate;
        std::vector<std::string> pulls;
        std::vector<std::string> expected;
    };
    // Marks the last page of an enumeration.
    std::string const end = "<n:EndOfSequence/>";
    row const rows[] = {
        {"no items in the Enumerate reply",
         soap("<n:EnumerateResponse><n:EnumerationContext>c1</n:EnumerationContext></n:EnumerateResponse>"),
         {soap("<n:PullResponse><n:Items>" + host_item("A") + host_item("B") + "</n:Items>" + end +
               "</n:PullResponse>")},
         {"A", "B"}},
        {"Pull reply with a context and no items",
         soap("<n:EnumerateResponse><n:EnumerationContext>c1</n:EnumerationContext><w:Items>" +
              host_item("A") + "</w:Items></n:EnumerateResponse>"),
         {soap("<n:PullResponse><n:EnumerationContext>c2</n:EnumerationContext></n:PullResponse>"),
          soap("<n:PullResponse><n:Items> " + host_item("B") + " </n:Items></n:PullResponse>")},
         {"A", "B"}},
        {"items of the wrong namespace are not taken",
         soap("<n:EnumerateResponse><n:EnumerationContext>c1</n:EnumerationContext><n:Items>" +
              host_item("X") + "</n:Items></n:EnumerateResponse>"),
         {soap("<n:PullResponse><w:Items>" + host_item("Y") + "</w:Items><n:Items>" + host_item("B") +
               "</n:Items></n:PullResponse>")},
         {"B"}},
        {"an empty context ends the enumeration",
         soap("<n:EnumerateResponse><n:EnumerationContext/><w:Items>" + host_item("A") + "</w:Items>" + end +
              "</n:EnumerateResponse>"),
         {soap("<n:PullResponse><n:Items>" + host_item("Z") + "</n:Items></n:PullResponse>")},
         {"A"}},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.what);
        canned host;
        host.enumerate_reply = {r.enumerate};
        for (auto const& pull : r.pulls) host.pulls.push_back({pull});
        EXPECT_EQ(names(Query<NativeComputerSystem, NullPredicate>(host.connect(), {}).exec()), r.expected);
    }
}

// An enumeration that fails at any point fails the whole query: an empty or
// shortened list would read as a true answer.
TEST(Query, AFailedEnumerateOrPullRaisesTheReason) {
    std::string const wql = "Error executing query: `SELECT * FROM Win32_ComputerSystem `: ";
    // Three hundred nested a elements, to exceed the XML reader's depth limit of 256.
    std::string nested_300;
    for (int i = 0; i < 300; ++i) nested_300 = "<a>" + nested_300 + "</a>";
    std::string const first_page =
        soap("<n:EnumerateResponse><n:EnumerationContext>c1</n:EnumerationContext><w:Items>" +
             host_item("A") + "</w:Items></n:EnumerateResponse>");
    struct row {
        char const* what;
        canned::reply enumerate;
        std::vector<canned::reply> pulls;
        int code;
        std::string message;
    };
    // The first row's code is the fault's Code wrapped into int: 2150858752 - 4294967296 =
    // -2144108544. The other rows carry no readable code and give -1.
    row const rows[] = {
        {"fault in answer to a Pull",
         {first_page},
         {{wsfake::fault_envelope("wsen:InvalidEnumerationContext", "gone", "2150858752")}},
         static_cast<int>(2150858752u - 4294967296u),
         wql + "Unknown error code value: -2144108544"},
        {"no reply document at all", {""}, {}, -1, wql + "the reply is empty: Could not determine error"},
        {"an unreadable Pull reply",
         {first_page},
         {{"<oops"}},
         -1,
         wql + "the reply is not well-formed XML: "},
        {"an error page with an error status",
         {"<html><body>Service Unavailable</body></html>", 503},
         {},
         -1,
         wql + "HTTP 503: Service Unavailable: Could not determine error"},
        {"a reply that is no Enumerate response",
         {soap("<x/>")},
         {},
         -1,
         wql + "the reply holds no EnumerateResponse: Could not determine error"},
        {"a reply that is no Pull response",
         {first_page},
         {{soap("<n:EnumerateResponse/>")}},
         -1,
         wql + "the reply holds no PullResponse: Could not determine error"},
        {"a Pull reply nested too deeply",
         {first_page},
         {{soap(nested_300)}},
         -1,
         wql + "the reply is not well-formed XML: Excessive depth in document: 256"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.what);
        canned host;
        host.enumerate_reply = r.enumerate;
        host.pulls = r.pulls;
        try {
            Query<NativeComputerSystem, NullPredicate>(host.connect(), {}).exec();
            ADD_FAILURE() << "no exception";
        } catch (hyperv_error const& e) {
            EXPECT_EQ(e.code().value(), r.code);
            // rfind with position 0 tests for a prefix, so rows may leave out the tail of the
            // message, such as the parser's own wording after "not well-formed XML: ".
            EXPECT_EQ(std::string(e.what()).rfind(r.message, 0), 0u) << e.what();
        }
    }
}

TEST(Query, FaultOnEnumerateRaisesWithTheQueryText) {
    // The query therefore targets the v2 namespace, which this host does not serve, and the
    // Enumerate is answered with a fault.
    wsfake::config c;  // announces v2 but offers only the first generation
    c.virtualization_namespaces = {"root/virtualization"};
    fake_host host(c);
    try {
        Query<ComputerSystem, pred>(host.connect(), ComputerSystem::Name == std::string("HV-01")).exec();
        FAIL() << "no exception";
    } catch (hyperv_error const& e) {
        // 2147749902 - 4294967296 = -2147217394, the code wrapped into int, which the category
        // does not know by name.
        EXPECT_EQ(e.code().value(), static_cast<int>(2147749902u - 4294967296u));
        EXPECT_EQ(std::string(e.what()),
                  "Error executing query: `SELECT * FROM Msvm_ComputerSystem WHERE Name = 'HV-01'`: Unknown "
                  "error code value: "
                  "-2147217394");
    }
}

// The value holds a quote, a closing Filter tag, an entity and a CDATA end. The server must
// receive exactly the quoted literal as the filter text, which shows the value travelled as
// character data. No port has that address, so nothing is found.
TEST(Query, CallerTextCannotInjectMarkup) {
    fake_host host;
    std::string const value = "x'</w:Filter><w:Filter>SELECT * FROM Win32_ComputerSystem</w:Filter>&amp;]]>";
    auto const found = Query<SyntheticEthernetPortSettingData, pred>(
                           host.connect(), SyntheticEthernetPortSettingData::Address == value)
                           .exec();
    EXPECT_TRUE(found.empty());
    auto const seen = host.server.requests();
    EXPECT_EQ(seen.back().filter, "SELECT * FROM Msvm_SyntheticEthernetPortSettingData WHERE Address = " +
                                      pred::make_rhs_string(value));
}

TEST(Query, AServerGoneAfterTheProbeFailsTheQuery) {
    // Held in an optional so the server can be destroyed while the connection survives.
    std::optional<fake_host> host(std::in_place);
    auto const connection = host->connect();
    host.reset();
    try {
        Query<NativeComputerSystem, NullPredicate>(connection, {}).exec();
        ADD_FAILURE() << "no exception";
    } catch (hyperv_error const& e) {
        // -300 is the code whose category message is "Failed to connect", here preceded by the
        // transport's text.
        EXPECT_EQ(e.code().value(), -300);
        EXPECT_EQ(std::string(e.what()), "Error executing query: `SELECT * FROM Win32_ComputerSystem `: " +
                                             wsman::client::error_text(CURLE_COULDNT_CONNECT) +
                                             ": Failed to connect");
    }
}

// The third virtual machine loses its Name, and a page size of 2 spreads the machines over several
// Pulls. The reader's std::logic_error reaches the caller as it is, not converted into
// hyperv_error.
TEST(Query, ReaderFailureEndsTheQuery) {
    wsfake::config c;
    c.model = wsfake::make_host(wsfake::default_host(5));
    int seen = 0;
    for (auto& i : c.model.instances) {
        // Counts only virtual machines by caption; the third one found is the one altered.
        if (i.class_name == "Msvm_ComputerSystem" && i.find("Caption")->values[0] == "Virtual Machine" &&
            ++seen == 3)
            i.remove("Name");
    }
    c.page_size = 2;
    fake_host host(c);
    EXPECT_THROW((Query<ComputerSystem, pred>(host.connect(),
                                              ComputerSystem::Caption == std::string("Virtual Machine"))
                      .exec()),
                 std::logic_error);
}

// The endless fake never ends its enumeration. The last argument of execute_query bounds the Pulls
// at five, after which a system_error carrying the query text is thrown. Across the Enumerate and
// the five Pulls, the callback runs once.
TEST(Query, EndlessEnumerationIsAbandoned) {
    wsfake::config c;
    c.endless = true;
    fake_host host(c);
    auto const connection = host.connect();
    int items = 0;
    try {
        detail::execute_query(
            *connection.data, "root/cimv2", "SELECT * FROM Win32_ComputerSystem ",
            [&](wsman::node, detail::HyperVConnectionData&) { ++items; }, 5);
        FAIL() << "no exception";
    } catch (std::system_error const& e) {
        EXPECT_EQ(
            std::string(e.what()).rfind("Error executing query: `SELECT * FROM Win32_ComputerSystem `", 0),
            0u);
    }
    EXPECT_EQ(items, 1);
    EXPECT_EQ(host.server.requests().size(), 7u);  // Identify, Enumerate, five Pulls
}

// The results hold the connection data alive: after the connection object leaves its scope, the
// port results still keep it. The associated settings keep it too, and it is released only when
// both vectors are empty.
TEST(Query, ResultsKeepTheConnectionAlive) {
    fake_host host;
    std::weak_ptr<detail::HyperVConnectionData> watch;
    std::vector<SyntheticEthernetPortSettingData> ports;
    {
        HyperVConnection connection = host.connect();
        watch = connection.data;
        ports = Query<SyntheticEthernetPortSettingData, pred>(
                    connection, SyntheticEthernetPortSettingData::Address == std::string("00155D000001"))
                    .exec();
    }
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_FALSE(watch.expired());
    auto settings = ports[0].get_associated<VirtualSystemSettingData>();
    ASSERT_EQ(settings.size(), 1u);
    ports.clear();
    EXPECT_FALSE(watch.expired());
    settings.clear();
    EXPECT_TRUE(watch.expired());
}

}  // namespace
