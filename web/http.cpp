/*
 * Implements the value helpers of the HTTP layer: method names, the case-insensitive comparator
 * behind header_map, query parsing with percent decoding, and header lookups. Lookups that miss
 * return a reference to one static empty string, so callers always get a reference that stays
 * valid for the whole process.
 */
#include "web/http.h"

#include <algorithm>

namespace web {

namespace {

// Shared target of every missed header lookup; its static lifetime keeps the returned references
// valid.
const std::string empty_string;

// Folds only 'A' to 'Z'; every other byte, including non-ASCII ones, passes through unchanged, so
// the comparison never depends on the locale.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Returns -1 for a non-hex character, which makes percent_decode copy that "%" literally.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%XX" becomes its byte; a "%" not followed by two hex digits stays as it is; "+" stays "+".
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // "i + 2 < size" requires both digits to be present: in "a%4" the "%" is copied as it
        // stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]);
            int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // "%2F" gives 2 * 16 + 15 = 47, the byte '/'; i then skips both digits.
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace

const char* method_name(method m) {
    switch (m) {
        case method::Delete:
            return "DELETE";
        case method::Get:
            return "GET";
        case method::Head:
            return "HEAD";
        case method::Post:
            return "POST";
        case method::Put:
            return "PUT";
        case method::Connect:
            return "CONNECT";
        case method::Options:
            return "OPTIONS";
        case method::Trace:
            return "TRACE";
        case method::Patch:
            return "PATCH";
    }
    // Reached only for a value outside the listed enumerators, such as one cast from another
    // number.
    return "UNKNOWN";
}

// Compares byte by byte after folding, so "Content-Type" and "content-type" are equivalent keys;
// is_transparent lets lookups take a string_view without building a string.
bool ci_less::operator()(std::string_view a, std::string_view b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return ascii_lower(x) < ascii_lower(y); });
}

// Splits on "&" before decoding, so "%26" never splits an item; empty items are skipped ("a&&b"
// gives two). Each item splits at its first "=": "x=1=2" gives name "x" and value "1=2", while
// "flag" gives an empty value.
query_string::query_string(std::string_view raw) {
    while (!raw.empty()) {
        std::size_t amp = raw.find('&');
        std::string_view item = raw.substr(0, amp);
        raw = amp == std::string_view::npos ? std::string_view{} : raw.substr(amp + 1);
        if (item.empty()) continue;
        std::size_t eq = item.find('=');
        if (eq == std::string_view::npos)
            items_.emplace_back(percent_decode(item), std::string{});
        else
            items_.emplace_back(percent_decode(item.substr(0, eq)), percent_decode(item.substr(eq + 1)));
    }
}

// Linear scan in request order; the pointer refers into items_ and stays valid as long as this
// object is unchanged.
const std::string* query_string::get(std::string_view name) const {
    for (const auto& item : items_)
        if (item.first == name) return &item.second;
    return nullptr;
}

// Copies every value of that name in request order; the vector is empty when the name is absent.
std::vector<std::string> query_string::get_all(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& item : items_)
        if (item.first == name) values.push_back(item.second);
    return values;
}

// An absent header and a header with an empty value give the same result.
const std::string& request::get_header_value(std::string_view name) const {
    auto it = headers.find(name);
    return it == headers.end() ? empty_string : it->second;
}

// Erasing by name removes every entry that compares equal in any case; the new entry keeps the
// case of the name passed in.
void response::set_header(std::string name, std::string value) {
    headers.erase(name);
    headers.emplace(std::move(name), std::move(value));
}

// Existing entries are kept, so repeated calls send several headers of one name.
void response::add_header(std::string name, std::string value) {
    headers.emplace(std::move(name), std::move(value));
}

const std::string& response::get_header_value(std::string_view name) const {
    auto it = headers.find(name);
    return it == headers.end() ? empty_string : it->second;
}

}  // namespace web
