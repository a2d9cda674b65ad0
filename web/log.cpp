#include "web/log.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

namespace web {

namespace {

const char* level_text(log_level level) {
    switch (level) {
        case log_level::Debug:
            return "DEBUG   ";
        case log_level::Info:
            return "INFO    ";
        case log_level::Warning:
            return "WARNING ";
        case log_level::Error:
            return "ERROR   ";
    }
    return "ERROR   ";
}

// "(YYYY-MM-DD HH:MM:SS) " for now; formatted at most once a second per thread.
const std::string& time_prefix() {
    thread_local std::time_t cached_second = -1;
    thread_local std::string cached_text;
    std::time_t now = std::time(nullptr);
    if (now != cached_second) {
        std::tm local{};
        localtime_r(&now, &local);
        char buffer[32];
        std::size_t n = std::strftime(buffer, sizeof buffer, "(%Y-%m-%d %H:%M:%S) ", &local);
        cached_text.assign(buffer, n);
        cached_second = now;
    }
    return cached_text;
}

// Appends the message with every control character (C0 and DEL) written as an escape ("\n", "\r", "\t",
// "\x1b"), so that text from clients and endpoints can never start a line of its own.
void append_escaped(std::string& line, std::string_view message) {
    auto const is_control = [](char c) {
        auto const byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    };
    std::size_t start = 0;
    for (std::size_t i = 0; i < message.size(); ++i) {
        char const c = message[i];
        if (!is_control(c)) continue;
        line.append(message.data() + start, i - start);
        start = i + 1;
        switch (c) {
            case '\n':
                line += "\\n";
                break;
            case '\r':
                line += "\\r";
                break;
            case '\t':
                line += "\\t";
                break;
            default: {
                static const char hex[] = "0123456789abcdef";
                auto const byte = static_cast<unsigned char>(c);
                line += "\\x";
                line += hex[byte >> 4];
                line += hex[byte & 0xf];
            }
        }
    }
    line.append(message.data() + start, message.size() - start);
}

}  // namespace

void log(log_level level, std::string_view message) {
    if (level < log_level::Info) return;
    thread_local std::string line;
    line.clear();
    line += time_prefix();
    line += '[';
    line += level_text(level);
    line += "] ";
    append_escaped(line, message);
    line += '\n';
    // One write call per line, so lines of concurrent threads never interleave.
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace web
