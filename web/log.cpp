#include "web/log.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "util/qvx/escape.h"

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

}  // namespace

void log(log_level level, std::string_view message) {
    if (level < log_level::Info) return;
    thread_local std::string line;
    line.clear();
    line += time_prefix();
    line += '[';
    line += level_text(level);
    line += "] ";
    // Text from clients and endpoints must never start a line of its own.
    qvx::append_escaped(line, message);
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
