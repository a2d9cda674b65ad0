/*
 * Splits the service's log into lines and parses each with one regular expression for the time
 * stamp and level layout. Lines that do not fit are kept with well_formed false. messages and
 * lines_matching both filter the output of parse_log.
 */
#include "tests/support/log_lines.h"

#include <sstream>

namespace test_support {

std::vector<log_entry> parse_log(const std::string& log) {
    // Static, so the pattern is compiled once. Each level alternative is padded to eight
    // characters, as the log writes it.
    static const std::regex layout(
        R"(^\((\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})\) \[(DEBUG   |INFO    |WARNING |ERROR   )\] (.*)$)");
    std::vector<log_entry> entries;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        log_entry entry;
        entry.line = line;
        std::smatch m;
        if (std::regex_match(line, m, layout)) {
            entry.well_formed = true;
            entry.time = m[1];
            entry.level = m[2];
            // Strips the padding, so "WARNING " becomes "WARNING".
            entry.level.erase(entry.level.find_last_not_of(' ') + 1);
            entry.message = m[3];
        }
        // Malformed lines are kept too, so lines_matching searches every line.
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<std::string> messages(const std::string& log, const std::string& level,
                                  const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& entry : parse_log(log)) {
        if (!entry.well_formed) continue;
        if (!level.empty() && entry.level != level) continue;
        // An empty prefix compares zero characters and matches every message; a message shorter
        // than the prefix compares unequal.
        if (entry.message.compare(0, prefix.size(), prefix) == 0) found.push_back(entry.message);
    }
    return found;
}

std::vector<std::string> lines_matching(const std::string& log, const std::regex& pattern) {
    std::vector<std::string> found;
    for (const auto& entry : parse_log(log))
        if (std::regex_search(entry.line, pattern)) found.push_back(entry.line);
    return found;
}

}  // namespace test_support
