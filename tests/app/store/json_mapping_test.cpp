// Reading entities from request bodies: values, type rules and the error texts
// that become the bodies of 400 answers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "app/inventory/hypervisor.h"
#include "app/store/host.h"
#include "app/store/json.h"
#include "app/store/notification_email.h"

namespace {

// Keeps the two exception types apart, so a case can assert which one was thrown as well as its
// text.
enum class outcome { ok, invalid_argument, domain_error };

// Any exception other than these two escapes and fails the test. *out is written only when parsing
// succeeds.
template <class E>
std::pair<outcome, std::string> read(std::string const& body, E* out = nullptr) {
    try {
        E e = qo::entity_from_body<E>(body);
        if (out) *out = e;
        return {outcome::ok, ""};
    } catch (std::invalid_argument const& e) {
        return {outcome::invalid_argument, e.what()};
    } catch (std::domain_error const& e) {
        return {outcome::domain_error, e.what()};
    }
}

// Every hypervisor field but port and lastStatus. Cases append a port or other members to build a
// body.
const std::string full =
    R"("name":"lab","hostname":"h","username":"u","password":"p","type":"vmware","secureConnection":false)";

// Bodies that are not objects fail on the first member lookup, and a body without port fails on
// its type. A port given as text goes through stoi, and numbers outside int fail as out of range,
// as invalid_argument rather than domain_error.
TEST(JsonMapping, HypervisorBodyErrors) {
    struct {
        std::string body;
        outcome kind;
        std::string text;
    } const cases[] = {
        {"{}", outcome::domain_error, "type must be string, but is null"},
        {"[1]", outcome::domain_error, "cannot use operator[] with array"},
        {"null", outcome::domain_error, "cannot use operator[] with null"},
        {"\"x\"", outcome::domain_error, "cannot use operator[] with string"},
        {"3", outcome::domain_error, "cannot use operator[] with number"},
        {"true", outcome::domain_error, "cannot use operator[] with boolean"},
        {"{" + full + "}", outcome::domain_error, "type must be number, but is null"},
        {"{" + full + ",\"port\":true}", outcome::domain_error, "type must be number, but is boolean"},
        {"{" + full + ",\"port\":\"abc\"}", outcome::invalid_argument, "stoi"},
        {"{" + full + ",\"port\":\"\"}", outcome::invalid_argument, "stoi"},
        {"{" + full + ",\"port\":\"99999999999\"}", outcome::invalid_argument, "number out of range"},
        {"{" + full + ",\"port\":4294967297}", outcome::invalid_argument, "number out of range"},
        {"{" + full + ",\"port\":-2147483649}", outcome::invalid_argument, "number out of range"},
        {"{" + full + ",\"port\":1e12}", outcome::invalid_argument, "number out of range"},
        {"{" + full + ",\"port\":1,\"lastStatus\":5}", outcome::domain_error,
         "type must be string, but is number"},
        {R"({"name":"lab","hostname":"h","port":1,"username":"u","password":"p","type":"vmware","secureConnection":1})",
         outcome::domain_error, "type must be boolean, but is number"},
        {R"({"name":"lab","hostname":["h"]})", outcome::domain_error, "type must be string, but is array"},
        // A NUL would cut the text for every reader of the file.
        {R"({"name":"la\u0000b"})", outcome::invalid_argument, "string must not hold the character U+0000"},
        {"{" + full + R"(,"port":1,"lastStatus":"\u0000"})", outcome::invalid_argument,
         "string must not hold the character U+0000"},
    };
    // Both the kind and the exact text are compared, because the text becomes the 400 body.
    for (auto const& c : cases) {
        auto const got = read<qo::hypervisor>(c.body);
        EXPECT_EQ(got.first, c.kind) << c.body;
        EXPECT_EQ(got.second, c.text) << c.body;
    }
}

TEST(JsonMapping, SyntaxErrorsAreInvalidArgumentsWithOwnPrefix) {
    // Covers an empty body, an unfinished object, a bad literal, a number too large for a double
    // and a string that is not UTF-8. Each must become invalid_argument with the "parse error - "
    // prefix and no "json.exception" text.
    for (std::string body : {"", "{", "{\"name\":}", "nul", "1e400", "\"\xff\""}) {
        auto const got = read<qo::notification_email>(body);
        EXPECT_EQ(got.first, outcome::invalid_argument) << body;
        EXPECT_EQ(got.second.rfind("parse error - ", 0), 0u) << got.second;
        EXPECT_EQ(got.second.find("json.exception"), std::string::npos) << got.second;
    }
}

// A numeric port is truncated toward zero (443.9 gives 443, -1.5 gives -1). A port in text parses
// a leading integer after spaces and ignores what follows, so "  443abc" gives 443, and 1e3 reads
// as 1000.
TEST(JsonMapping, PortForms) {
    struct {
        const char* port;
        int value;
    } const cases[] = {
        {"443", 443},
        {"443.9", 443},
        {"-1.5", -1},
        {"\"443\"", 443},
        {"\"  443abc\"", 443},
        {"\"-7\"", -7},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483648},
        {"1e3", 1000},
    };
    for (auto const& c : cases) {
        qo::hypervisor h;
        auto const got = read<qo::hypervisor>("{" + full + ",\"port\":" + c.port + "}", &h);
        ASSERT_EQ(got.first, outcome::ok) << c.port << ": " << got.second;
        EXPECT_EQ(h.port, c.value) << c.port;
    }
}

// A body id is ignored and the result stays 0, unknown members such as "colour" are passed over,
// the password keeps its spaces, and an empty lastStatus is kept apart from an absent one.
TEST(JsonMapping, ReadsEveryFieldButIdAndIgnoresExtras) {
    qo::hypervisor h;
    ASSERT_EQ(read<qo::hypervisor>(R"({"id":99,"name":"lab","hostname":"10.0.0.1","port":443,
      "username":"root","password":" pw ","type":"other","secureConnection":true,
      "lastStatus":"","colour":"red"})",
                                   &h)
                  .first,
              outcome::ok);
    EXPECT_EQ(h.id, 0);
    EXPECT_EQ(h.name, "lab");
    EXPECT_EQ(h.hostname, "10.0.0.1");
    EXPECT_EQ(h.port, 443);
    EXPECT_EQ(h.username, "root");
    EXPECT_EQ(h.password, " pw ");
    EXPECT_EQ(h.type, "other");
    EXPECT_TRUE(h.secureConnection);
    ASSERT_TRUE(h.lastStatus.has_value());
    EXPECT_EQ(h.lastStatus.get(), "");

    // A missing lastStatus and a null lastStatus must both leave it unset.
    for (const char* tail : {"", ",\"lastStatus\":null"}) {
        qo::hypervisor absent;
        ASSERT_EQ(read<qo::hypervisor>("{" + full + ",\"port\":1" + tail + "}", &absent).first, outcome::ok);
        EXPECT_FALSE(absent.lastStatus.has_value()) << tail;
    }

    // num_sockets given as the text "2" must still be read as the number 2.
    qo::host host;
    ASSERT_EQ(read<qo::host>(R"({"name":"esx","ident":"u-1","num_sockets":"2","hypervisor":3})", &host).first,
              outcome::ok);
    EXPECT_EQ(host.num_sockets, 2);
    EXPECT_EQ(host.hypervisor, 3);
    EXPECT_FALSE(host.lastContactTime.has_value());
}

// print sorts keys ("_links" before "a" before "b"), indents by two spaces, writes null as null
// and ends without a newline, and an empty array prints as "[]".
TEST(JsonMapping, DocumentsPrintSortedWithTwoSpacesAndNoNewline) {
    nlohmann::json doc = {{"b", 1}, {"_links", {{"self", {{"href", "/x"}}}}}, {"a", nullptr}};
    EXPECT_EQ(qo::print(doc),
              "{\n  \"_links\": {\n    \"self\": {\n      \"href\": \"/x\"\n    }\n  },\n"
              "  \"a\": null,\n  \"b\": 1\n}");
    EXPECT_EQ(qo::print(nlohmann::json::array()), "[]");
    // Bytes that are not UTF-8 (only possible from rows written by other tools) never throw.
    EXPECT_NO_THROW(qo::print(nlohmann::json(std::string("\xff"))));
}

}  // namespace
