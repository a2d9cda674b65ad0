// Text from clients and endpoints on its way into a log line.
#pragma once

#include <string>
#include <string_view>

namespace qvx {

// Appends text with every control character (C0 and DEL) written as an escape ("\n", "\r", "\t",
// "\x1b"), so that it can never start a line of its own; other text, backslashes and non-ASCII bytes
// included, is appended as it is.
void append_escaped(std::string& out, std::string_view text);

inline std::string escaped(std::string_view text) {
    std::string out;
    append_escaped(out, text);
    return out;
}

}  // namespace qvx
