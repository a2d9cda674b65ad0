// The service log: one line per message on stderr, "(YYYY-MM-DD HH:MM:SS) [LEVEL   ] message".
#pragma once

#include <string_view>

namespace web {

enum class log_level { Debug, Info, Warning, Error };

// Writes one line when level is Info or above; lines from several threads never interleave. Control
// characters in the message (line breaks, other C0 characters, DEL) are written as escapes ("\n",
// "\x1b"), so one message is always one line.
void log(log_level level, std::string_view message);

inline void log_info(std::string_view m) { log(log_level::Info, m); }
inline void log_warning(std::string_view m) { log(log_level::Warning, m); }
inline void log_error(std::string_view m) { log(log_level::Error, m); }

}  // namespace web
