#pragma once

// Non-template member readers and writers: every generated class writes and
// reads its members through these few functions, so the generated code stays
// small and compiles fast.

#include <string>
#include <vector>

#include "wiz/value.h"

namespace wiz {
namespace rt {

// What a generated enumeration hands to the runtime.
struct enum_info {
    char const* name;
    char const* const* literals;
    int count;
};

// The first child of that name; the property tree's bad-path error when
// there is none. A null name gives the node itself.
ptree const& child(ptree const& parent, char const* name);
// The first child of that name, or null.
ptree const* find_child(ptree const& parent, char const* name);
// Every direct child of that name, in document order.
std::vector<ptree const*> children(ptree const& parent, char const* name);

// Append one element of that name holding the value.
void put(ptree& parent, char const* name, std::string const& value);
void put(ptree& parent, char const* name, bool value);
void put(ptree& parent, char const* name, char value);
void put(ptree& parent, char const* name, short value);
void put(ptree& parent, char const* name, int value);
void put(ptree& parent, char const* name, long value);
void put(ptree& parent, char const* name, float value);
void put(ptree& parent, char const* name, double value);
void put(ptree& parent, char const* name, date_time value);
void put(ptree& parent, char const* name, std::vector<char> const& value);
void put(ptree& parent, char const* name, basic_types::anyType const& value);
void put(ptree& parent, char const* name, basic_types::Object const& value);
// For members whose declared class has subclasses: adds xsi:type naming the
// object's dynamic type.
void put_poly(ptree& parent, char const* name, basic_types::Object const& value);
void put_enum(ptree& parent, char const* name, int value, enum_info const& info);
// A member carried as an attribute of the object's own element, or as its text.
void put_attr(ptree& self, char const* name, std::string const& value);
void put_text(ptree& self, std::string const& value);

// Read one value from the element that holds it.
void read(std::string& target, ptree const& node);
void read(bool& target, ptree const& node);
void read(char& target, ptree const& node);
void read(short& target, ptree const& node);
void read(int& target, ptree const& node);
void read(long& target, ptree const& node);
void read(float& target, ptree const& node);
void read(double& target, ptree const& node);
void read(date_time& target, ptree const& node);
void read(std::vector<char>& target, ptree const& node);
void read(basic_types::anyType& target, ptree const& node);
void read(basic_types::Object& target, ptree const& node);
int read_enum(ptree const& node, enum_info const& info);
// The element's own attribute of that name, which is the last of that name:
// a prefixed one cut to the same name (xsi:type) comes before it. It is
// required (bad-path error when missing).
void read_attr(std::string& target, ptree const& self, char const* name);
void read_text(std::string& target, ptree const& self);

std::string enum_to_string(int value, enum_info const& info);
int enum_from_string(std::string const& text, enum_info const& info);

// Replaces a list of generated objects by every child of that name, each read in
// place: generated classes have no move members, so reading into a temporary and
// appending it would copy every object once more. An element that fails to read
// is not kept; the ones read before it are.
template <class T>
void read_objects(std::vector<T>& list, ptree const& parent, char const* name) {
    std::vector<ptree const*> const nodes = children(parent, name);
    list.clear();
    list.reserve(nodes.size());
    for (ptree const* node : nodes) {
        list.emplace_back();
        try {
            read(list.back(), *node);
        } catch (...) {
            list.pop_back();
            throw;
        }
    }
}

}  // namespace rt
}  // namespace wiz
