/*
 * Tests a SOAP-over-HTTP client connection against a fake server on loopback. The fixture's
 * FakeSoapServer serves queued raw replies in order and records the exact bytes of each request. A
 * test builds a wiz::Connection from loopback parameters and calls issue_xml_request. It then
 * checks the parsed property tree, the recorded requests, the stored cookie or the exception text.
 * Cases that need the server to close the connection, or need a clean server per row, start their
 * own fake and point endpoint_port at it. The set-up tests at the end build a connection with no
 * server at all and expect construction itself to throw.
 */
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include "tests/fakes/soap/fake_soap_server.h"
#include "tests/support/loopback_soap.h"
#include "tests/support/refusing_port.h"
#include "wiz/connection.h"

namespace {

using boost::property_tree::ptree;
using fakes::FakeSoapServer;

// The server member is created anew for each test, so queued replies and recorded requests never
// leak from one test into another.
class ConnectionTest : public ::testing::Test {
  protected:
    // By default a deadline that exchanges meant to succeed never reach, however busy the machine.
    wiz::ConnectionParameters params(std::chrono::milliseconds timeout = std::chrono::minutes(5)) const {
        // Points the connection at this fixture's server on loopback, with the given per-step
        // timeout.
        return test_support::loopback_soap(server.port(), timeout);
    }

    // The _this element carries a type attribute. The first test's expected bytes show it
    // serialized as <_this type="ServiceInstance">ServiceInstance</_this>.
    static ptree body_with_this() {
        ptree body;
        body.add("_this", "ServiceInstance").put("<xmlattr>.type", "ServiceInstance");
        return body;
    }

    // Sends exactly one request and consumes exactly one final reply. Tests count calls against
    // pushed replies on that basis.
    ptree call(wiz::Connection& c) const {
        return c.issue_xml_request("RetrieveServiceContent", "urn:vim25", body_with_this(), "urn:vim25/6.0");
    }

    // What a call that must fail says.
    std::string failure_of(wiz::Connection& c) const {
        // Only std::runtime_error and types derived from it, such as boost system_error, are
        // caught. A logic_error like invalid_argument escapes and fails the test. "(no error)"
        // makes an unexpected success show up in the comparison.
        try {
            call(c);
        } catch (std::runtime_error const& e) {
            return e.what();
        }
        return "(no error)";
    }

    FakeSoapServer server;
};

// Two replies are queued, and each call consumes the next one in order.
TEST_F(ConnectionTest, SendsTheExactRequestBytes) {
    server.push(FakeSoapServer::response("RetrieveServiceContent", "<returnval>x</returnval>"));
    server.push(FakeSoapServer::response("RetrieveServiceContent", "<returnval>y</returnval>"));
    wiz::Connection c(params());
    ptree const first = call(c);
    EXPECT_EQ(first.get<std::string>("Envelope.Body.RetrieveServiceContentResponse.returnval"), "x");

    std::string const xml0 =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<x:Envelope xmlns:x=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><x:Header/><x:Body xmlns=\"urn:vim25\">"
        "<RetrieveServiceContent><_this "
        "type=\"ServiceInstance\">ServiceInstance</_this></RetrieveServiceContent>"
        "</x:Body></x:Envelope>";
    // The expected head is built with Content-Length taken from xml0's byte count, so the
    // comparison below is byte for byte. The header order is fixed, as shown.
    std::string const head0 =
        "POST /sdk HTTP/1.1\r\nUser-Agent: ostrevo\r\nHost: 127.0.0.1\r\nAccept: */*\r\n"
        "Content-Length: " +
        std::to_string(xml0.size()) +
        "\r\nContent-Type: text/xml; charset=utf-8\r\nSOAPAction: urn:vim25/6.0\r\n\r\n";
    // After one call, exactly one request has been recorded.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0], head0 + xml0);

    // Headers go out in byte order of their names, on the same connection.
    c.set_soap_header("b", "2");
    // Set after "b", yet sent first. Its &, < and > are written as XML entities inside the SOAP
    // header.
    c.set_soap_header("a", "1 & <2>");
    c.set_http_header("X-Extra", "e");
    c.set_url_path("/other");
    call(c);
    // at(1) throws if no second request arrived, instead of reading past the end.
    std::string const second = server.requests().at(1);
    // rfind with a start position of 0 tests only for a prefix, here the changed request path.
    EXPECT_EQ(second.rfind("POST /other HTTP/1.1\r\n", 0), 0u);
    // The extra HTTP header follows SOAPAction and ends the head.
    EXPECT_NE(second.find("SOAPAction: urn:vim25/6.0\r\nX-Extra: e\r\n\r\n"), std::string::npos);
    EXPECT_NE(second.find("<x:Header><a>1 &amp; &lt;2&gt;</a><b>2</b></x:Header>"), std::string::npos);
}

// Copy right after construction. Each object then keeps its own headers and path, as the checks on
// the copy's request show.
TEST_F(ConnectionTest, HeaderMapsKeepTheFirstValueUntilRemoved) {
    server.push(FakeSoapServer::response("Op", ""));
    wiz::Connection c(params());
    wiz::Connection copy = c;
    c.set_http_header("X", "a");
    // A second set under the same name leaves the first value, "a", in place.
    c.set_http_header("X", "b");
    copy.set_soap_header("S", "a");
    // An empty value removes S, so the later "b" is the one that gets sent.
    copy.set_soap_header("S", "");
    copy.set_soap_header("S", "b");
    c.set_url_path("/changed");
    // Only the copy sends. The single pushed reply answers it.
    copy.issue_xml_request("Op", "urn:vim25", ptree(), "urn:vim25/6.0");
    std::string const request = server.requests().at(0);
    EXPECT_EQ(request.rfind("POST /sdk ", 0), 0u) << "a copy keeps its own path";
    EXPECT_NE(request.find("\r\nX: a\r\n"), std::string::npos);
    EXPECT_NE(request.find("<S>b</S>"), std::string::npos);
    // A value containing CR LF is refused with invalid_argument when it is set, so it never
    // reaches a request.
    EXPECT_THROW(c.set_http_header("Y", "a\r\nInjected: 1"), std::invalid_argument);
}

// Each case uses its own fake: the replies that carry cookies, then one plain reply. The last
// request shows which cookie is sent back.
TEST_F(ConnectionTest, KeepsTheFirstCookieForTheConnectionsLife) {
    struct Case {
        char const* name;
        std::vector<FakeSoapServer::headers> replies;
        char const* expected;
    } const cases[] = {
        {"plain", {{{"Set-Cookie", "vmware_soap_session=\"abc\""}}}, "vmware_soap_session=\"abc\""},
        {"mixed case and attributes", {{{"sEt-CoOkIe", "s=1; Path=/; HttpOnly"}}}, "s=1"},
        {"first of two in one reply", {{{"Set-Cookie", "s=1"}, {"Set-Cookie", "s=2"}}}, "s=1"},
        {"later reply does not replace", {{{"Set-Cookie", "s=1"}}, {{"Set-Cookie", "s=2"}}}, "s=1"},
    };
    for (auto const& c : cases) {
        FakeSoapServer fake;
        for (auto const& h : c.replies)
            fake.push(FakeSoapServer::length_reply(200, FakeSoapServer::envelope(""), h));
        fake.push(FakeSoapServer::length_reply(200, FakeSoapServer::envelope("")));
        wiz::ConnectionParameters p = params();
        p.endpoint_port = fake.port();
        wiz::Connection conn(p);
        EXPECT_FALSE(conn.cookie().has_value()) << c.name;
        // The bound i <= size gives one call per pushed reply. For example, "later reply does not
        // replace" pushes 3 replies and makes 3 calls.
        for (std::size_t i = 0; i <= c.replies.size(); ++i) call(conn);
        ASSERT_TRUE(conn.cookie().has_value()) << c.name;
        EXPECT_EQ(conn.cookie().get(), c.expected) << c.name;
        std::string const last = fake.requests().back();
        // The cookie goes out under the lowercase header name "cookie".
        EXPECT_NE(last.find(std::string("\r\ncookie: ") + c.expected + "\r\n"), std::string::npos) << c.name;
    }
}

TEST_F(ConnectionTest, ChunkedAndLengthDelimitedRepliesGiveTheSameTree) {
    std::string const doc = FakeSoapServer::envelope(
        "<RetrieveServiceContentResponse xmlns=\"urn:vim25\"><returnval xsi:type=\"xsd:string\">"
        "hello</returnval></RetrieveServiceContentResponse>");
    // Splits the document at bytes 40 and 240, which requires it to be longer than 240 bytes.
    std::string const a = doc.substr(0, 40), b = doc.substr(40, 200), rest = doc.substr(240);
    auto hex = [](std::size_t n, bool upper) {
        char buf[32];
        std::snprintf(buf, sizeof buf, upper ? "%zX" : "%zx", n);
        return std::string(buf);
    };
    server.push(FakeSoapServer::length_reply(200, doc));
    // Chunk sizes are in upper- and lowercase hex, one with a ";ext=1" extension and one with a
    // space before CR LF. All of them must decode to the same body as the length-framed reply.
    server.push(FakeSoapServer::chunked_reply(
        200, {hex(a.size(), true) + "\r\n" + a + "\r\n", hex(b.size(), false) + ";ext=1\r\n" + b + "\r\n",
              hex(rest.size(), true) + " \r\n" + rest + "\r\n", "0\r\n\r\n"}));
    server.push(FakeSoapServer::length_reply(200, doc));
    wiz::Connection c(params());
    ptree const one = call(c);
    ptree const chunked = call(c);
    ptree const again = call(c);
    // Property trees compare by structure and values. The chunked reply must therefore parse to
    // the same tree as the plain one.
    EXPECT_EQ(one, chunked);
    EXPECT_EQ(one, again) << "the connection stays usable after a chunked reply";
    EXPECT_EQ(one.get<std::string>("Envelope.Body.RetrieveServiceContentResponse.returnval.<xmlattr>.type"),
              "xsd:string");
}

TEST_F(ConnectionTest, ReplyFramingAndStatusEdgeCases) {
    // A status that never carries a body: an empty tree, and the connection serves on.
    server.push("HTTP/1.1 204 No Content\r\n\r\n");
    server.push(FakeSoapServer::response("RetrieveServiceContent", "<returnval>x</returnval>"));
    // A redirect still stores its cookie.
    server.push("HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nSet-Cookie: r=1\r\nContent-Length: 0\r\n\r\n");
    wiz::Connection c(params());
    // A 204 reply gives an empty tree, and the next call on the same connection still reads the
    // reply that follows it.
    EXPECT_TRUE(call(c).empty());
    EXPECT_EQ(call(c).get<std::string>("Envelope.Body.RetrieveServiceContentResponse.returnval"), "x");
    // A 302 reply is a failure whose text names the status, yet its Set-Cookie header is still
    // stored.
    EXPECT_EQ(failure_of(c),
              "Got HTTP response 302 (Found). Either the hostname, port, or HTTPS enablement is invalid");
    EXPECT_EQ(c.cookie().get(), "r=1");
}

// Interim (1xx) replies may precede the final one, asked for or not: a call's answer is its final
// reply, read as any other, and the next call on the connection gets its own.
TEST_F(ConnectionTest, InterimRepliesAreReadPastToTheFinalOne) {
    auto document = [](std::string const& value) {
        return FakeSoapServer::envelope("<RetrieveServiceContentResponse xmlns=\"urn:vim25\"><returnval>" +
                                        value + "</returnval></RetrieveServiceContentResponse>");
    };
    std::string const chunked = document("c");
    char size_line[32];
    // The chunk size line is the lowercase hex length of the document plus CR LF, making the whole
    // document a single chunk.
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunked.size());
    std::string const result_path = "Envelope.Body.RetrieveServiceContentResponse.returnval";
    struct row {
        char const* name;
        std::string reply;
        std::string path;
        char const* value;
    } const rows[] = {
        // Its cookie is not taken: the final reply's is.
        {"100, then a result",
         "HTTP/1.1 100 Continue\r\nSet-Cookie: interim=1\r\n\r\n" +
             FakeSoapServer::length_reply(200, document("a"), {{"Set-Cookie", "final=1"}}),
         result_path, "a"},
        {"102 and 103, then a fault",
         "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n" +
             FakeSoapServer::fault("The session is not authenticated.",
                                   "<NotAuthenticatedFault xmlns=\"urn:vim25\" xsi:type=\"NotAuthenticated\">"
                                   "</NotAuthenticatedFault>"),
         "Envelope.Body.Fault.detail.NotAuthenticatedFault.<xmlattr>.type", "NotAuthenticated"},
        // An interim reply has no body, whatever its header fields say.
        {"an unknown 1xx with a length, then a chunked result",
         "HTTP/1.1 199 Whatever\r\nContent-Length: 5\r\n\r\n" +
             FakeSoapServer::chunked_reply(200, {size_line + chunked + "\r\n", "0\r\n\r\n"}),
         result_path, "c"},
        {"no interim reply", FakeSoapServer::length_reply(200, document("d")), result_path, "d"},
    };
    // All four replies are queued up front on one server and read by one connection. Each call
    // must read past its interim replies and stop at its own final reply.
    for (auto const& r : rows) server.push(r.reply);
    wiz::Connection c(params());
    // The default "(none)" turns a missing path into a visible mismatch instead of an exception.
    for (auto const& r : rows) EXPECT_EQ(call(c).get<std::string>(r.path, "(none)"), r.value) << r.name;
    ASSERT_TRUE(c.cookie().has_value());
    // "final=1" comes from the first row's final reply. The interim "interim=1" is ignored, and no
    // later row sets a cookie.
    EXPECT_EQ(c.cookie().get(), "final=1");
    // Four calls, four requests: interim replies never cause the request to be sent again.
    EXPECT_EQ(server.requests().size(), 4u);
}

// Interim replies count against the limit of a reply's head together with the final one, so a
// stream of them that never ends fails there.
TEST_F(ConnectionTest, InterimRepliesWithoutEndFailAtTheHeadLimit) {
    // Each "HTTP/1.1 100 Continue\r\n\r\n" is 25 bytes. About 2,800 copies pass 70,000 bytes, well
    // past the 65,536-byte head limit.
    std::string stream;
    while (stream.size() <= 70000) stream += "HTTP/1.1 100 Continue\r\n\r\n";
    server.push(stream);
    wiz::Connection c(params());
    EXPECT_EQ(failure_of(c), "Reply head too large: more than 65536 bytes");
}

TEST_F(ConnectionTest, ASwitchOfProtocolsThatWasNotAskedForFails) {
    server.push("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n");
    server.push(FakeSoapServer::response("RetrieveServiceContent", "<returnval>x</returnval>"));
    wiz::Connection c(params());
    EXPECT_EQ(failure_of(c), "Got HTTP response 101 (Switching Protocols), which was not asked for");
    // A second call fails at once with a different message, even though a good reply is queued.
    // The connection stays refused after the first failure.
    EXPECT_EQ(failure_of(c), "The connection is unusable after an earlier failure");
}

// Neither a length nor chunks: the body is what comes until the server closes the connection,
// read within the same limits as any reply (see the hostile endpoint tests), and the connection
// is not used again.
TEST_F(ConnectionTest, ABodyWithoutFramingRunsUntilTheServerClosesTheConnection) {
    struct row {
        char const* name;
        int status;
        std::string body;
        char const* path;
        char const* value;
    } const rows[] = {
        {"result", 200,
         FakeSoapServer::envelope(
             "<RetrieveServiceContentResponse xmlns=\"urn:vim25\"><returnval>x</returnval>"
             "</RetrieveServiceContentResponse>"),
         "Envelope.Body.RetrieveServiceContentResponse.returnval", "x"},
        {"fault", 500,
         FakeSoapServer::envelope(
             "<soapenv:Fault><faultcode>ServerFaultCode</faultcode><faultstring>No</faultstring>"
             "<detail><NotAuthenticatedFault xmlns=\"urn:vim25\" xsi:type=\"NotAuthenticated\">"
             "</NotAuthenticatedFault></detail></soapenv:Fault>"),
         "Envelope.Body.Fault.detail.NotAuthenticatedFault.<xmlattr>.type", "NotAuthenticated"},
    };
    // Each row has its own fake, which closes after sending, so the end of the body is marked only
    // by the connection closing.
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        FakeSoapServer fake;
        fake.push_and_close("HTTP/1.1 " + std::to_string(r.status) +
                            " Whatever\r\nContent-Type: text/xml\r\n\r\n" + r.body);
        wiz::ConnectionParameters p = params();
        p.endpoint_port = fake.port();
        wiz::Connection c(p);
        // The body without framing is read up to the server's close and parsed like any other
        // reply. A 500 status with a fault parses the same way.
        EXPECT_EQ(call(c).get<std::string>(r.path), r.value);
        // The next call fails instead of reconnecting. The single recorded request confirms that
        // no second exchange took place.
        EXPECT_EQ(failure_of(c), "The endpoint closed the connection after its last reply");
        EXPECT_EQ(fake.requests().size(), 1u);
    }
}

TEST_F(ConnectionTest, MalformedRepliesFailClearly) {
    struct Case {
        char const* name;
        std::string reply;
        char const* message_part;
    } const cases[] = {
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", "Invalid Content-Length"},
        {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n", "Invalid Content-Length"},
        {"length too large", "HTTP/1.1 200 OK\r\nContent-Length: 999999999999\r\n\r\n", "Reply too large"},
        {"chunk too large", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFF\r\n",
         "Reply too large"},
        {"html body", "HTTP/1.1 500 Oops\r\nContent-Length: 12\r\n\r\n<html><body>", "<unspecified file>"},
        {"connection closed mid-body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n<a/>", "read: "},
    };
    // Each reply comes from a fresh fake that closes afterwards. std::exception is caught because
    // the messages come from several layers: the HTTP framing, the XML parser ("<unspecified
    // file>" is property_tree's parse error text) and the socket read.
    for (auto const& c : cases) {
        FakeSoapServer fake;
        fake.push_and_close(c.reply);
        wiz::ConnectionParameters p = params();
        p.endpoint_port = fake.port();
        wiz::Connection conn(p);
        try {
            call(conn);
            ADD_FAILURE() << c.name;
        } catch (std::exception const& e) {
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos)
                << c.name << ": " << e.what();
        }
    }
}

// The server closes without replying. The resulting system_error's text starts with "read_until:
// ", naming the step that failed.
TEST_F(ConnectionTest, ServerClosingTheConnectionFailsTheRead) {
    server.push_close();
    wiz::Connection c(params());
    try {
        call(c);
        ADD_FAILURE();
    } catch (boost::system::system_error const& e) {
        EXPECT_EQ(std::string(e.what()).rfind("read_until: ", 0), 0u) << e.what();
    }
}

// With a one-second step timeout, the read fails with timed_out. The 30-second bound only guards
// against a hang and leaves room for a busy machine.
TEST_F(ConnectionTest, ASilentServerFailsWithinTheDeadline) {
    server.push_silent();
    wiz::Connection c(params(std::chrono::seconds(1)));
    auto const start = std::chrono::steady_clock::now();
    try {
        call(c);
        ADD_FAILURE();
    } catch (boost::system::system_error const& e) {
        EXPECT_EQ(e.code(), boost::asio::error::timed_out);
        EXPECT_EQ(std::string(e.what()), "read_until: Connection timed out");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(ConnectionSetUp, RefusesHostNamesThatCouldInjectIntoTheRequest) {
    // Each host holds a character that could alter the request line or headers: a space, '/', '?',
    // '#', '@', CR LF or a tab. Construction must refuse each of them before connecting.
    for (char const* host : {"exa mple", "a/b", "a?b", "a#b", "user@host", "a\r\nX: y", "tab\there"}) {
        wiz::ConnectionParameters p;
        p.endpoint_host = host;
        p.use_tls = false;
        EXPECT_THROW(wiz::Connection c(p), std::invalid_argument) << host;
    }
}

TEST(ConnectionSetUp, NetworkFailuresNameTheirStep) {
    wiz::ConnectionParameters p;
    p.use_tls = false;
    p.step_timeout = std::chrono::seconds(10);
    // The .invalid top-level domain is reserved and never resolves, so the failure comes from name
    // resolution.
    p.endpoint_host = "name.invalid";
    try {
        wiz::Connection c(p);
        ADD_FAILURE();
    } catch (boost::system::system_error const& e) {
        EXPECT_EQ(std::string(e.what()).rfind("resolve: ", 0), 0u) << e.what();
    }
    // A port nobody listens on.
    test_support::refusing_port const refusing;
    // The refusing_port object stays alive until the end of the test. Connecting to its port must
    // then fail in the connect step, with the message starting "connect: ".
    std::uint16_t const closed_port = refusing.port();
    p.endpoint_host = "127.0.0.1";
    p.endpoint_port = closed_port;
    try {
        wiz::Connection c(p);
        ADD_FAILURE();
    } catch (boost::system::system_error const& e) {
        EXPECT_EQ(std::string(e.what()).rfind("connect: ", 0), 0u) << e.what();
    }
}

}  // namespace
