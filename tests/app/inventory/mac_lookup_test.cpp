// Lookup of the host that runs a virtual machine, against simulated vSphere
// endpoints and the fake Hyper-V server, through the registered hypervisor rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/inventory/host_info.h"
#include "tests/app/inventory/inventory_fixture.h"
#include "tests/app/inventory/inventory_sim_process.h"
#include "tests/fakes/hostile/hostile_peer.h"
#include "tests/fakes/wsman/server.h"
#include "tests/support/peer.h"
#include "tests/support/refusing_port.h"

namespace {

using qo::host_info_for_vm_mac;
using qo::host_information;

// Counts overlapping occurrences because the search restarts one past each match: count_of("aaa",
// "aa") finds positions 0 and 1 and gives 2.
std::size_t count_of(std::string const& text, std::string const& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Callers check index() == 1 before this, so the result holds a host answer.
host_information const& answer_of(qo::host_lookup_result const& r) { return r.get<host_information>(); }

class MacLookupTest : public qo_test::DatabaseTest {
  protected:
    // Each test process starts only the simulators its test uses.
    static qo_test::inventory_sim& sim(std::unique_ptr<qo_test::inventory_sim>& slot,
                                       std::vector<std::string> flags) {
        // Starts the simulator on first use and keeps it in the static slot until
        // TearDownTestSuite, so later calls reuse it and ignore their flags.
        if (!slot) slot = std::make_unique<qo_test::inventory_sim>(flags);
        return *slot;
    }
    static qo_test::inventory_sim& vcenter() { return sim(vcenter_, {}); }
    // Each accessor has its own slot, so the three simulators with different flags can run side by
    // side.
    static qo_test::inventory_sim& single_host() { return sim(single_host_, {"-esx"}); }
    static qo_test::inventory_sim& orphaned() { return sim(orphaned_, {"-orphan"}); }
    static void TearDownTestSuite() {
        vcenter_.reset();
        single_host_.reset();
        orphaned_.reset();
    }

    // Matches the address exactly in the form the simulator reports it, lowercase with colons. An
    // address no machine has throws, so a wrong expectation fails loudly instead of comparing
    // against an empty host.
    static std::string host_of(qo_test::inventory_sim const& sim, std::string const& mac) {
        for (auto const& m : sim.machines())
            if (std::find(m.macs.begin(), m.macs.end(), mac) != m.macs.end()) return m.host;
        throw std::logic_error("no machine has " + mac);
    }

    static std::unique_ptr<qo_test::inventory_sim> vcenter_, single_host_, orphaned_;
};

std::unique_ptr<qo_test::inventory_sim> MacLookupTest::vcenter_, MacLookupTest::single_host_,
    MacLookupTest::orphaned_;

TEST_F(MacLookupTest, NoHypervisorGivesNoAnswer) {
    // With no hypervisor rows the lookup returns the empty alternative and must not log even the
    // search line.
    std::string log = capture_log([] { EXPECT_EQ(host_info_for_vm_mac("00:50:56:ab:cd:ef").index(), 0u); });
    EXPECT_EQ(log, "");
}

TEST_F(MacLookupTest, VSphereMatchesTheAddressInNormalForm) {
    REQUIRE_PEER(qo_test::inventory_sim::available(), qo_test::inventory_sim_peer);
    add_hypervisor("vc", "vmware", "127.0.0.1", vcenter().port());
    struct form {
        std::string searched;
        std::string adapter;  // as the simulator reports it; empty: no match
    };
    // The last machine's second adapter carries ...:ef; the other forms name other machines.
    std::vector<form> const forms = {
        {"00-50-56-AB-CD-EF", "00:50:56:ab:cd:ef"},
        {"00:50:56:AB:CD:EF", "00:50:56:ab:cd:ef"},
        {"00:50:56:ab:cd:10", "00:50:56:ab:cd:10"},
        {"00-50-56-ab-cd-12", "00:50:56:ab:cd:12"},
        {"0050.56ab.cdef", ""},
        {" 00:50:56:ab:cd:ef", ""},
        {"00:50:56:ab:cd:e", ""},
    };
    // Each form is searched against the same single registered endpoint. Dashes and uppercase are
    // accepted, while dotted groups, a leading space or a short last group give no answer.
    for (form const& f : forms) {
        SCOPED_TRACE(f.searched);
        qo::host_lookup_result const r = host_info_for_vm_mac(f.searched);
        if (f.adapter.empty()) {
            EXPECT_EQ(r.index(), 0u);
            continue;
        }
        ASSERT_EQ(r.index(), 1u);
        EXPECT_EQ(answer_of(r).name, host_of(vcenter(), f.adapter));
        // The ident is compared with the uuid the simulator printed at start, so the answer names
        // the endpoint that was queried.
        EXPECT_EQ(answer_of(r).ident, vcenter().instance_uuid());
        EXPECT_EQ(answer_of(r).num_sockets, 2);
    }
}

TEST_F(MacLookupTest, EveryFailingHypervisorIsLoggedAndPassedOver) {
    REQUIRE_PEER(qo_test::inventory_sim::available(), qo_test::inventory_sim_peer);
    fakes::HostilePeer deep(fakes::hostile_reply::deep);
    // A Hyper-V server that answers the probe and drops the adapter query.
    wsfake::server dropping{wsfake::config{}};
    // Requests other than Enumerate get nullopt and thus the server's normal reply, so the probe
    // succeeds. Every Enumerate is answered by closing the connection with no status and no body.
    dropping.set_script([](wsfake::request_record const& r) -> std::optional<wsfake::scripted_reply> {
        if (r.action != "Enumerate") return std::nullopt;
        return wsfake::scripted_reply{wsfake::scripted_reply::kind::close, 0, {}};
    });
    // Nine rows are registered in this order. Every row before "first" fails in a different way,
    // "first" answers, and "second" is never reached.
    add_hypervisor("odd", "VMware", "127.0.0.1", vcenter().port());
    test_support::refusing_port const refusing;
    add_hypervisor("refused", "vmware", "127.0.0.1", refusing.port());
    add_hypervisor("badlogin", "vmware", "127.0.0.1", vcenter().port(), "user", "");
    add_hypervisor("nowsman", "hyperv", "127.0.0.1", refusing.port());
    // The host field carries a path, so this row fails on the host name before any connection is
    // made.
    add_hypervisor("slashed", "vmware", "vc.example/sdk", 443);
    add_hypervisor("deep", "vmware", "127.0.0.1", deep.port());
    add_hypervisor("dropping", "hyperv", "127.0.0.1", dropping.port(), "administrator", "S3cret!pw");
    add_hypervisor("first", "vmware", "127.0.0.1", vcenter().port());
    add_hypervisor("second", "vmware", "127.0.0.1", vcenter().port());

    qo::host_lookup_result r;
    // The result is assigned inside the capture so that the log holds every line the lookup wrote.
    std::string const log = capture_log([&] { r = host_info_for_vm_mac("00:50:56:ab:cd:11"); });

    ASSERT_EQ(r.index(), 1u) << log;
    EXPECT_EQ(answer_of(r).name, host_of(vcenter(), "00:50:56:ab:cd:11"));
    std::string const errors[] = {
        "Unrecognized hypervisor type \"VMware\"\n",
        "Failed to query hypervisor \"refused\": ",
        "Error communicating with VMWare host \"badlogin\": ",
        "Failed to query hypervisor \"nowsman\": Failed to connect to WinRM service",
        "Failed to query hypervisor \"slashed\": Invalid endpoint host name",
        "Failed to query hypervisor \"deep\": Reply nested too deeply: more than 256 levels\n",
        "Failed to query hypervisor \"dropping\": Error executing query: `SELECT * FROM "
        "Msvm_SyntheticEthernetPortSettingData WHERE Address = '005056abcd11'`: ",
    };
    for (std::string const& error : errors)
        EXPECT_NE(log.find("[ERROR   ] " + error), std::string::npos) << error;
    // Exactly the seven expected errors are logged, so "first" answered without an error of its
    // own.
    EXPECT_EQ(count_of(log, "[ERROR   ]"), std::size(errors)) << log;
    // The first hypervisor that answers ends the search: the last is never asked.
    EXPECT_EQ(count_of(log, "[INFO    ] Searching for information on MAC address: 00:50:56:ab:cd:11\n"), 8u)
        << log;
}

TEST_F(MacLookupTest, AHostThatCannotBeDeterminedEndsTheSearch) {
    REQUIRE_PEER(qo_test::inventory_sim::available(), qo_test::inventory_sim_peer);
    struct failing {
        std::string name;
        qo_test::inventory_sim* sim;
        std::string mac;
        std::string message;
    };
    // Each case pairs a simulator that cannot name the host with the MAC to search and a fragment
    // the thrown message must contain. For "esx" only the quoted hypervisor name is required.
    std::vector<failing> const cases = {
        {"esx", &single_host(), "00:50:56:AB:CD:EF", "\"esx\""},
        {"orphan", &orphaned(), "00-50-56-AB-CD-10",
         "Could not find the host system for the VM that was already discoverred running within hypervisor "
         "\"orphan\" (Searched MAC address was 00-50-56-AB-CD-10)"},
    };
    for (failing const& c : cases) {
        SCOPED_TRACE(c.name);
        // Tables are cleared on every pass so each case sees only its own failing row followed by
        // "after".
        clear_tables();
        add_hypervisor(c.name, "vmware", "127.0.0.1", c.sim->port());
        add_hypervisor("after", "vmware", "127.0.0.1", vcenter().port());
        std::string const log = capture_log([&] {
            try {
                host_info_for_vm_mac(c.mac);
                ADD_FAILURE() << "no error";
            } catch (qo::host_lookup_error const& e) {
                EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            }
        });
        // One search line means the error ended the lookup at the first row, and the working
        // vcenter row "after" was never asked.
        EXPECT_EQ(count_of(log, "Searching for information on MAC address"), 1u) << log;
    }
}

TEST_F(MacLookupTest, AddressNobodyHasGivesNoAnswer) {
    REQUIRE_PEER(qo_test::inventory_sim::available(), qo_test::inventory_sim_peer);
    add_hypervisor("vc", "vmware", "127.0.0.1", vcenter().port());
    wsfake::server hyperv{wsfake::config{}};
    add_hypervisor("hv", "hyperv", "127.0.0.1", hyperv.port(), "administrator", "S3cret!pw");
    // Neither the vcenter simulator nor the default fake model has this address, so both rows are
    // asked and neither answers.
    EXPECT_EQ(host_info_for_vm_mac("00:50:56:00:00:00").index(), 0u);
    // Hyper-V stops after the adapter query.
    for (auto const& request : hyperv.requests())
        EXPECT_EQ(request.filter.find("ASSOCIATORS"), std::string::npos);
}

// --- Hyper-V ---

class HyperVMacLookupTest : public qo_test::DatabaseTest {
  protected:
    // Registers a row named "hv" each call, so a caller that searches twice clears the tables
    // first. The result comes back through r and the captured log is returned.
    std::string search(wsfake::server& server, std::string const& mac, qo::host_lookup_result& r) {
        add_hypervisor("hv", "hyperv", "127.0.0.1", server.port(), "administrator", "S3cret!pw");
        return capture_log([&] { r = host_info_for_vm_mac(mac); });
    }

    static std::size_t index_of(wsfake::host_model const& m, std::string const& cls,
                                std::string const& property, std::string const& value) {
        // Returns the first instance of class cls whose property has value as its first value. It
        // throws when there is none, so a changed default model shows up as an error instead of a
        // wrong index.
        for (std::size_t i = 0; i < m.instances.size(); ++i) {
            auto const* p = m.instances[i].find(property);
            if (m.instances[i].class_name == cls && p && !p->values.empty() && p->values[0] == value)
                return i;
        }
        throw std::logic_error("no " + cls + " with " + property + " " + value);
    }

    static void unlink(wsfake::host_model& m, std::size_t i, std::string const& other_class) {
        auto& a = m.associations;
        // Drops every association pair that links instance i with any instance of other_class, in
        // either direction, leaving i's other links in place.
        a.erase(std::remove_if(a.begin(), a.end(),
                               [&](auto const& p) {
                                   return (p.first == i && m.instances[p.second].class_name == other_class) ||
                                          (p.second == i && m.instances[p.first].class_name == other_class);
                               }),
                a.end());
    }
};

TEST_F(HyperVMacLookupTest, AnswersWithTheServerItself) {
    wsfake::server server{wsfake::config{}};
    struct form {
        std::string searched;
        std::string sent;
    };
    for (form const& f :
         std::vector<form>{{"00:15:5D:00:00:02", "00155D000002"}, {"00-15-5D-00-00-02", "00155D000002"}}) {
        SCOPED_TRACE(f.searched);
        // The same server serves both passes, so its request record and the tables are reset so
        // that the check sees only this pass's query.
        clear_tables();
        server.clear_requests();
        qo::host_lookup_result r;
        std::string const log = search(server, f.searched, r);
        ASSERT_EQ(r.index(), 1u) << log;
        EXPECT_EQ(answer_of(r).ident, "4C4C4544-0042-3510-8052-B4C04F4E3032/B52RN02");
        EXPECT_EQ(answer_of(r).name, "HV-01");
        EXPECT_EQ(answer_of(r).num_sockets, 2);
        EXPECT_NE(log.find("[INFO    ] Connect to Hyper-V administrator@127.0.0.1\n"), std::string::npos)
            << log;
        bool sent = false;
        for (auto const& request : server.requests())
            sent = sent || request.filter.find("Address = '" + f.sent + "'") != std::string::npos;
        EXPECT_TRUE(sent);
    }
}

TEST_F(HyperVMacLookupTest, CaseOfTheAddressIsLeftToTheServer) {
    wsfake::server server{wsfake::config{}};
    qo::host_lookup_result r;
    search(server, "00-15-5d-00-00-02", r);
    bool sent = false;
    for (auto const& request : server.requests())
        sent = sent || request.filter.find("Address = '00155d000002'") != std::string::npos;
    EXPECT_TRUE(sent);
}

TEST_F(HyperVMacLookupTest, WsManagementFaultIsPassedOver) {
    wsfake::server server{wsfake::config{}};
    // Only Enumerate requests for the adapter class get the 500 fault, so the probe and any other
    // query still succeed.
    server.set_script([](wsfake::request_record const& r) -> std::optional<wsfake::scripted_reply> {
        if (r.action != "Enumerate" ||
            r.filter.find("Msvm_SyntheticEthernetPortSettingData") == std::string::npos)
            return std::nullopt;
        return wsfake::scripted_reply{
            wsfake::scripted_reply::kind::reply, 500,
            wsfake::fault_envelope("w:InvalidSelectors", "bad query", std::string("1359"))};
    });
    qo::host_lookup_result r;
    std::string const log = search(server, "00:15:5D:00:00:01", r);
    // A fault on the adapter query is logged with the query text and "Internal error" and yields
    // no answer instead of a thrown error.
    EXPECT_EQ(r.index(), 0u);
    EXPECT_NE(
        log.find("[ERROR   ] Failed to query hypervisor \"hv\": Error executing query: `SELECT * FROM "
                 "Msvm_SyntheticEthernetPortSettingData WHERE Address = '00155D000001'`: Internal error\n"),
        std::string::npos)
        << log;
}

TEST_F(HyperVMacLookupTest, AServerThatDescribesItselfAmbiguouslyEndsTheSearch) {
    using mutation = std::function<void(wsfake::host_model&)>;
    struct broken {
        std::string message;
        mutation change;
    };
    std::vector<broken> const cases = {
        {"Could not get VM's setting data",
         [](wsfake::host_model& m) {
             // Cuts the adapter from its settings data, so the lookup finds the adapter but not
             // the VM it belongs to.
             unlink(m, index_of(m, "Msvm_SyntheticEthernetPortSettingData", "Address", "00155D000001"),
                    "Msvm_VirtualSystemSettingData");
         }},
        {"Could not find VM with the given settings",
         [](wsfake::host_model& m) {
             unlink(m, index_of(m, "Msvm_VirtualSystemSettingData", "ElementName", "vm-01"),
                    "Msvm_ComputerSystem");
         }},
        {"Unexpected Hyper-V settings",
         [](wsfake::host_model& m) {
             // A copy of the host's own computer-system instance is added, so the host query
             // matches two instances instead of one.
             auto twin = m.instances[index_of(m, "Win32_ComputerSystem", "Name", "HV-01")];
             m.add(twin);
         }},
        {"Unexpected Hyper-V setup",
         [](wsfake::host_model& m) {
             // Renaming the host's Msvm_ComputerSystem instance leaves it out of step with the
             // Win32_ComputerSystem name HV-01.
             m.instances[index_of(m, "Msvm_ComputerSystem", "Name", "HV-01")].set("Name", "HV-99");
         }},
    };
    for (broken const& c : cases) {
        SCOPED_TRACE(c.message);
        clear_tables();
        wsfake::config config;
        // The change is made to the model before the server is built from the config, so the
        // server serves the altered model from its first request.
        c.change(config.model);
        wsfake::server server{config};
        add_hypervisor("hv", "hyperv", "127.0.0.1", server.port(), "administrator", "S3cret!pw");
        // A second row on the same server is registered so that the case shows a thrown error, and
        // not only a failure that is logged and passed over.
        add_hypervisor("after", "hyperv", "127.0.0.1", server.port(), "administrator", "S3cret!pw");
        try {
            host_info_for_vm_mac("00:15:5D:00:00:01");
            ADD_FAILURE() << "no error";
        } catch (qo::host_lookup_error const& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
