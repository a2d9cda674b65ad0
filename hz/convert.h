#pragma once

#include "hz/wsman/xml.h"
#include "util/qvx/optional.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// Typed readers of WMI property values: one property of one item element,
// found as its first child element of that local name in any namespace.
namespace hz {
namespace detail {

template <typename T>
struct type_tag {};

// True for a missing element or one whose attribute "nil" (any namespace) is "true".
bool isnil(wsman::node element);

// A missing element throws std::logic_error.
std::string convert_extract(type_tag<std::string>, wsman::node item, char const* name);
// As std::stoi; empty text gives 0; a missing element throws std::logic_error.
int convert_extract(type_tag<int>, wsman::node item, char const* name);
// WMI uint64 values, as std::stoull; empty text gives 0, a negative value is out of range.
std::uint64_t convert_extract(type_tag<std::uint64_t>, wsman::node item, char const* name);
// True exactly for the text "true"; never throws.
bool convert_extract(type_tag<bool>, wsman::node item, char const* name);
// Date-time values are not interpreted: the time of reading. Never throws.
std::chrono::system_clock::time_point convert_extract(type_tag<std::chrono::system_clock::time_point>,
                                                      wsman::node item, char const* name);

template <typename T>
qvx::ex::optional<T> convert_extract(type_tag<qvx::ex::optional<T>>, wsman::node item, char const* name) {
    if (isnil(wsman::child(item, nullptr, name))) return {};
    return qvx::ex::optional<T>(convert_extract(type_tag<T>{}, item, name));
}

// The text of one element converted as the single-value reader converts it.
int convert_text(type_tag<int>, std::string const& text);
std::uint64_t convert_text(type_tag<std::uint64_t>, std::string const& text);
inline std::string convert_text(type_tag<std::string>, std::string text) { return text; }

// One entry per element of the name, in document order; nil is not looked at.
template <typename T>
std::vector<T> convert_extract(type_tag<std::vector<T>>, wsman::node item, char const* name) {
    std::vector<T> result;
    int const count = wsman::child_count(item, nullptr, name);
    result.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        result.push_back(
            convert_text(type_tag<T>{}, wsman::text(wsman::child(item, nullptr, name, i)).value_or("")));
    }
    return result;
}

}  // namespace detail
}  // namespace hz
