// Hyper-V over HTTPS: the fake host serves certificates signed by the test authority.
#include "hz/computer_system.h"
#include "hz/connection.h"
#include "hz/error.h"
#include "hz/query.h"
#include "tests/certs/test_certs.h"
#include "tests/fakes/wsman/server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using hz::ComputerSystem;
using pred = hz::detail::Predicate<hz::detail::AttrType, std::string>;

// A fake host serving HTTPS with the certificate and key files of the given identity.
wsfake::config https_host(test_certs::server_identity const& identity) {
    wsfake::config c;
    c.tls = true;
    c.certificate_file = identity.certificate;
    c.key_file = identity.key;
    return c;
}

// With the certificate naming the host and the test authority supplied as CA file, the Identify,
// the Enumerate and one Pull all travel over TLS. Thirty machines with a page of 20 take exactly
// one Pull after the Enumerate.
TEST(HyperVOverHttps, TrustedCertificateForTheHostCarriesEveryRequest) {
    wsfake::config c = https_host(test_certs::right_name());
    c.model = wsfake::make_host(wsfake::default_host(30));
    c.page_size = 20;  // one Pull after the Enumerate
    wsfake::server server(c);

    hz::HyperVConnection const connection("127.0.0.1", server.port(), c.user, c.password, true,
                                          test_certs::ca_file());
    // The vendor is read from the Identify reply during connecting.
    EXPECT_EQ(connection.data->product_vendor, "Microsoft Corporation");
    auto const vms = hz::detail::Query<ComputerSystem, pred>(
                         connection, ComputerSystem::Caption == std::string("Virtual Machine"))
                         .exec();
    EXPECT_EQ(vms.size(), 30u);

    std::vector<std::string> actions;
    for (auto const& r : server.requests()) actions.push_back(r.action);
    EXPECT_EQ(actions, (std::vector<std::string>{"Identify", "Enumerate", "Pull"}));
}

// Both certificates are signed by the same authority: only the host-name check
// can refuse the wrong one, and without the authority the right one is refused too.
TEST(HyperVOverHttps, RefusedCertificatesGiveTheTransportError) {
    struct row {
        char const* label;
        test_certs::server_identity identity;
        std::string ca_file;
    };
    // An empty CA file leaves verification to the system's store, which lacks the test authority.
    row const rows[] = {
        {"wrong name, trusted authority", test_certs::wrong_name(), test_certs::ca_file()},
        {"right name, the system's store", test_certs::right_name(), ""},
    };
    for (row const& r : rows) {
        SCOPED_TRACE(r.label);
        wsfake::config const c = https_host(r.identity);
        wsfake::server server(c);
        try {
            // The connection is expected to fail while verifying the peer, before any request is
            // sent.
            hz::HyperVConnection("127.0.0.1", server.port(), c.user, c.password, true, r.ca_file);
            ADD_FAILURE() << "the certificate was accepted";
        } catch (hz::hyperv_error const& e) {
            EXPECT_STREQ(e.what(), ("Failed to connect to WinRM service: " +
                                    hz::wsman::client::error_text(CURLE_PEER_FAILED_VERIFICATION) +
                                    ": Failed to connect")
                                       .c_str());
        }
        // The handshake fails before any HTTP request, so the server records nothing, not even
        // Identify.
        EXPECT_TRUE(server.requests().empty());
    }
}

}  // namespace
