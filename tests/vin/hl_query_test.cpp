// The paged container-view query: against the scripted fake for the paging
// the simulator never does, and against the simulator for real inventories.
#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <gtest/gtest.h>

#include "tests/fakes/soap/fake_soap_server.h"
#include "tests/fixtures/vsphere_sim/simulator.h"
#include "tests/support/loopback_soap.h"
#include "tests/support/peer.h"
#include "vin/hl.h"
#include "vin/types/InvalidArgument.h"
#include "vin/types/VirtualEthernetCard.h"
#include "wiz/connection.h"

namespace {

using boost::property_tree::ptree;
using fakes::FakeSoapServer;

// One request as the fake received it: the operation element's name and the element itself, with
// namespaces stripped.
struct recorded {
    std::string operation;
    ptree body;  // the operation element
};

// The operation element of every request the fake received, in order.
std::vector<recorded> received(FakeSoapServer const& fake) {
    // Each raw request is an HTTP message, so the XML starts after the first blank line; every
    // Body child except the attribute node is taken as an operation, in the order the requests
    // arrived.
    std::vector<recorded> out;
    for (auto const& raw : fake.requests()) {
        std::istringstream xml(raw.substr(raw.find("\r\n\r\n") + 4));
        ptree doc;
        boost::property_tree::read_xml(xml, doc);
        ptree const stripped = wiz::strip_namespaces(doc);
        for (auto const& child : stripped.get_child("Envelope.Body")) {
            if (child.first != "<xmlattr>") out.push_back({child.first, child.second});
        }
    }
    return out;
}

std::vector<std::string> children_named(ptree const& node, std::string const& name) {
    std::vector<std::string> out;
    for (auto const& child : node)
        if (child.first == name) out.push_back(child.second.data());
    return out;
}

// Unlike children_named, keeps every child, the <xmlattr> node included, so element order and the
// presence of attributes can be checked together.
std::vector<std::string> child_names(ptree const& node) {
    std::vector<std::string> out;
    for (auto const& child : node) out.push_back(child.first);
    return out;
}

// Opens a connection to the fake's port through the loopback transport; timeout is handed to that
// transport and is shortened only by the case where a reply never comes.
wiz::Connection connect_to(FakeSoapServer const& fake,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return wiz::Connection(test_support::loopback_soap(fake.port(), timeout));
}

// Only the three references the query uses are filled; there is no session manager, so these tests
// never log in.
vin::ServiceContent fake_content() {
    vin::ServiceContent content;
    content.rootFolder = vin::hl::ref("Folder", "group-d1");
    content.propertyCollector = vin::hl::ref("PropertyCollector", "propertyCollector");
    content.viewManager = vin::hl::ref("ViewManager", "ViewManager");
    return content;
}

vin::PropertySpec host_spec() {
    vin::PropertySpec spec;
    spec.type = "HostSystem";
    spec.pathSet = {"name", "hardware.cpuInfo.numCpuPackages"};
    return spec;
}

// One ObjectContent whose reference value and name property are both the given name, so names_of
// reads back exactly the names a case scripted.
std::string host(std::string const& name) {
    return "<objects><obj type=\"HostSystem\">" + name +
           "</obj><propSet><name>name</name><val xsi:type=\"xsd:string\">" + name +
           "</val></propSet></objects>";
}

std::string page(std::string const& content) { return "<returnval>" + content + "</returnval>"; }

// Every query against the fake starts with CreateContainerView and ends with DestroyView, so both
// replies are scripted first; the view reference returned here is what later requests must name.
void script_view(FakeSoapServer& fake) {
    fake.on("CreateContainerView",
            FakeSoapServer::response("CreateContainerView",
                                     "<returnval type=\"ContainerView\">session[1]view-7</returnval>"));
    fake.on("DestroyView", FakeSoapServer::response("DestroyView", ""));
}

// Looks up name in each object's properties; an object without one makes the view throw
// std::out_of_range.
std::vector<std::string> names_of(std::vector<vin::ObjectContent> const& objects) {
    std::vector<std::string> out;
    for (auto const& o : objects) out.push_back(vin::hl::PropertySetView(o.propSet)["name"].tree.data());
    return out;
}

// Each case scripts the first page and the continuations, then checks the hosts returned, the
// tokens sent back and the full sequence of operations. A page with a token element asks for one
// more ContinueRetrievePropertiesEx, even when the token is empty or the page holds no objects; a
// page without one ends the paging. For three pages: t1 with h1 and h2, then t2 with h3, then h4
// and h5 with no token, giving five hosts and the tokens t1 and t2.
TEST(SimpleQueryPaging, FollowsTokensUntilAPageHasNone) {
    struct paging_case {
        char const* what;
        std::string first;                // content of the RetrievePropertiesEx response element
        std::vector<std::string> next;    // whole replies to ContinueRetrievePropertiesEx, in order
        std::vector<std::string> hosts;   // expected result
        std::vector<std::string> tokens;  // tokens sent
        bool fails;                       // a fault ends the query, after DestroyView
    };
    // The fault detail names InvalidArgument, which surfaces as vin::InvalidArgument with the
    // fault string as what().
    std::string const invalid_token = FakeSoapServer::fault(
        "A specified parameter was not correct: token",
        "<InvalidArgumentFault "
        "xsi:type=\"InvalidArgument\"><invalidProperty>token</invalidProperty></InvalidArgumentFault>");
    // first holds only the content of the response element, while next holds whole replies, so a
    // fault can stand in for a continuation page.
    auto const cont = [](std::string const& content) {
        return FakeSoapServer::response("ContinueRetrievePropertiesEx", page(content));
    };
    paging_case const cases[] = {
        {"three pages",
         page("<token>t1</token>" + host("h1") + host("h2")),
         {cont("<token>t2</token>" + host("h3")), cont(host("h4") + host("h5"))},
         {"h1", "h2", "h3", "h4", "h5"},
         {"t1", "t2"},
         false},
        {"one page", page(host("h1") + host("h2")), {}, {"h1", "h2"}, {}, false},
        {"an empty token still continues",
         page("<token></token>" + host("h1")),
         {cont(host("h2"))},
         {"h1", "h2"},
         {""},
         false},
        {"pages without objects",
         page("<token>t1</token>"),
         {cont("<token>t2</token>"), cont(host("h1"))},
         {"h1"},
         {"t1", "t2"},
         false},
        {"no returnval at all", "", {}, {}, {}, false},
        {"a fault on the second page",
         page("<token>t1</token>" + host("h1")),
         {invalid_token},
         {},
         {"t1"},
         true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSoapServer fake;
        script_view(fake);
        fake.on("RetrievePropertiesEx", FakeSoapServer::response("RetrievePropertiesEx", c.first));
        // Continuation replies are registered in the order the pages are to come.
        for (auto const& reply : c.next) fake.on("ContinueRetrievePropertiesEx", reply);

        auto connection = connect_to(fake);
        // Only vin::InvalidArgument is caught, so any other exception fails the test.
        if (c.fails) {
            try {
                vin::hl::simple_query(connection, fake_content(), fake_content().rootFolder, {host_spec()});
                ADD_FAILURE() << "no exception";
            } catch (vin::InvalidArgument const& e) {
                EXPECT_STREQ(e.what(), "A specified parameter was not correct: token");
            }
        } else {
            auto const objects =
                vin::hl::simple_query(connection, fake_content(), fake_content().rootFolder, {host_spec()});
            EXPECT_EQ(names_of(objects), c.hosts);
        }

        auto const requests = received(fake);
        std::vector<std::string> expected_ops = {"CreateContainerView", "RetrievePropertiesEx"};
        std::vector<std::string> tokens;
        // Every continuation must be addressed to the property collector and carry the token of
        // the page before it.
        for (auto const& r : requests) {
            if (r.operation != "ContinueRetrievePropertiesEx") continue;
            EXPECT_EQ(r.body.get<std::string>("_this"), "propertyCollector");
            tokens.push_back(r.body.get<std::string>("token"));
        }
        EXPECT_EQ(tokens, c.tokens);
        // The expected operations are the two opening requests, one continuation per token sent
        // and DestroyView last, also when a fault ends the query; for the fault case that is
        // CreateContainerView, RetrievePropertiesEx, one ContinueRetrievePropertiesEx and
        // DestroyView.
        expected_ops.insert(expected_ops.end(), c.tokens.size(), "ContinueRetrievePropertiesEx");
        expected_ops.push_back("DestroyView");
        std::vector<std::string> ops;
        for (auto const& r : requests) ops.push_back(r.operation);
        EXPECT_EQ(ops, expected_ops);
    }
}

// Three specs, one of them repeated, go into one CreateContainerView request and one filter: the
// view's type list keeps every spec's type in order with the duplicate, and the filter holds one
// propSet per spec next to a single objectSet rooted at the view. The single page has no token, so
// exactly three requests are sent.
TEST(SimpleQueryPaging, BuildsOneFilterOverTheView) {
    FakeSoapServer fake;
    script_view(fake);
    fake.on("RetrievePropertiesEx", FakeSoapServer::response("RetrievePropertiesEx", page(host("h1"))));
    auto connection = connect_to(fake);

    vin::PropertySpec vm;
    vm.type = "VirtualMachine";
    vm.pathSet = {"name"};
    // all is set here but host_spec leaves it unset, and the first propSet, built from host_spec,
    // carries no all element.
    vm.all = false;
    vin::hl::simple_query(connection, fake_content(), vin::hl::ref("Folder", "group-h4"),
                          {host_spec(), vm, host_spec()});

    auto const requests = received(fake);
    ASSERT_EQ(requests.size(), 3u);

    ptree const& create = requests[0].body;
    EXPECT_EQ(child_names(create),
              (std::vector<std::string>{"_this", "container", "type", "type", "type", "recursive"}));
    EXPECT_EQ(create.get<std::string>("_this.<xmlattr>.type"), "ViewManager");
    EXPECT_EQ(create.get<std::string>("container"), "group-h4");
    EXPECT_EQ(create.get<std::string>("container.<xmlattr>.type"), "Folder");
    EXPECT_EQ(children_named(create, "type"),
              (std::vector<std::string>{"HostSystem", "VirtualMachine", "HostSystem"}));
    EXPECT_EQ(create.get<std::string>("recursive"), "1");

    ptree const& retrieve = requests[1].body;
    EXPECT_EQ(child_names(retrieve), (std::vector<std::string>{"_this", "specSet", "options"}));
    EXPECT_EQ(retrieve.get<std::string>("_this"), "propertyCollector");
    EXPECT_TRUE(retrieve.get_child("options").empty());
    ptree const& filter = retrieve.get_child("specSet");
    EXPECT_EQ(child_names(filter), (std::vector<std::string>{"propSet", "propSet", "propSet", "objectSet"}));
    ptree const& first_prop = filter.get_child("propSet");
    EXPECT_EQ(child_names(first_prop), (std::vector<std::string>{"type", "pathSet", "pathSet"}));
    EXPECT_EQ(children_named(first_prop, "pathSet"),
              (std::vector<std::string>{"name", "hardware.cpuInfo.numCpuPackages"}));
    // The object spec starts at the view reference the create returned and reaches the listed
    // objects through the traversal over the view's view property.
    ptree const& object_spec = filter.get_child("objectSet");
    EXPECT_EQ(child_names(object_spec), (std::vector<std::string>{"obj", "skip", "selectSet"}));
    EXPECT_EQ(object_spec.get<std::string>("obj"), "session[1]view-7");
    EXPECT_EQ(object_spec.get<std::string>("obj.<xmlattr>.type"), "ContainerView");
    EXPECT_EQ(object_spec.get<std::string>("skip"), "1");
    ptree const& traversal = object_spec.get_child("selectSet");
    EXPECT_EQ(child_names(traversal), (std::vector<std::string>{"<xmlattr>", "type", "path", "skip"}));
    EXPECT_EQ(traversal.get<std::string>("<xmlattr>.type"), "TraversalSpec");
    EXPECT_EQ(traversal.get<std::string>("type"), "ContainerView");
    EXPECT_EQ(traversal.get<std::string>("path"), "view");
    EXPECT_EQ(traversal.get<std::string>("skip"), "0");

    // The view is destroyed by the reference CreateContainerView returned, not by anything in the
    // query's arguments.
    EXPECT_EQ(requests[2].operation, "DestroyView");
    EXPECT_EQ(requests[2].body.get<std::string>("_this"), "session[1]view-7");
}

// The query checks what it needs before sending and bounds how many pages it will read, failing
// with runtime_error in both cases.
TEST(SimpleQueryPaging, RefusesWhatItCannotFinish) {
    {
        SCOPED_TRACE("no view manager: nothing is sent");
        FakeSoapServer fake;
        auto connection = connect_to(fake);
        auto content = fake_content();
        // Clearing the optional view manager makes the query fail before any request, so the fake
        // sees nothing.
        content.viewManager.clear();
        try {
            vin::hl::simple_query(connection, content, content.rootFolder, {host_spec()});
            ADD_FAILURE() << "no exception";
        } catch (std::runtime_error const& e) {
            EXPECT_STREQ(e.what(), "Unexpected VMWare API state");
        }
        EXPECT_TRUE(fake.requests().empty());
    }
    {
        SCOPED_TRACE("a server that never stops paging");
        FakeSoapServer fake;
        script_view(fake);
        fake.on("RetrievePropertiesEx",
                FakeSoapServer::response("RetrievePropertiesEx", page("<token>t</token>")));
        // Five continuations are scripted, more than the limit allows, so it is the page limit and
        // not the script that ends the query.
        for (int i = 0; i < 5; ++i)
            fake.on("ContinueRetrievePropertiesEx",
                    FakeSoapServer::response("ContinueRetrievePropertiesEx",
                                             page("<token>t</token>" + host("h"))));
        auto connection = connect_to(fake);
        try {
            // detail::simple_query takes the page limit as its last argument; with 3, the third
            // page's token would call for a fourth page, and the query throws instead.
            vin::hl::detail::simple_query(connection, fake_content(), fake_content().rootFolder,
                                          {host_spec()}, 3);
            ADD_FAILURE() << "no exception";
        } catch (std::runtime_error const& e) {
            EXPECT_STREQ(e.what(), "The property collector sent more than 3 result pages");
        }
        // The first page and two continuations; the third page's token is not followed, the view is
        // destroyed.
        auto const requests = received(fake);
        // Five requests: CreateContainerView, RetrievePropertiesEx, two continuations and
        // DestroyView.
        ASSERT_EQ(requests.size(), 5u);
        EXPECT_EQ(requests.back().operation, "DestroyView");
    }
}

// Whatever error ends a query, the view is destroyed afterwards as long as the connection can
// still carry a request, and the caller sees the query's own error even when DestroyView faults as
// well. Only where a page never arrives and the exchange times out is no DestroyView sent.
TEST(SimpleQueryPaging, DestroysTheViewWhateverEndsTheQuery) {
    auto const fault = [](std::string const& text) {
        return FakeSoapServer::fault(text,
                                     "<InvalidArgumentFault xsi:type=\"InvalidArgument\">"
                                     "<invalidProperty>x</invalidProperty></InvalidArgumentFault>");
    };
    std::string const busy = fault("A specified parameter was not correct: x");
    auto const first_page =
        FakeSoapServer::response("RetrievePropertiesEx", page("<token>t1</token>" + host("h1")));
    struct failing_case {
        char const* what;
        std::function<void(FakeSoapServer&)> script;
        std::string error;  // the query's own error, whatever DestroyView does
        bool destroyed;     // false when the failed exchange left the connection unusable
        // The time-out of each exchange: short only where a page never comes, far beyond any answer
        // of the fake elsewhere.
        std::chrono::milliseconds timeout = std::chrono::seconds(60);
    };
    // In the reader case the page holds an object without obj, so building it fails with the
    // tree's missing-node error. In the last case the continuation gets no answer and the
    // one-second time-out ends the read, leaving no DestroyView.
    failing_case const cases[] = {
        {"a fault on the first page", [&](FakeSoapServer& f) { f.on("RetrievePropertiesEx", busy); },
         "A specified parameter was not correct: x", true},
        {"a page the reader rejects",
         [&](FakeSoapServer& f) {
             f.on("RetrievePropertiesEx",
                  FakeSoapServer::response("RetrievePropertiesEx", page("<objects><propSet/></objects>")));
         },
         "No such node (obj)", true},
        {"DestroyView failing as well",
         [&](FakeSoapServer& f) {
             f.on("RetrievePropertiesEx", first_page);
             f.on("ContinueRetrievePropertiesEx", busy);
             f.on("DestroyView", fault("The view is already gone"));
         },
         "A specified parameter was not correct: x", true},
        {"a page that never comes",
         [&](FakeSoapServer& f) {
             f.on("RetrievePropertiesEx", first_page);
             f.push_silent();
         },
         "read_until: Connection timed out", false, std::chrono::seconds(1)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSoapServer fake;
        // CreateContainerView is scripted before the case's script and the default DestroyView
        // reply after it, so a case's own DestroyView reply is registered ahead of the default.
        fake.on("CreateContainerView",
                FakeSoapServer::response("CreateContainerView",
                                         "<returnval type=\"ContainerView\">session[1]view-7</returnval>"));
        c.script(fake);
        fake.on("DestroyView", FakeSoapServer::response("DestroyView", ""));
        auto connection = connect_to(fake, c.timeout);
        try {
            vin::hl::simple_query(connection, fake_content(), fake_content().rootFolder, {host_spec()});
            ADD_FAILURE() << "no exception";
        } catch (std::exception const& e) {
            // The comparison is of the whole message, whatever exception type carries it.
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        auto const requests = received(fake);
        ASSERT_FALSE(requests.empty());
        // destroyed is checked against whether the very last request was DestroyView, and then
        // that it names the created view.
        EXPECT_EQ(requests.back().operation == "DestroyView", c.destroyed);
        if (c.destroyed) {
            EXPECT_EQ(requests.back().body.get<std::string>("_this"), "session[1]view-7");
        }
    }
}

// One simulator, with two stand-alone hosts and a cluster of three, is started for the whole suite
// and shared by its tests; each test gets its own connection, service content and logged-in
// session.
class SimulatorQuery : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Without the simulator sim stays null, and SetUp stops each test through REQUIRE_PEER.
        if (!fixtures::VsphereSimulator::available()) return;
        fixtures::SimulatorOptions options;
        options.hosts = 2;
        options.clusters = 1;
        options.cluster_hosts = 3;
        sim = new fixtures::VsphereSimulator(options);
    }
    static void TearDownTestSuite() {
        // Deleting null is harmless, so teardown also works when the simulator was never started.
        delete sim;
        sim = nullptr;
    }
    void SetUp() override {
        REQUIRE_PEER(sim != nullptr, "the vSphere simulator fixture (go and govmomi)");
        connection = std::make_unique<wiz::Connection>(sim->connection_parameters());
        content = vin::hl::get_service(*connection);
        // login_user needs the session manager reference, so its absence stops the test here.
        ASSERT_TRUE(content.sessionManager);
        vin::hl::login_user(*connection, *content.sessionManager, sim->user(), sim->password());
    }

    static fixtures::VsphereSimulator* sim;
    std::unique_ptr<wiz::Connection> connection;
    vin::ServiceContent content;
};

fixtures::VsphereSimulator* SimulatorQuery::sim = nullptr;

// Each host must be a HostSystem reporting two CPU packages, and a name set as large as the result
// shows that no name appears twice.
TEST_F(SimulatorQuery, ListsEveryHostWithItsSocketCount) {
    auto const objects = vin::hl::simple_query(*connection, content, content.rootFolder, {host_spec()});
    ASSERT_EQ(objects.size(), 5u);  // two stand-alone hosts and three in the cluster
    std::set<std::string> names;
    for (auto const& object : objects) {
        EXPECT_EQ(object.obj.type, "HostSystem");
        vin::hl::PropertySetView const props(object.propSet);
        names.insert(props["name"].tree.data());
        EXPECT_EQ(std::stoi(props["hardware.cpuInfo.numCpuPackages"].tree.data()), 2);
    }
    EXPECT_EQ(names.size(), objects.size());
    EXPECT_EQ(names.count(""), 0u);

    // The view is gone once the query has returned: a second query makes its own.
    EXPECT_EQ(vin::hl::simple_query(*connection, content, content.rootFolder, {host_spec()}).size(), 5u);
}

// Reads each machine's device list and parses every VirtualDevice as a card, counting only those
// with a MAC address, as the device test does with a fixed list. Every MAC must be six lower-case
// hex pairs joined by colons, and every machine needs at least one card.
TEST_F(SimulatorQuery, ReadsTheMacAddressesOfEveryMachine) {
    vin::PropertySpec spec;
    spec.type = "VirtualMachine";
    spec.pathSet = {"name", "config.hardware.device"};
    auto const machines = vin::hl::simple_query(*connection, content, content.rootFolder, {spec});
    ASSERT_FALSE(machines.empty());

    std::regex const mac("[0-9a-f]{2}(:[0-9a-f]{2}){5}");
    for (auto const& machine : machines) {
        vin::hl::PropertySetView const props(machine.propSet);
        auto const& devices = props["config.hardware.device"].tree;
        // The device property arrives as an array, recognised by its xsi:type attribute.
        ASSERT_EQ(vin::hl::xsi_type_of(devices), "ArrayOfVirtualDevice");
        int cards = 0;
        for (auto const& device : devices) {
            if (device.first != "VirtualDevice") continue;
            auto const card = wiz::from_ptree<vin::VirtualEthernetCard>(device.second);
            if (!card.macAddress) continue;
            ++cards;
            EXPECT_TRUE(std::regex_match(*card.macAddress, mac)) << *card.macAddress;
        }
        EXPECT_GE(cards, 1) << props["name"].tree.data();
    }
}

}  // namespace
