/*
 * Writes members of generated classes into a Boost property tree and reads them back. Each put
 * overload appends a new child holding the value as text, or a copied subtree for anyType and
 * objects, and put_poly also tags the child with xsi:type. The read overloads convert a node's
 * text with from_ptree, or let the object fill itself. child, find_child and children locate the
 * nodes the readers work on. Enumerations map between an index and the literal at that index in an
 * enum_info table.
 */
#include "wiz/members.h"

#include <cstdio>
#include <exception>
#include <stdexcept>

#include <boost/property_tree/ptree.hpp>

#include "wiz/any_type.h"

namespace wiz {
namespace rt {

// A null name selects the node itself. Otherwise get_child follows the name as a dotted path and
// throws ptree_bad_path when nothing matches.
ptree const& child(ptree const& parent, char const* name) {
    if (!name) return parent;
    return parent.get_child(name);
}

// The same path lookup as child, but a missing node gives null instead of an exception.
ptree const* find_child(ptree const& parent, char const* name) {
    auto found = parent.get_child_optional(name);
    return found ? &*found : nullptr;
}

// Unlike child, this compares each direct child's key against the whole name, so a dotted name is
// not followed as a path. The pointers point into parent.
std::vector<ptree const*> children(ptree const& parent, char const* name) {
    std::vector<ptree const*> out;
    for (auto const& entry : parent) {
        if (!name || entry.first == name) out.push_back(&entry.second);
    }
    return out;
}

namespace {
// add_child, not put_child, so repeated members become sibling elements of the same name, in call
// order.
void put_text_child(ptree& parent, char const* name, std::string text) {
    parent.add_child(name, ptree(std::move(text)));
}
}  // namespace

void put(ptree& parent, char const* name, std::string const& value) { put_text_child(parent, name, value); }
void put(ptree& parent, char const* name, bool value) {
    put_text_child(parent, name, basic_types::to_string(value));
}
void put(ptree& parent, char const* name, char value) {
    put_text_child(parent, name, basic_types::to_string(value));
}
void put(ptree& parent, char const* name, short value) {
    put_text_child(parent, name, basic_types::to_string(value));
}
void put(ptree& parent, char const* name, int value) {
    put_text_child(parent, name, basic_types::to_string(value));
}
void put(ptree& parent, char const* name, long value) {
    put_text_child(parent, name, basic_types::to_string(value));
}
void put(ptree& parent, char const* name, float value) {
    put_text_child(parent, name, basic_types::to_string(value));
}
void put(ptree& parent, char const* name, double value) {
    put_text_child(parent, name, basic_types::to_string(value));
}
void put(ptree& parent, char const* name, date_time value) {
    put_text_child(parent, name, detail::format_date_time(value));
}
void put(ptree& parent, char const* name, std::vector<char> const& value) {
    put_text_child(parent, name, detail::base64_encode(value));
}
// The held tree is copied as it is, attributes included, under the new name.
void put(ptree& parent, char const* name, basic_types::anyType const& value) {
    parent.add_child(name, value.tree);
}

// The object fills a fresh node that is then copied in; unlike put_poly, no xsi:type is written.
void put(ptree& parent, char const* name, basic_types::Object const& value) {
    ptree node;
    value.populate_ptree(node);
    parent.add_child(name, node);
}

void put_poly(ptree& parent, char const* name, basic_types::Object const& value) {
    ptree node;
    value.populate_ptree(node);
    node.put_child("<xmlattr>.xsi:type", ptree(value.get_typename()));
    parent.add_child(name, node);
}

void put_enum(ptree& parent, char const* name, int value, enum_info const& info) {
    put_text_child(parent, name, enum_to_string(value, info));
}

// Appends, so an existing attribute of the same name stays, and read_attr then returns the later
// one.
void put_attr(ptree& self, char const* name, std::string const& value) {
    self.add_child(std::string("<xmlattr>.") + name, ptree(value));
}

// Replaces only the element's own text; its children and attributes are kept.
void put_text(ptree& self, std::string const& value) { self.put_value(value); }

// Strings take the node's text without any conversion.
void read(std::string& target, ptree const& node) { target = node.data(); }
void read(bool& target, ptree const& node) { target = from_ptree<bool>(node); }
void read(char& target, ptree const& node) { target = from_ptree<char>(node); }
void read(short& target, ptree const& node) { target = from_ptree<short>(node); }
void read(int& target, ptree const& node) { target = from_ptree<int>(node); }
void read(long& target, ptree const& node) { target = from_ptree<long>(node); }
void read(float& target, ptree const& node) { target = from_ptree<float>(node); }
void read(double& target, ptree const& node) { target = from_ptree<double>(node); }
void read(date_time& target, ptree const& node) { target = from_ptree<date_time>(node); }
void read(std::vector<char>& target, ptree const& node) { target = from_ptree<std::vector<char>>(node); }
// The whole subtree is copied, so content of any shape survives a round trip through put.
void read(basic_types::anyType& target, ptree const& node) { target.tree = node; }
void read(basic_types::Object& target, ptree const& node) { target.populate_from_ptree(node); }

int read_enum(ptree const& node, enum_info const& info) { return enum_from_string(node.data(), info); }

void read_attr(std::string& target, ptree const& self, char const* name) {
    // The first of that name may be the element's schema type (see wiz/xml_reader.h); its own is the last.
    ptree const* found = &self.get_child(std::string("<xmlattr>.") + name);
    // get_child above throws ptree_bad_path when the attribute or the attribute block is missing.
    // The loop keeps the last match: for type="A" followed by type="B", it returns "B".
    for (auto const& attribute : self.get_child("<xmlattr>"))
        if (attribute.first == name) found = &attribute.second;
    target = found->data();
}

void read_text(std::string& target, ptree const& self) { target = self.data(); }

std::string enum_to_string(int value, enum_info const& info) {
    // Values index info.literals, so valid ones run from 0 to count - 1. Any other value ends the
    // process instead of throwing.
    if (value < 0 || value >= info.count) {
        // Only a value the program forced into the enumeration gets here.
        std::fprintf(stderr, "Invalid value for enum of type %s: %d\n", info.name, value);
        std::fflush(stderr);
        std::terminate();
    }
    return info.literals[value];
}

int enum_from_string(std::string const& text, enum_info const& info) {
    // A linear, case-sensitive exact match. With duplicate literals the lower index is returned,
    // and text matching no literal throws invalid_argument.
    for (int i = 0; i < info.count; ++i) {
        if (text == info.literals[i]) return i;
    }
    throw std::invalid_argument("String \"" + text + "\" is not a valid value for type " + info.name);
}

}  // namespace rt
}  // namespace wiz
