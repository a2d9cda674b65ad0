#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Reading of WS-Management reply documents: parsing without network access,
// entity expansion or DTDs, and the element walks the Hyper-V client needs.
// Every accessor accepts a null node or document and then yields none.
namespace hz {
namespace wsman {

using node = xmlNode*;

struct document_deleter {
    void operator()(xmlDoc* doc) const;
};
using document = std::unique_ptr<xmlDoc, document_deleter>;

// Bounds on one reply document, so that no reply can exhaust the stack or
// the memory of the process: libxml2's own limit on nesting (256 levels,
// kept by parsing without XML_PARSE_HUGE), and this limit on elements,
// attributes, text and other nodes.
inline constexpr std::size_t max_nodes = 500000;

// The parsed reply, or none when the text is empty, not well-formed XML,
// beyond the bounds above or carries a document type declaration (SOAP
// messages must not have one); then `error`, when given, tells why.
document parse(std::string_view text, std::string* error = nullptr);

// The Body element of a SOAP envelope (SOAP 1.2 or 1.1).
node soap_body(xmlDoc const* doc);

// The index-th child element of parent whose namespace is ns and local name
// is name; a null ns or name matches any.
node child(node parent, char const* ns, char const* name, int index = 0);

// The number of child elements matching as for child().
int child_count(node parent, char const* ns, char const* name);

// The text of the element and of all its descendants, joined; none for a null node.
std::optional<std::string> text(node element);

// The value of the attribute of that local name; a null ns matches any namespace.
std::optional<std::string> attribute(node element, char const* ns, char const* name);

// The text of the EnumerationContext inside the first element of the Body.
std::optional<std::string> enumeration_context(xmlDoc const* doc);

}  // namespace wsman
}  // namespace hz
