#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "wiz/object.h"

namespace wiz {

namespace basic_types {
struct anyType;
}

// Members of schema type dateTime.
using date_time = std::chrono::system_clock::time_point;

// One value from one node. Generated classes use the primary template:
// a default object that reads its members from the node.
template <typename T>
T from_ptree(ptree const& node) {
    T value;
    value.populate_from_ptree(node);
    return value;
}

// Generated enumerations specialise this to read their literals.
template <typename T>
T from_string(std::string const& text);

template <>
std::string from_ptree<std::string>(ptree const& node);
template <>
bool from_ptree<bool>(ptree const& node);
template <>
char from_ptree<char>(ptree const& node);
template <>
short from_ptree<short>(ptree const& node);
template <>
int from_ptree<int>(ptree const& node);
template <>
long from_ptree<long>(ptree const& node);
template <>
unsigned int from_ptree<unsigned int>(ptree const& node);
template <>
float from_ptree<float>(ptree const& node);
template <>
double from_ptree<double>(ptree const& node);
template <>
date_time from_ptree<date_time>(ptree const& node);
template <>
std::vector<char> from_ptree<std::vector<char>>(ptree const& node);
template <>
basic_types::anyType from_ptree<basic_types::anyType>(ptree const& node);

// One value to a new node; numbers are formatted by basic_types::to_string.
ptree to_ptree(std::string const& value);
ptree to_ptree(bool value);
ptree to_ptree(date_time value);
ptree to_ptree(std::vector<char> const& value);
ptree to_ptree(basic_types::anyType const& value);
ptree to_ptree(basic_types::Object const& value);

// Dispatch to the virtual operations of an object.
void populate_ptree(ptree& tree, basic_types::Object const& object);
void populate_from_ptree(basic_types::Object& object, ptree const& tree);

namespace basic_types {
// The text forms of the basic schema types.
std::string to_string(bool value);
std::string to_string(char value);
std::string to_string(short value);
std::string to_string(int value);
std::string to_string(long value);
std::string to_string(float value);
std::string to_string(double value);
}  // namespace basic_types

namespace detail {
char const* get_typename(basic_types::Object const& object);

// xsd:dateTime in UTC with milliseconds ("2016-03-01T12:34:56.789Z").
std::string format_date_time(date_time value);
// Any xsd:dateTime form (fraction and offset optional); malformed text gives
// the epoch, so a reply never fails on a date.
date_time parse_date_time(std::string const& text);

std::string base64_encode(std::vector<char> const& bytes);
// Characters outside the alphabet are skipped; decoding stops at "=".
std::vector<char> base64_decode(std::string const& text);
}  // namespace detail

}  // namespace wiz
