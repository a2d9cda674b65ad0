/*
 * Escapes control bytes in text that is appended to a string, and copies each run of other bytes
 * between them in one piece.
 */
#include "util/qvx/escape.h"

namespace qvx {

void append_escaped(std::string& out, std::string_view text) {
    auto const is_control = [](char c) {
        auto const byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    };
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        if (!is_control(c)) continue;
        // Flushes the plain run before the control byte. For the text a, ESC, b this appends "a",
        // then ESC as \x1b (0x1b >> 4 = 1 and 0x1b & 0xf = 11 give "1b"), then the final "b" at
        // the end.
        out.append(text.data() + start, i - start);
        start = i + 1;
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default: {
                static char const hex[] = "0123456789abcdef";
                auto const byte = static_cast<unsigned char>(c);
                out += "\\x";
                out += hex[byte >> 4];
                out += hex[byte & 0xf];
            }
        }
    }
    out.append(text.data() + start, text.size() - start);
}

}  // namespace qvx
