// Log lines carry text from clients and endpoints: control characters in it are written as escapes, so
// that one message is always exactly one line, and text without them is written as it is.
#include <string>

#include <gtest/gtest.h>

#include "tests/web/in_process_server.h"
#include "web/log.h"

namespace {

struct escape_case {
    const char* name;
    std::string message;
    std::string written;
};

TEST(log, writes_control_characters_as_escapes_on_one_line) {
    const escape_case cases[] = {
        {"plain text", "Request: 127.0.0.1:5000 GET /api/hypervisors/1",
         "Request: 127.0.0.1:5000 GET /api/hypervisors/1"},
        {"non-ASCII text and backslashes", "h\xc3\xb4te C:\\dir \\n", "h\xc3\xb4te C:\\dir \\n"},
        {"forged line", "esx1\n(2024-01-01 00:00:00) [ERROR   ] forged",
         "esx1\\n(2024-01-01 00:00:00) [ERROR   ] forged"},
        {"carriage return", "a\r\nb\rc", "a\\r\\nb\\rc"},
        {"tab", "a\tb", "a\\tb"},
        {"terminal escape", "\x1b[31mred", "\\x1b[31mred"},
        {"NUL and other C0 characters", std::string("a\0b\x01\x1f", 5), "a\\x00b\\x01\\x1f"},
        {"DEL", "a\x7f", "a\\x7f"},
    };
    const std::string prefix_end = "[WARNING ] ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_web::stderr_capture capture;
        web::log_warning(c.message);
        std::string const text = capture.release();
        // "(YYYY-MM-DD HH:MM:SS) [WARNING ] " then the message, then the only line break.
        ASSERT_GT(text.size(), 22 + prefix_end.size()) << text;
        EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
        EXPECT_EQ(text.substr(22, prefix_end.size()), prefix_end) << text;
        EXPECT_EQ(text.substr(22 + prefix_end.size(), text.size() - 1 - 22 - prefix_end.size()), c.written);
    }
}

}  // namespace
