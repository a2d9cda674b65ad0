#include "hz/wsman/xml.h"

#include "hz/wsman/namespaces.h"

#include <libxml/parser.h>

#include <climits>
#include <cstring>

namespace hz {
namespace wsman {

namespace {

bool same(xmlChar const* a, char const* b) {
    return a != nullptr && std::strcmp(reinterpret_cast<char const*>(a), b) == 0;
}

bool matches(xmlNode const* n, char const* ns, char const* name) {
    if (n->type != XML_ELEMENT_NODE) return false;
    if (name != nullptr && !same(n->name, name)) return false;
    if (ns != nullptr && (n->ns == nullptr || !same(n->ns->href, ns))) return false;
    return true;
}

constexpr char soap11_envelope[] = "http://schemas.xmlsoap.org/soap/envelope/";

}  // namespace

void document_deleter::operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }

document parse(std::string_view text) {
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
    // No NOENT, no DTDLOAD: entities stay unexpanded and nothing is fetched.
    int const flags = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    document doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, flags));
    if (doc && (doc->intSubset != nullptr || doc->extSubset != nullptr)) return nullptr;
    return doc;
}

node soap_body(xmlDoc const* doc) {
    if (doc == nullptr) return nullptr;
    node root = xmlDocGetRootElement(doc);
    if (root == nullptr || !same(root->name, "Envelope") || root->ns == nullptr) return nullptr;
    char const* env = reinterpret_cast<char const*>(root->ns->href);
    if (std::strcmp(env, ns::soap_envelope) != 0 && std::strcmp(env, soap11_envelope) != 0) return nullptr;
    return child(root, env, "Body");
}

node child(node parent, char const* ns, char const* name, int index) {
    if (parent == nullptr || index < 0) return nullptr;
    for (node n = parent->children; n != nullptr; n = n->next) {
        if (matches(n, ns, name) && index-- == 0) return n;
    }
    return nullptr;
}

int child_count(node parent, char const* ns, char const* name) {
    if (parent == nullptr) return 0;
    int count = 0;
    for (node n = parent->children; n != nullptr; n = n->next) {
        if (matches(n, ns, name)) ++count;
    }
    return count;
}

std::optional<std::string> text(node element) {
    if (element == nullptr) return std::nullopt;
    xmlChar* content = xmlNodeGetContent(element);
    std::string result = content ? reinterpret_cast<char const*>(content) : "";
    xmlFree(content);
    return result;
}

std::optional<std::string> attribute(node element, char const* ns, char const* name) {
    if (element == nullptr) return std::nullopt;
    for (xmlAttr* a = element->properties; a != nullptr; a = a->next) {
        if (!same(a->name, name)) continue;
        if (ns != nullptr && (a->ns == nullptr || !same(a->ns->href, ns))) continue;
        xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNode*>(a));
        std::string result = value ? reinterpret_cast<char const*>(value) : "";
        xmlFree(value);
        return result;
    }
    return std::nullopt;
}

std::optional<std::string> enumeration_context(xmlDoc const* doc) {
    node first = child(soap_body(doc), nullptr, nullptr);
    return text(child(first, ns::enumeration, "EnumerationContext"));
}

}  // namespace wsman
}  // namespace hz
