/*
 * Tests the WS-Management XML helpers and the client against a fake server. Parsing must reject
 * empty, malformed and DOCTYPE-carrying text. Element lookup filters by namespace URI and local
 * name. The client reports a silent server and an unformable URL as curl error codes, which
 * last_error exposes.
 */
#include "hz/wsman/client.h"
#include "hz/wsman/xml.h"
#include "tests/fakes/wsman/server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace {

using namespace hz::wsman;

TEST(WsmanXml, RejectsWhatIsNotAPlainXmlDocument) {
    char const* const bad[] = {
        "",
        "not xml at all",
        "<a><b></a>",
        // A document type declaration could declare entities; SOAP forbids it.
        "<!DOCTYPE a [<!ENTITY e \"boom\">]><a>&e;</a>",
        "<!DOCTYPE a SYSTEM \"http://127.0.0.1:1/x.dtd\"><a/>",
    };
    for (char const* text : bad) EXPECT_FALSE(parse(text)) << text;
    EXPECT_TRUE(parse("<a/>"));
}

TEST(WsmanXml, WalksElementsByNamespaceAndName) {
    auto doc = parse(
        "<s:Envelope xmlns:s='http://www.w3.org/2003/05/soap-envelope' xmlns:p='urn:p' xmlns:q='urn:q'>"
        "<s:Body><p:A/> text <q:A k='1'/><p:B>x<p:C>y</p:C>z</p:B><p:A/></s:Body></s:Envelope>");
    node body = soap_body(doc.get());
    ASSERT_NE(body, nullptr);
    // A null namespace matches any namespace, so the two urn:p A elements and the one urn:q A
    // element give 3.
    EXPECT_EQ(child_count(body, nullptr, "A"), 3);
    EXPECT_EQ(child_count(body, "urn:p", "A"), 2);
    EXPECT_EQ(child_count(body, nullptr, nullptr), 4);  // the text between is no element
    // Index 1 among all A children, counting from zero, is the urn:q element, which carries k='1'.
    EXPECT_EQ(attribute(child(body, nullptr, "A", 1), nullptr, "k"), "1");
    // Only one urn:q A exists, so index 1 is past the end and yields null.
    EXPECT_EQ(child(body, "urn:q", "A", 1), nullptr);
    // Text gathers the text of all descendants in order: "x", then "y" from C, then "z".
    EXPECT_EQ(text(child(body, nullptr, "B")), "xyz");
    EXPECT_EQ(text(child(body, nullptr, "Missing")), std::nullopt);
    // Names without the SOAP envelope namespace are not recognised, so no Body is found.
    EXPECT_EQ(soap_body(parse("<Envelope><Body/></Envelope>").get()), nullptr);
}

TEST(WsmanClient, SilentServerEndsWithTimeoutError) {
    wsfake::config c;
    wsfake::server server(c);
    server.set_script([](wsfake::request_record const&) {
        return wsfake::scripted_reply{wsfake::scripted_reply::kind::silent, 0, {}};
    });
    client cl("http", "127.0.0.1", server.port(), "/wsman", c.user, c.password);
    // Without this bound, the silent reply would hold the call until the client's default timeout.
    cl.set_transport_timeout(std::chrono::milliseconds(300));
    EXPECT_FALSE(cl.identify(options{}));
    EXPECT_EQ(cl.last_error(), CURLE_OPERATION_TIMEDOUT);
}

TEST(WsmanClient, HostThatCannotFormAUrlIsATransportError) {
    client cl("http", "evil.example/x?y#", 5985, "/wsman", "u", "p");
    EXPECT_FALSE(cl.identify(options{}));
    EXPECT_EQ(cl.last_error(), CURLE_URL_MALFORMAT);
    // An IPv6 literal is put in brackets so its colons are not read as the port separator.
    EXPECT_EQ(client("http", "::1", 5985, "/wsman", "u", "p").url(), "http://[::1]:5985/wsman");
}

}  // namespace
