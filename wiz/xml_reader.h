#pragma once

#include <cstddef>

#include <boost/property_tree/ptree.hpp>

namespace wiz {
namespace detail {

// Bounds on one reply document, so that no reply can exhaust the stack or
// the memory of the process. A property-collector page of a few hundred
// objects stays far below them.
constexpr std::size_t max_reply_depth = 256;     // nested elements
constexpr std::size_t max_reply_nodes = 500000;  // elements, attributes and comments

// Reads a reply document into a property tree in the form the property tree
// library's XML reader gives (children in document order, attributes under
// "<xmlattr>", comments as "<xmlcomment>", the text of an element joined
// into its data), with every element and attribute name already cut to what
// follows its last ':'. It works without recursion and fails with a clear
// error beyond the bounds above; malformed XML fails with the library's parse
// error naming the line.
boost::property_tree::ptree read_reply_xml(char const* begin, char const* end);

}  // namespace detail
}  // namespace wiz
