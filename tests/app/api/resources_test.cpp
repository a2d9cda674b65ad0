// The compiled-in file table (over a generated fixture site), its stream buffer and the "/<path>" handler.
#include <istream>
#include <string>

#include <gtest/gtest.h>

#include "app/api/resources.h"

namespace {

// Builds the expected content of the fixture's bytes.bin: each byte value from 0 to 255 in order,
// then seven more bytes. The explicit length 7 keeps the embedded NULs that a plain literal would
// cut off at the first one, so the whole file is 263 bytes and comparisons cover both zero and
// high bytes.
std::string bytes_file() {
    std::string data;
    for (int i = 0; i < 256; ++i) data.push_back(static_cast<char>(i));
    return data + std::string("\0\0tail\0", 7);
}

// Turns the pointer and length pair from the table into a string. A missing key must come back as
// a null pointer with length zero, which is checked here. It is reported as the marker
// "<missing>", so an empty file (a non-null pointer of length 0) stays distinct from an absent
// one.
std::string lookup(const std::string& key) {
    auto found = qo::get_dataptr(qvx::ex::basic_string_view<char>(key));
    if (found.first == nullptr) {
        EXPECT_EQ(found.second, 0u);
        return "<missing>";
    }
    return std::string(found.first, found.second);
}

// Only the exact full key with its "site/" prefix matches. A dropped letter, a trailing space, a
// change of case, a missing prefix, a directory name or the empty key all miss.
TEST(file_table, finds_exact_keys_only) {
    EXPECT_EQ(lookup("site/index.html"), "<html>start</html>");
    EXPECT_EQ(lookup("site/bytes.bin"), bytes_file());
    EXPECT_EQ(lookup("site/sub/dir/page.html"), "deep page");
    EXPECT_EQ(lookup("site/empty.txt"), "");
    for (const char* miss :
         {"site/index.htm", "site/index.html ", "index.html", "site/Index.html", "site/", "site/sub/dir", ""})
        EXPECT_EQ(lookup(miss), "<missing>") << miss;
    // A key that matches up to an embedded NUL is still a different key.
    EXPECT_EQ(lookup(std::string("site/index.html\0", 16)), "<missing>");
}

// One route case: the path handed to the handler, the status it must answer and the body it must
// carry.
struct path_case {
    const char* path;  // the route's path parameter
    int code;
    const char* body;
};

class resource_route : public ::testing::TestWithParam<path_case> {};

// A hit answers 200 with exactly one header, Cache-Control: no-cache. A miss answers 404 with an
// empty body and no headers at all, which the header count checks.
TEST_P(resource_route, normalises_slashes_and_answers_file_or_404) {
    const path_case& c = GetParam();
    auto res = qo::handle_resource(c.path);
    EXPECT_EQ(res.code, c.code) << c.path;
    EXPECT_EQ(res.payload(), c.body) << c.path;
    EXPECT_EQ(res.get_header_value("Cache-Control"), c.code == 200 ? "no-cache" : "") << c.path;
    EXPECT_EQ(res.headers.size(), c.code == 200 ? 1u : 0u) << c.path;
}

// Runs of slashes are collapsed and leading or trailing ones dropped, so "/" and "///" both reach
// index.html and "sub//dir///page.html" reaches the deep page. Nothing else is normalised: the
// "site/" prefix, case, "." and ".." segments and percent escapes all give 404, and so does a bare
// directory path.
INSTANTIATE_TEST_SUITE_P(
    table, resource_route,
    ::testing::Values(path_case{"index.html", 200, "<html>start</html>"},
                      path_case{"index.html/", 200, "<html>start</html>"},
                      path_case{"/", 200, "<html>start</html>"}, path_case{"///", 200, "<html>start</html>"},
                      path_case{"sub/dir/page.html", 200, "deep page"},
                      path_case{"sub//dir///page.html", 200, "deep page"},
                      path_case{"/sub/dir/page.html//", 200, "deep page"}, path_case{"empty.txt", 200, ""},
                      path_case{"site/index.html", 404, ""}, path_case{"Index.html", 404, ""},
                      path_case{"./index.html", 404, ""}, path_case{"sub/../index.html", 404, ""},
                      path_case{"index%2Ehtml", 404, ""}, path_case{"../index.html", 404, ""},
                      path_case{"sub/dir", 404, ""}));

// The body must carry all 263 bytes, NULs included, rather than stop at the first zero byte.
TEST(resource_route, serves_binary_bytes_whole) {
    auto res = qo::handle_resource("bytes.bin");
    EXPECT_EQ(res.code, 200);
    EXPECT_EQ(res.payload(), bytes_file());
}

// The stream buffer wraps an existing byte range given as size and pointer, and offers reading and
// seeking inside it.
TEST(resource_streambuf, reads_and_seeks_within_the_file) {
    const std::string data = "0123456789";
    qo::resource_streambuf buffer(data.size(), data.data());
    std::istream in(&buffer);
    // in_avail counts the bytes left from the current position, here all 10 at the start.
    EXPECT_EQ(buffer.in_avail(), 10);

    struct seek_case {
        std::streamoff offset;
        std::ios_base::seekdir dir;
        std::streamoff expected;  // -1: refused
        char next;                // the byte read afterwards ('\0' when at the end or refused)
    };
    // The cases run in order, and each starts where the one before it left the position. So beg+3
    // gives 3, then cur+2 gives 5, cur-1 gives 4 and end-2 gives 8. end+0 gives 10, where sgetc
    // meets end of file. Any target below 0 or above 10 returns -1.
    const seek_case cases[] = {
        {3, std::ios_base::beg, 3, '3'},    {2, std::ios_base::cur, 5, '5'},
        {-1, std::ios_base::cur, 4, '4'},   {-2, std::ios_base::end, 8, '8'},
        {0, std::ios_base::end, 10, '\0'},  {0, std::ios_base::beg, 0, '0'},
        {11, std::ios_base::beg, -1, '\0'}, {-1, std::ios_base::beg, -1, '\0'},
        {1, std::ios_base::end, -1, '\0'},  {-11, std::ios_base::end, -1, '\0'},
    };
    for (const auto& c : cases) {
        // The position taken before the seek lets a refused seek be checked to have left it
        // unchanged.
        std::streamoff before = buffer.pubseekoff(0, std::ios_base::cur, std::ios_base::in);
        std::streamoff got = buffer.pubseekoff(c.offset, c.dir, std::ios_base::in);
        EXPECT_EQ(got, c.expected) << c.offset << " dir " << c.dir;
        std::streamoff now = buffer.pubseekoff(0, std::ios_base::cur, std::ios_base::in);
        EXPECT_EQ(now, c.expected < 0 ? before : c.expected);  // a refused seek leaves the position alone
        if (c.expected >= 0) {
            // After a seek to position p, 10 - p bytes remain, e.g. 2 after seeking to 8.
            EXPECT_EQ(buffer.in_avail(), static_cast<std::streamsize>(10 - c.expected));
            int next = buffer.sgetc();
            // sgetc peeks without advancing, so the next case still starts from c.expected. End of
            // file maps to '\0' to match the table.
            EXPECT_EQ(next == std::char_traits<char>::eof() ? '\0' : static_cast<char>(next), c.next);
        }
    }
    // After pubseekpos(4), reading through the istream continues from that position, and formatted
    // extraction stops at end of file with "456789".
    EXPECT_EQ(buffer.pubseekpos(4), 4);
    std::string rest;
    in >> rest;
    EXPECT_EQ(rest, "456789");
}

}  // namespace
