// Black-box test support: reading the service's log ("(YYYY-MM-DD HH:MM:SS) [LEVEL   ] message" per line).
//
//   for (auto& e : test_support::parse_log(service->log())) ...            // every line, split
//   test_support::messages(log, "ERROR", "An uncaught exception occurred: ")  // messages by level and prefix
//   test_support::lines_matching(log, std::regex("Response: .* 404 "))       // whole lines by regex
#pragma once

#include <regex>
#include <string>
#include <vector>

namespace test_support {

struct log_entry {
    std::string line;          // the whole line, without its newline
    bool well_formed = false;  // has the time stamp and level layout
    std::string time;          // "YYYY-MM-DD HH:MM:SS"
    std::string level;         // "DEBUG", "INFO", "WARNING" or "ERROR" (padding removed)
    std::string message;       // text after "] "
};

std::vector<log_entry> parse_log(const std::string& log);

// Messages of the given level ("" for any) that begin with the prefix ("" for all).
std::vector<std::string> messages(const std::string& log, const std::string& level,
                                  const std::string& prefix = "");

// Whole lines in which the regular expression finds a match.
std::vector<std::string> lines_matching(const std::string& log, const std::regex& pattern);

}  // namespace test_support
