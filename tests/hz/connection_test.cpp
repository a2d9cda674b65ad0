/*
 * Checks how opening a HyperVConnection against the fake server turns Identify results into a WMI
 * generation and a product vendor. It also checks the message produced for each kind of failure:
 * bad credentials, scripted HTTP replies, transport errors and out-of-range ports. Each failure is
 * expected as a hz::hyperv_error with code -300, and its text is compared exactly.
 */
#include "hz/connection.h"
#include "hz/error.h"
#include "tests/hz/fake_host.h"
#include "tests/support/refusing_port.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <optional>

namespace {

using hz::detail::WmiVersion;

// Returns the what() text of the hyperv_error thrown by open after checking its code and category;
// if open returns normally, it records a test failure and returns an empty string.
std::string failure_of(std::function<void()> const& open) {
    try {
        open();
    } catch (hz::hyperv_error const& e) {
        EXPECT_EQ(e.code().value(), -300);
        EXPECT_EQ(&e.code().category(), &hz::hyperv_category());
        return e.what();
    }
    ADD_FAILURE() << "the connection opened";
    return {};
}

TEST(HyperVConnection, NamespaceGenerationFollowsTheProductVersion) {
    struct row {
        std::optional<std::string> version;
        WmiVersion expected;
    };
    // An "OS: 6.0" or "OS: 6.1" version selects v1, while 6.3, 10.0, text that does not start with
    // "OS:" and an empty string select v2. A missing version falls back to v1.
    row const rows[] = {
        {"OS: 6.1.7601 SP: 1.0 Stack: 2.0", WmiVersion::virtualization_v1},
        {"OS: 6.0.6002", WmiVersion::virtualization_v1},
        {"OS: 6.3.9600 SP: 0.0 Stack: 3.0", WmiVersion::virtualization_v2},
        {"OS: 10.0.14393", WmiVersion::virtualization_v2},
        {"Build OS: 6.1.7601", WmiVersion::virtualization_v2},
        {"", WmiVersion::virtualization_v2},
        {std::nullopt, WmiVersion::virtualization_v1},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.version.value_or("(none)"));
        wsfake::config c;
        c.product_version = r.version;
        fake_host host(c);
        auto const connection = host.connect();
        EXPECT_EQ(connection.data->version, r.expected);
        EXPECT_EQ(connection.data->product_vendor, "Microsoft Corporation");
    }
}

TEST(HyperVConnection, ProductVendorDefaultsToUnknownOnlyWhenAbsent) {
    // Only an absent vendor becomes "Unknown"; an empty vendor string is kept as it is.
    for (auto const& [vendor, expected] :
         {std::pair<std::optional<std::string>, std::string>{std::nullopt, "Unknown"}, {std::string(), ""}}) {
        wsfake::config c;
        c.product_vendor = vendor;
        EXPECT_EQ(fake_host(c).connect().data->product_vendor, expected);
    }
}

TEST(HyperVConnection, WrongPasswordIsHttp401) {
    fake_host host;
    EXPECT_EQ(failure_of([&] {
                  hz::HyperVConnection("127.0.0.1", host.server.port(), host.cfg.user, "wrong", false);
              }),
              "Failed to connect to WinRM service: HTTP 401: Unauthorized: Failed to connect");
}

TEST(HyperVConnection, ScriptedIdentifyFailures) {
    struct row {
        int status;
        std::string body;
        std::string text;
    };
    std::string const ok_identity = soap(
        "<wsmid:IdentifyResponse "
        "xmlns:wsmid='http://schemas.dmtf.org/wbem/wsman/identity/1/wsmanidentity.xsd'/>");
    // A non-200 status is reported with its reason phrase, or "(Unknown)" when the code has none
    // (306, 600), even when a 302 carries a valid identity. A 200 with an empty body, broken
    // markup or a DOCTYPE in front reports "(Error unknown)".
    row const rows[] = {
        {500, wsfake::fault_envelope("w:AccessDenied", "Access is denied.", "5"),
         ": HTTP 500: Internal Server Error"},
        {306, "", ": HTTP 306: (Unknown)"},
        {302, ok_identity, ": HTTP 302: Found"},
        {600, "", ": HTTP 600: (Unknown)"},
        {511, "", ": HTTP 511: Network Authentication Rqeuired"},
        {200, "", " (Error unknown)"},
        {200, "<html>It works</html", " (Error unknown)"},
        {200, "<!DOCTYPE x [<!ENTITY e SYSTEM 'file:///etc/passwd'>]>" + ok_identity, " (Error unknown)"},
    };
    fake_host host;
    for (auto const& r : rows) {
        SCOPED_TRACE(r.status);
        // The script captures r by reference, which is safe because connect runs within the same
        // iteration; each set_script replaces the script set before it.
        host.server.set_script([&](wsfake::request_record const&) {
            return wsfake::scripted_reply{wsfake::scripted_reply::kind::reply, r.status, r.body};
        });
        EXPECT_EQ(failure_of([&] { host.connect(); }),
                  "Failed to connect to WinRM service" + r.text + ": Failed to connect");
    }
}

// A fault sent with status 200 still opens the connection, with the same fallbacks as a reply that
// carries no vendor and no version.
TEST(HyperVConnection, FaultWithSuccessStatusOpensTheConnection) {
    fake_host host;
    host.server.set_script([](wsfake::request_record const&) {
        return wsfake::scripted_reply{wsfake::scripted_reply::kind::reply, 200,
                                      wsfake::fault_envelope("w:InternalError", "x", "1359")};
    });
    auto const connection = host.connect();
    EXPECT_EQ(connection.data->product_vendor, "Unknown");
    EXPECT_EQ(connection.data->version, WmiVersion::virtualization_v1);
}

// Transport failures embed curl's own error text for the curl code.
TEST(HyperVConnection, TransportErrorsShowTheTransportText) {
    test_support::refusing_port const refusing;
    EXPECT_EQ(failure_of([&] { hz::HyperVConnection("127.0.0.1", refusing.port(), "u", "p", false); }),
              "Failed to connect to WinRM service: " + hz::wsman::client::error_text(CURLE_COULDNT_CONNECT) +
                  ": Failed to connect");

    // A self-signed certificate is not trusted.
    wsfake::config c;
    c.tls = true;
    fake_host host(c);
    EXPECT_EQ(
        failure_of([&] { hz::HyperVConnection("127.0.0.1", host.server.port(), c.user, c.password, true); }),
        "Failed to connect to WinRM service: " +
            hz::wsman::client::error_text(CURLE_PEER_FAILED_VERIFICATION) + ": Failed to connect");

    // Plain HTTP to a TLS port and a server that closes the connection.
    EXPECT_NE(
        failure_of([&] { hz::HyperVConnection("127.0.0.1", host.server.port(), c.user, c.password, false); }),
        "");
    // The close kind ends the connection without a reply, which curl reports as CURLE_GOT_NOTHING.
    fake_host closing;
    closing.server.set_script([](wsfake::request_record const&) {
        return wsfake::scripted_reply{wsfake::scripted_reply::kind::close, 0, {}};
    });
    EXPECT_EQ(failure_of([&] { closing.connect(); }),
              "Failed to connect to WinRM service: " + hz::wsman::client::error_text(CURLE_GOT_NOTHING) +
                  ": Failed to connect");
}

// A port outside 1 to 65535 (0 stands for the default) is refused as it is, never reduced to 16 bits.
TEST(HyperVConnection, PortsOutsideTheRangeAreRefusedByNumber) {
    // Cut to 16 bits, 73979 and -57093 would both become 8443, 65536 would become 0 (the default),
    // and -1 would become 65535; each must instead be refused with its own number.
    for (int const port : {73979, -57093, 65536, -1}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(failure_of([&] { hz::HyperVConnection("127.0.0.1", port, "u", "p", false); }),
                  "Failed to connect to WinRM service: port " + std::to_string(port) +
                      " is outside 1 to 65535 (0 stands for the default): Failed to connect");
    }
}

}  // namespace
