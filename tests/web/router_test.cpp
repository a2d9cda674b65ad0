// The router's matching rules, query-string parsing and the log line layout.
#include <climits>
#include <regex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "tests/web/stderr_capture.h"
#include "web/app.h"
#include "web/log.h"

namespace {

using web::bit;
using web::method;

// Fills url and raw_url with the same text, so a case gives the same result whichever of the two
// the router reads. Headers, body and the other fields stay default-constructed.
web::request make_request(method verb, const std::string& url) {
    web::request req;
    req.verb = verb;
    req.url = url;
    req.raw_url = url;
    return req;
}

// Each route answers with its name and its parameters, so a reply shows which route matched and what it saw.
web::router make_router() {
    web::router r;
    // Builds a handler that keeps its own copy of name. For each parameter it tries integer()
    // first and falls back to string() when that throws bad_variant_access. For example,
    // "/api/items/3/_refresh" yields "action|3|_refresh", and "/api/items/abc" on the <path> route
    // yields "file|api/items/abc".
    auto echo = [](std::string name) {
        return [name](const web::request&, const web::params& p) {
            std::string body = name;
            for (std::size_t i = 0; i < p.size(); ++i) {
                try {
                    body += "|" + std::to_string(p.integer(i));
                } catch (const std::bad_variant_access&) {
                    body += "|" + p.string(i);
                }
            }
            return web::response(body);
        };
    };
    // Registration order matters: the table shows that the first route whose pattern matches
    // decides the reply, even when its method mask refuses the verb.
    r.add("/api", bit(method::Get) | bit(method::Head), echo("api"));
    r.add("/api/items", bit(method::Get) | bit(method::Post), echo("items"));
    // The <int> placeholder takes an optional sign and digits within the int range, as the table
    // rows from 2147483647 to -2147483649 and "+5" show.
    r.add("/api/items/<int>", bit(method::Get) | bit(method::Patch), echo("item"));
    r.add("/api/items/<int>/<string>", bit(method::Post), echo("action"));
    r.add("/echo", bit(method::Get), echo("echo"));
    // Added before "/", this route catches any GET that the earlier patterns miss, including empty
    // segments and a trailing slash. The bare "/" still reaches "root", so <path> does not match
    // an empty rest.
    r.add("/<path>", bit(method::Get), echo("file"));
    r.add("/", bit(method::Get), echo("root"));
    return r;
}

// One table row: the verb and raw URL sent, the expected status, and the expected body.
struct route_case {
    method verb;
    const char* url;
    int code;
    const char* body;  // route name and parameters; "" for an empty body
};

class router_match : public ::testing::TestWithParam<route_case> {};

// A fresh router is built for every row, so no state carries over from one case to the next.
TEST_P(router_match, picks_first_matching_route_and_checks_method) {
    const route_case& c = GetParam();
    auto res = make_router().handle(make_request(c.verb, c.url));
    EXPECT_EQ(res.code, c.code) << c.url;
    EXPECT_EQ(res.body, c.body) << c.url;
}

INSTANTIATE_TEST_SUITE_P(
    table, router_match,
    ::testing::Values(
        route_case{method::Get, "/api", 200, "api"}, route_case{method::Head, "/api", 200, "api"},
        // The first route whose pattern matches decides: a refused method is 404, never a later route.
        route_case{method::Delete, "/api", 404, ""}, route_case{method::Post, "/echo", 404, ""},
        route_case{method::Post, "/api/items", 200, "items"},
        route_case{method::Get, "/api/items/42", 200, "item|42"},
        route_case{method::Patch, "/api/items/-7", 200, "item|-7"},
        route_case{method::Get, "/api/items/+5", 200, "item|5"},
        route_case{method::Get, "/api/items/2147483647", 200, "item|2147483647"},
        route_case{method::Get, "/api/items/-2147483648", 200, "item|-2147483648"},
        // Out of the int range, not a number, or a bare sign: the int route does not match.
        route_case{method::Get, "/api/items/2147483648", 200, "file|api/items/2147483648"},
        route_case{method::Get, "/api/items/-2147483649", 200, "file|api/items/-2147483649"},
        route_case{method::Get, "/api/items/99999999999999999999", 200,
                   "file|api/items/99999999999999999999"},
        route_case{method::Get, "/api/items/abc", 200, "file|api/items/abc"},
        route_case{method::Get, "/api/items/12abc", 200, "file|api/items/12abc"},
        route_case{method::Get, "/api/items/-", 200, "file|api/items/-"},
        route_case{method::Post, "/api/items/3/_refresh", 200, "action|3|_refresh"},
        route_case{method::Post, "/api/items/3/a/b", 404,
                   ""},  // <string> is one segment; <path> takes GET only
        route_case{method::Get, "/api/items/3/", 200, "file|api/items/3/"},
        route_case{method::Get, "/api/", 200, "file|api/"},
        route_case{method::Get, "/api/settings", 200, "file|api/settings"},
        route_case{method::Get, "/a/b//c", 200, "file|a/b//c"}, route_case{method::Get, "//", 200, "file|/"},
        route_case{method::Get, "/%41pi", 200, "file|%41pi"},  // no percent-decoding before matching
        route_case{method::Get, "/", 200, "root"}, route_case{method::Head, "/", 404, ""},
        route_case{method::Get, "", 404, ""}, route_case{method::Get, "api", 404, ""}));

// One handler throws a std::exception and the other throws an int. Both replies become 500, and
// each kind leaves its own ERROR line. The capture spans both calls, so the log holds both lines.
TEST(router, escaping_exception_becomes_500_with_error_line) {
    web::router r;
    r.add("/std", bit(method::Get),
          [](const web::request&, const web::params&) -> web::response { throw std::runtime_error("boom"); });
    r.add("/other", bit(method::Get),
          [](const web::request&, const web::params&) -> web::response { throw 42; });
    test_web::stderr_capture capture;
    auto std_res = r.handle(make_request(method::Get, "/std"));
    auto other_res = r.handle(make_request(method::Get, "/other"));
    std::string log = capture.release();
    EXPECT_EQ(std_res.code, 500);
    EXPECT_EQ(std_res.body, "");
    EXPECT_EQ(other_res.code, 500);
    EXPECT_NE(log.find("[ERROR   ] An uncaught exception occurred: boom\n"), std::string::npos) << log;
    EXPECT_NE(
        log.find("[ERROR   ] An uncaught exception occurred. The type was unknown so no information was "
                 "available.\n"),
        std::string::npos)
        << log;
}

// All three cases fail at add() time, before any request: an unknown placeholder type, an unclosed
// placeholder, and an empty handler.
TEST(router, rejects_bad_patterns) {
    web::router r;
    auto h = [](const web::request&, const web::params&) { return web::response(); };
    EXPECT_THROW(r.add("/x/<float>", bit(method::Get), h), std::invalid_argument);
    EXPECT_THROW(r.add("/x/<int", bit(method::Get), h), std::invalid_argument);
    EXPECT_THROW(r.add("/x", bit(method::Get), web::handler{}), std::invalid_argument);
}

// Repeated names keep their order, and get returns the first one. A bare name gets "". Percent
// escapes are decoded in names and values alike. '+' stays literal, and malformed escapes are kept
// as written. The empty pair between "&&" is dropped, which leaves 8 items: a, b, a, flag, "b=",
// plus, bad and empty.
TEST(query_string, decodes_names_and_values_in_order) {
    web::query_string q("a=1&b=x%20y&a=2&flag&%62%3D=%3d&plus=a+b&bad=%zz%4&&empty=");
    ASSERT_NE(q.get("a"), nullptr);
    EXPECT_EQ(*q.get("a"), "1");
    EXPECT_EQ(q.get_all("a"), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(*q.get("b"), "x y");
    EXPECT_EQ(*q.get("flag"), "");
    EXPECT_EQ(*q.get("b="), "=");
    EXPECT_EQ(*q.get("plus"), "a+b");
    EXPECT_EQ(*q.get("bad"), "%zz%4");
    EXPECT_EQ(*q.get("empty"), "");
    EXPECT_EQ(q.get("missing"), nullptr);
    EXPECT_EQ(q.items().size(), 8u);
}

// Header names are matched without regard to case. After two add_header calls under differently
// cased names, set_header leaves exactly one entry holding the new value.
TEST(headers, names_compare_without_case) {
    web::request req;
    req.headers.emplace("Accept-Language", "de");
    EXPECT_EQ(req.get_header_value("accept-language"), "de");
    EXPECT_EQ(req.get_header_value("ACCEPT-LANGUAGE"), "de");
    EXPECT_EQ(req.get_header_value("missing"), "");

    web::response res;
    res.add_header("cache-control", "max-age=5");
    res.add_header("CACHE-CONTROL", "private");
    res.set_header("Cache-Control", "no-cache");
    EXPECT_EQ(res.headers.size(), 1u);
    EXPECT_EQ(res.get_header_value("cache-control"), "no-cache");
}

// Debug is below the threshold that gets written, so "hidden" must never appear. Info, Warning and
// Error each produce exactly one line.
TEST(log, writes_one_line_per_message_at_info_and_above) {
    test_web::stderr_capture capture;
    web::log(web::log_level::Debug, "hidden");
    web::log_info("first");
    web::log_warning("second");
    web::log_error("third");
    std::string text = capture.release();
    std::regex line(
        R"(\(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\) \[(INFO    |WARNING |ERROR   )\] (first|second|third)\n)");
    std::string rest = text;
    int count = 0;
    // Each match must start at position 0 of what is left, so the three lines have to be back to
    // back, with nothing in between. An empty rest afterwards means nothing followed them.
    for (std::smatch m; std::regex_search(rest, m, line) && m.position(0) == 0; rest = m.suffix()) ++count;
    EXPECT_EQ(count, 3) << text;
    EXPECT_EQ(rest, "") << text;
    EXPECT_EQ(text.find("hidden"), std::string::npos);
}

}  // namespace
