#pragma once

#include <cstddef>
#include <string>
#include <vector>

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
// follows its last ':' and attributes ordered as order_qualified_attributes
// leaves them. It works without recursion and fails with a clear error beyond
// the bounds above; malformed XML fails with the library's parse error naming
// the line.
boost::property_tree::ptree read_reply_xml(char const* begin, char const* end);

// Whether an attribute name, as written, has a namespace prefix (xsi:type);
// namespace declarations (xmlns:p) do not count.
bool is_qualified_attribute(std::string const& name);

// Cutting prefixes gives a reference held in an untyped value two attributes
// named "type": its schema type (xsi:type, whatever the prefix) and its own.
// Given which of an element's attributes (already under their local names)
// had a prefix, this moves each prefixed one before the element's own
// attribute of the same name, whatever order the document gave them: the
// first attribute of a name is then the schema type, as readers of
// "<xmlattr>.type" expect, and the element's own is the last of that name.
// Document order is kept otherwise.
void order_qualified_attributes(boost::property_tree::ptree& attributes, std::vector<bool> const& qualified);

}  // namespace detail
}  // namespace wiz
