/*
 * Turns WMI property elements of one item into C++ values. A shared lookup fetches a property's
 * text or throws, isnil checks libxml2 attributes directly, and the per-type text converters are
 * also reused by the vector readers in the header.
 */
#include "hz/convert.h"

#include <cctype>
#include <cstring>
#include <stdexcept>

namespace hz {
namespace detail {

namespace {

// When wsman::text yields no value, this throws std::logic_error naming the property, e.g.
// "Missing WMI property Name".
std::string required_text(wsman::node item, char const* name) {
    auto text = wsman::text(wsman::child(item, nullptr, name));
    if (!text) throw std::logic_error(std::string("Missing WMI property ") + name);
    return std::move(*text);
}

}  // namespace

bool isnil(wsman::node element) {
    if (element == nullptr) return true;
    static char const* const nil = "nil";
    // libxml2 stores attribute names without their prefix, so xsi:nil matches. A nil attribute
    // holding "false" or "1" does not stop the search.
    for (xmlAttr* a = element->properties; a != nullptr; a = a->next) {
        if (std::strcmp(reinterpret_cast<char const*>(a->name), nil) != 0) continue;
        xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNode*>(a));
        bool const is_true =
            value != nullptr && std::strcmp(reinterpret_cast<char const*>(value), "true") == 0;
        xmlFree(value);
        if (is_true) return true;
    }
    return false;
}

// Empty text gives 0; otherwise std::stoi applies, so "12abc" gives 12 and "abc" throws
// std::invalid_argument.
int convert_text(type_tag<int>, std::string const& text) { return text.empty() ? 0 : std::stoi(text); }

std::uint64_t convert_text(type_tag<std::uint64_t>, std::string const& text) {
    if (text.empty()) return 0;
    // std::stoull would wrap a negative value around.
    std::size_t first = 0;
    while (first < text.size() && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
    // Leading whitespace is skipped first because std::stoull skips it too; " -1" would otherwise
    // pass this check.
    if (first < text.size() && text[first] == '-') throw std::out_of_range("stoull");
    return std::stoull(text);
}

std::string convert_extract(type_tag<std::string>, wsman::node item, char const* name) {
    return required_text(item, name);
}

int convert_extract(type_tag<int>, wsman::node item, char const* name) {
    return convert_text(type_tag<int>{}, required_text(item, name));
}

std::uint64_t convert_extract(type_tag<std::uint64_t>, wsman::node item, char const* name) {
    return convert_text(type_tag<std::uint64_t>{}, required_text(item, name));
}

bool convert_extract(type_tag<bool>, wsman::node item, char const* name) {
    return wsman::text(wsman::child(item, nullptr, name)) == std::optional<std::string>("true");
}

std::chrono::system_clock::time_point convert_extract(type_tag<std::chrono::system_clock::time_point>,
                                                      wsman::node, char const*) {
    return std::chrono::system_clock::now();
}

}  // namespace detail
}  // namespace hz
