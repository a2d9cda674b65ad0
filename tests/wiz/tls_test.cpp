#include <string>

#include <boost/property_tree/ptree.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include "tests/certs/test_certs.h"
#include "tests/fixtures/vsphere_sim/simulator.h"
#include "tests/support/peer.h"
#include "wiz/connection.h"

namespace {

constexpr char simulator_peer[] = "the vSphere simulator fixture (go and govmomi)";

wiz::ConnectionParameters to(fixtures::VsphereSimulator const& sim, bool verify) {
    wiz::ConnectionParameters p = sim.connection_parameters();
    p.verify_peer = verify;
    return p;
}

std::string root_folder_type(wiz::Connection& c) {
    boost::property_tree::ptree body;
    body.add("_this", "ServiceInstance").put("<xmlattr>.type", "ServiceInstance");
    auto const reply = c.issue_xml_request("RetrieveServiceContent", "urn:vim25", body, "urn:vim25/6.0");
    return reply.get<std::string>(
        "Envelope.Body.RetrieveServiceContentResponse.returnval.rootFolder.<xmlattr>.type");
}

// The text of the error that opening the connection fails with; empty when it opens.
std::string open_error(wiz::ConnectionParameters const& p) {
    try {
        wiz::Connection c(p);
    } catch (boost::system::system_error const& e) {
        return e.what();
    }
    return {};
}

TEST(TlsAgainstSimulator, VerificationOffAcceptsItsSelfSignedCertificate) {
    REQUIRE_PEER(fixtures::VsphereSimulator::available(), simulator_peer);
    fixtures::VsphereSimulator sim;

    wiz::Connection c(to(sim, false));
    EXPECT_EQ(root_folder_type(c), "Folder");

    EXPECT_EQ(open_error(to(sim, true)).rfind("handshake: ", 0), 0u)
        << "an untrusted certificate was accepted";
}

// With verification on, a certificate must both chain to a trusted authority and
// name the host connected to: the wrong-name certificate is signed by the same
// authority, so only the host-name check can refuse it.
TEST(TlsAgainstSimulator, VerificationChecksTheChainAndTheHostName) {
    REQUIRE_PEER(fixtures::VsphereSimulator::available(), simulator_peer);
    struct row {
        char const* label;
        test_certs::server_identity identity;
        std::string ca_file;
        std::string error;  // how the error text begins; empty: the exchange succeeds
    };
    row const rows[] = {
        {"right name, trusted authority", test_certs::right_name(), test_certs::ca_file(), ""},
        {"wrong name, trusted authority", test_certs::wrong_name(), test_certs::ca_file(), "handshake: "},
        {"right name, the system's store", test_certs::right_name(), "", "handshake: "},
        {"authority file missing", test_certs::right_name(), test_certs::ca_file() + ".missing",
         "load_verify_file: "},
    };
    for (row const& r : rows) {
        SCOPED_TRACE(r.label);
        fixtures::SimulatorOptions options;
        options.certificate_file = r.identity.certificate;
        options.key_file = r.identity.key;
        fixtures::VsphereSimulator sim(options);
        wiz::ConnectionParameters p = to(sim, true);
        ASSERT_EQ(p.endpoint_host, "127.0.0.1");
        p.ca_file = r.ca_file;
        if (r.error.empty()) {
            wiz::Connection c(p);
            EXPECT_EQ(root_folder_type(c), "Folder");
        } else {
            EXPECT_EQ(open_error(p).rfind(r.error, 0), 0u) << open_error(p);
        }
    }
}

}  // namespace
