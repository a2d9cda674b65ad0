#include <string>

#include <boost/property_tree/ptree.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include "tests/fixtures/vsphere_sim/simulator.h"
#include "wiz/connection.h"

namespace {

wiz::ConnectionParameters to(fixtures::VsphereSimulator const& sim, bool verify) {
    wiz::ConnectionParameters p;
    p.endpoint_host = sim.host();
    p.endpoint_port = sim.port();
    p.use_tls = sim.tls();
    p.verify_peer = verify;
    return p;
}

TEST(TlsAgainstSimulator, VerificationOffAcceptsItsSelfSignedCertificate) {
    if (!fixtures::VsphereSimulator::available()) GTEST_SKIP() << "simulator fixture not built";
    fixtures::VsphereSimulator sim;

    wiz::Connection c(to(sim, false));
    boost::property_tree::ptree body;
    body.add("_this", "ServiceInstance").put("<xmlattr>.type", "ServiceInstance");
    auto const reply = c.issue_xml_request("RetrieveServiceContent", "urn:vim25", body, "urn:vim25/6.0");
    EXPECT_EQ(reply.get<std::string>(
                  "Envelope.Body.RetrieveServiceContentResponse.returnval.rootFolder.<xmlattr>.type"),
              "Folder");

    try {
        wiz::Connection verified(to(sim, true));
        ADD_FAILURE() << "an untrusted certificate was accepted";
    } catch (boost::system::system_error const& e) {
        EXPECT_EQ(std::string(e.what()).rfind("handshake: ", 0), 0u) << e.what();
    }
}

}  // namespace
