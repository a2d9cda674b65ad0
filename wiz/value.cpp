/*
 * Text conversions for the basic schema types: the from_ptree specialisations read a node's data
 * string, while to_ptree and basic_types::to_string produce one, and the detail functions supply
 * the dateTime and base64 codecs they need. Numbers go through the std::sto* family, so unparsable
 * or out-of-range text throws std::invalid_argument or std::out_of_range, while dateTime text
 * never throws and falls back to the epoch. Dates convert through day counts of the civil
 * calendar, with no time zone or locale consulted. Object values dispatch to the class's own
 * virtual members.
 */
#include "wiz/value.h"

#include <cstdio>
#include <ctime>

#include <boost/property_tree/ptree.hpp>

#include "wiz/any_type.h"

namespace wiz {

template <>
std::string from_ptree<std::string>(ptree const& node) {
    return node.data();
}

template <>
bool from_ptree<bool>(ptree const& node) {
    // Only the exact texts "true" and "1" read as true; anything else, including "false", "0", an
    // empty node or " true" with surrounding white space, reads as false.
    std::string const& text = node.data();
    return text == "true" || text == "1";
}

template <>
char from_ptree<char>(ptree const& node) {
    // A char member is a number on the wire, not a character: "65" reads as 65, matching
    // to_string(char), which writes it with %d.
    return static_cast<char>(std::stoi(node.data()));
}

template <>
short from_ptree<short>(ptree const& node) {
    return static_cast<short>(std::stoi(node.data()));
}

template <>
int from_ptree<int>(ptree const& node) {
    return std::stoi(node.data());
}

template <>
long from_ptree<long>(ptree const& node) {
    return std::stoll(node.data());
}

template <>
unsigned int from_ptree<unsigned int>(ptree const& node) {
    return static_cast<unsigned int>(std::stoul(node.data()));
}

template <>
float from_ptree<float>(ptree const& node) {
    return std::stof(node.data());
}

template <>
double from_ptree<double>(ptree const& node) {
    return std::stod(node.data());
}

template <>
date_time from_ptree<date_time>(ptree const& node) {
    return detail::parse_date_time(node.data());
}

template <>
std::vector<char> from_ptree<std::vector<char>>(ptree const& node) {
    return detail::base64_decode(node.data());
}

template <>
basic_types::anyType from_ptree<basic_types::anyType>(ptree const& node) {
    // The node is handed to anyType as it stands, and to_ptree below returns its tree member, so
    // an any-typed value passes through without being interpreted.
    return basic_types::anyType{node};
}

ptree to_ptree(std::string const& value) { return ptree(value); }
// Booleans are written as "1" or "0", both of which from_ptree<bool> reads back.
ptree to_ptree(bool value) { return ptree(basic_types::to_string(value)); }
ptree to_ptree(date_time value) { return ptree(detail::format_date_time(value)); }
ptree to_ptree(std::vector<char> const& value) { return ptree(detail::base64_encode(value)); }
ptree to_ptree(basic_types::anyType const& value) { return value.tree; }
ptree to_ptree(basic_types::Object const& value) { return value.to_ptree(); }

void populate_ptree(ptree& tree, basic_types::Object const& object) { object.populate_ptree(tree); }
void populate_from_ptree(basic_types::Object& object, ptree const& tree) { object.populate_from_ptree(tree); }

namespace basic_types {

namespace {
// snprintf returns the length the full text needs, excluding the terminator; a result below 64
// means it fit in the stack buffer, otherwise the text is printed again into a string of n + 1
// bytes and the terminator is cut off. For example %f of 1e300 has 301 integer digits plus
// ".000000", so n is 308 and takes the second path.
template <typename... Args>
std::string format(char const* spec, Args... args) {
    char small[64];
    int n = std::snprintf(small, sizeof small, spec, args...);
    if (n < static_cast<int>(sizeof small)) return std::string(small, n);
    // "%f" of a large double needs room for every digit.
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(&big[0], big.size(), spec, args...);
    big.resize(n);
    return big;
}
}  // namespace

std::string to_string(bool value) { return value ? "1" : "0"; }
std::string to_string(char value) { return format("%d", static_cast<int>(value)); }
std::string to_string(short value) { return format("%d", static_cast<int>(value)); }
std::string to_string(int value) { return format("%d", value); }
std::string to_string(long value) { return format("%ld", value); }
// %f always writes six decimals, so 2.5 becomes "2.500000" and a magnitude below 0.0000005 prints
// as zero.
std::string to_string(float value) { return format("%f", static_cast<double>(value)); }
std::string to_string(double value) { return format("%f", value); }

}  // namespace basic_types

namespace detail {

char const* get_typename(basic_types::Object const& object) { return object.get_typename(); }

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (no time zone database
// involved, so the result never depends on the machine's locale).
long long days_from_civil(long long y, unsigned m, unsigned d) {
    // The year is shifted to start in March so the leap day falls at its end; era counts 400-year
    // cycles of 146097 days, and 719468 is the day count from 0000-03-01 to 1970-01-01. Tracing
    // 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 -
    // 719468 = 0.
    y -= m <= 2;
    long long const era = (y >= 0 ? y : y - 399) / 400;
    unsigned const yoe = static_cast<unsigned>(y - era * 400);
    unsigned const doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned const doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The inverse of days_from_civil: the divisions by 1460, 36524 and 146096 remove the leap days of
// the era so that dividing by 365 gives the year of the era, and mp counts months from March, so
// mp 10 and 11 are January and February of the following year.
void civil_from_days(long long z, long long& y, unsigned& m, unsigned& d) {
    z += 719468;
    long long const era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned const doe = static_cast<unsigned>(z - era * 146097);
    unsigned const yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<long long>(yoe) + era * 400;
    unsigned const doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned const mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// Reads exactly `count` digits at `pos`.
bool digits(std::string const& text, std::size_t& pos, int count, int& out) {
    out = 0;
    for (int i = 0; i < count; ++i, ++pos) {
        if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return false;
        out = out * 10 + (text[pos] - '0');
    }
    return true;
}

bool expect(std::string const& text, std::size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

std::string format_date_time(date_time value) {
    using namespace std::chrono;
    long long const ms = duration_cast<milliseconds>(value.time_since_epoch()).count();
    // Integer division truncates toward zero, so a time before the epoch leaves a negative
    // remainder that is moved into the previous day: ms = -1 gives days 0 and rest -1, corrected
    // to days -1 and rest 86399999, which formats as 1969-12-31T23:59:59.999Z.
    long long days = ms / 86400000;
    long long rest = ms % 86400000;
    if (rest < 0) {
        rest += 86400000;
        --days;
    }
    long long y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ", y, m, d, rest / 3600000,
                  rest / 60000 % 60, rest / 1000 % 60, rest % 1000);
    return buf;
}

date_time parse_date_time(std::string const& text) {
    std::size_t pos = 0;
    while (pos < text.size() &&
           (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
        ++pos;
    bool negative_year = false;
    // A leading minus belongs to the year; the year takes at least four and at most nine digits,
    // and a tenth digit then fails the check for the following '-'.
    if (pos < text.size() && text[pos] == '-') {
        negative_year = true;
        ++pos;
    }
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::size_t const year_start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - year_start < 9) {
        year = year * 10 + (text[pos] - '0');
        ++pos;
    }
    if (pos - year_start < 4) return date_time();
    if (negative_year) year = -year;
    if (!expect(text, pos, '-') || !digits(text, pos, 2, month) || !expect(text, pos, '-') ||
        !digits(text, pos, 2, day) || !expect(text, pos, 'T') || !digits(text, pos, 2, hour) ||
        !expect(text, pos, ':') || !digits(text, pos, 2, minute) || !expect(text, pos, ':') ||
        !digits(text, pos, 2, second)) {
        return date_time();
    }
    // Hour 24 and second 60 are accepted as the schema's end-of-day and leap-second forms; the day
    // is bounded only by 31.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 24 || minute > 59 || second > 60)
        return date_time();
    long long nanos = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        // The first fraction digit is worth 100000000 ns, so ".789" gives 789000000 ns; from the
        // tenth digit on scale is 0 and further digits add nothing.
        long long scale = 100000000;
        std::size_t const frac_start = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            nanos += (text[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == frac_start) return date_time();
    }
    long long offset_minutes = 0;
    if (pos < text.size() && text[pos] == 'Z') {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        // The offset must be written as ±hh:mm with hours at most 14. It is subtracted to reach
        // UTC: 12:00:00+05:30 gives offset_minutes 330 and reads as 06:30:00Z.
        int const sign = text[pos] == '-' ? -1 : 1;
        ++pos;
        int oh = 0, om = 0;
        if (!digits(text, pos, 2, oh) || !expect(text, pos, ':') || !digits(text, pos, 2, om) || oh > 14 ||
            om > 59) {
            return date_time();
        }
        offset_minutes = sign * (oh * 60 + om);
    }
    while (pos < text.size() &&
           (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
        ++pos;
    // Anything left after the trailing white space makes the whole text malformed.
    if (pos != text.size()) return date_time();

    long long const days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    long long const seconds = days * 86400 + hour * 3600LL + minute * 60LL + second - offset_minutes * 60;
    // Years beyond the clock's range read as the epoch like any other bad text.
    if (seconds > 9000000000LL || seconds < -9000000000LL) return date_time();
    return date_time(std::chrono::duration_cast<date_time::duration>(std::chrono::seconds(seconds) +
                                                                     std::chrono::nanoseconds(nanos)));
}

namespace {
char const alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string base64_encode(std::vector<char> const& bytes) {
    std::string out;
    // Four characters per started group of three bytes: 5 bytes reserve (5 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // Each byte is widened through unsigned char so that a negative char does not sign-extend
        // into the neighbouring 6-bit fields.
        unsigned const v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // One leftover byte yields two characters and "==", two leftover bytes three characters and
    // "="; empty input yields an empty string. For "M" (0x4D), v >> 18 is 19 and (v >> 12) & 63 is
    // 16, giving "TQ==".
    if (i + 1 == bytes.size()) {
        unsigned const v = static_cast<unsigned char>(bytes[i]) << 16;
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        unsigned const v =
            (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::vector<char> base64_decode(std::string const& text) {
    std::vector<char> out;
    unsigned acc = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '=')
            break;
        else
            continue;
        // acc gains 6 bits per character and a byte is emitted whenever 8 or more are pending;
        // bits left over at the end are dropped, which discards the padding bits. For "TQ": 19,
        // then 19 << 6 | 16 = 1232 with 12 bits, emitting (1232 >> 4) & 0xFF = 77, that is "M".
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

}  // namespace detail
}  // namespace wiz
