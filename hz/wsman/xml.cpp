/*
 * Parses WS-Management replies with libxml2 and walks the resulting tree. parse copies the
 * context's default SAX handler and swaps in wrappers that count each node before passing the call
 * on to the original callbacks, which build the tree. The count lives in a node_budget on parse's
 * stack, reached from every callback through the context's _private pointer. The walkers
 * (soap_body, child, text, attribute) take null in and give none out, so enumeration_context can
 * chain them without checks.
 */
#include "hz/wsman/xml.h"

#include "hz/wsman/namespaces.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <climits>
#include <cstring>
#include <new>
#include <string>

namespace hz {
namespace wsman {

namespace {

// A null libxml2 string never matches; otherwise the bytes are compared exactly.
bool same(xmlChar const* a, char const* b) {
    return a != nullptr && std::strcmp(reinterpret_cast<char const*>(a), b) == 0;
}

// Only elements match. A null ns or name matches anything, but an element without a namespace
// fails any non-null ns.
bool matches(xmlNode const* n, char const* ns, char const* name) {
    if (n->type != XML_ELEMENT_NODE) return false;
    if (name != nullptr && !same(n->name, name)) return false;
    if (ns != nullptr && (n->ns == nullptr || !same(n->ns->href, ns))) return false;
    return true;
}

constexpr char soap11_envelope[] = "http://schemas.xmlsoap.org/soap/envelope/";

// Counts the nodes the parser is about to build and stops it past the limit,
// before the tree can grow any further.
struct node_budget {
    // The callbacks as they were before parse replaced them; each wrapper forwards to these so the
    // tree still gets built.
    xmlSAXHandler original;
    std::size_t nodes = 0;
    bool exceeded = false;
};

node_budget& budget_of(void* context) {
    return *static_cast<node_budget*>(static_cast<xmlParserCtxtPtr>(context)->_private);
}

// Example: at 499999 nodes, an element with one namespace declaration and one attribute spends 3,
// which gives 500002 and exceeds max_nodes. The parser is stopped, the flag is set and the
// callback skips its forward, so that node is never built.
bool spend(void* context, std::size_t count) {
    node_budget& budget = budget_of(context);
    budget.nodes += count;
    if (budget.nodes <= max_nodes) return true;
    budget.exceeded = true;
    xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
    return false;
}

// Text joins the text node before it when there is one.
bool makes_text_node(void* context) {
    // libxml2 may deliver one run of text in several characters calls that it appends to the last
    // text child. Only a call that would start a new text node is charged.
    xmlNode const* parent = static_cast<xmlParserCtxtPtr>(context)->node;
    return parent == nullptr || parent->last == nullptr || parent->last->type != XML_TEXT_NODE;
}

void start_element(void* context, xmlChar const* local, xmlChar const* prefix, xmlChar const* uri,
                   int namespace_count, xmlChar const** namespaces, int attribute_count, int defaulted_count,
                   xmlChar const** attributes) {
    // An element is charged for itself plus each namespace declaration and attribute it carries.
    if (!spend(context, 1 + static_cast<std::size_t>(namespace_count + attribute_count))) return;
    budget_of(context).original.startElementNs(context, local, prefix, uri, namespace_count, namespaces,
                                               attribute_count, defaulted_count, attributes);
}

void characters(void* context, xmlChar const* text, int length) {
    // The && short-circuits, so text that merges into the previous node spends nothing.
    if (makes_text_node(context) && !spend(context, 1)) return;
    budget_of(context).original.characters(context, text, length);
}

void cdata(void* context, xmlChar const* text, int length) {
    if (!spend(context, 1)) return;
    budget_of(context).original.cdataBlock(context, text, length);
}

void comment(void* context, xmlChar const* text) {
    if (!spend(context, 1)) return;
    budget_of(context).original.comment(context, text);
}

void processing_instruction(void* context, xmlChar const* target, xmlChar const* data) {
    if (!spend(context, 1)) return;
    budget_of(context).original.processingInstruction(context, target, data);
}

struct context_deleter {
    void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};

void set(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

}  // namespace

void document_deleter::operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }

document parse(std::string_view text, std::string* error) {
    if (text.empty()) {
        set(error, "the reply is empty");
        return nullptr;
    }
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        set(error, "the reply is too large");
        return nullptr;
    }
    std::unique_ptr<xmlParserCtxt, context_deleter> context(
        xmlCreateMemoryParserCtxt(text.data(), static_cast<int>(text.size())));
    // A null context is treated as out of memory.
    if (!context) throw std::bad_alloc();
    // No NOENT, no DTDLOAD: entities stay unexpanded and nothing is fetched.
    // No HUGE: libxml2 keeps its limits on nesting and on the size of a text.
    xmlCtxtUseOptions(context.get(), XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    node_budget budget;
    // The copy must be taken before the assignments below overwrite the handler.
    budget.original = *context->sax;
    context->sax->startElementNs = start_element;
    context->sax->characters = characters;
    // Whitespace the parser calls ignorable goes through the same counting as other text.
    context->sax->ignorableWhitespace = characters;
    context->sax->cdataBlock = cdata;
    context->sax->comment = comment;
    context->sax->processingInstruction = processing_instruction;
    // This must be set before parsing starts, because every wrapper reads it.
    context->_private = &budget;

    xmlParseDocument(context.get());
    // The tree moves into doc and the context drops its pointer, so doc alone frees it on every
    // return below.
    document doc(context->myDoc);
    context->myDoc = nullptr;
    // This check comes before the well-formedness check, so a stopped parse is reported as too
    // many nodes.
    if (budget.exceeded) {
        set(error, "the reply holds more than " + std::to_string(max_nodes) + " XML nodes");
        return nullptr;
    }
    if (!context->wellFormed || !doc) {
        xmlError const* last = xmlCtxtGetLastError(context.get());
        std::string why = last && last->message ? last->message : "unknown error";
        while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
        set(error, "the reply is not well-formed XML: " + why);
        return nullptr;
    }
    // A DTD is refused even though the options above never load or apply it.
    if (doc->intSubset != nullptr || doc->extSubset != nullptr) {
        set(error, "the reply carries a document type declaration");
        return nullptr;
    }
    return doc;
}

node soap_body(xmlDoc const* doc) {
    if (doc == nullptr) return nullptr;
    node root = xmlDocGetRootElement(doc);
    if (root == nullptr || !same(root->name, "Envelope") || root->ns == nullptr) return nullptr;
    char const* env = reinterpret_cast<char const*>(root->ns->href);
    // Either SOAP envelope namespace is accepted. Body is then looked up in the same namespace as
    // the Envelope.
    if (std::strcmp(env, ns::soap_envelope) != 0 && std::strcmp(env, soap11_envelope) != 0) return nullptr;
    return child(root, env, "Body");
}

node child(node parent, char const* ns, char const* name, int index) {
    if (parent == nullptr || index < 0) return nullptr;
    for (node n = parent->children; n != nullptr; n = n->next) {
        // index counts down only on matching elements. For example, index 2 returns the third
        // match, and text or non-matching siblings use up nothing.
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
    // The content joins all descendant text. A null result becomes an empty string, so a present
    // element always yields a value.
    xmlChar* content = xmlNodeGetContent(element);
    std::string result = content ? reinterpret_cast<char const*>(content) : "";
    xmlFree(content);
    return result;
}

std::optional<std::string> attribute(node element, char const* ns, char const* name) {
    if (element == nullptr) return std::nullopt;
    for (xmlAttr* a = element->properties; a != nullptr; a = a->next) {
        if (!same(a->name, name)) continue;
        // The first attribute matching by name and namespace wins; xmlNodeGetContent on it gives
        // its value.
        if (ns != nullptr && (a->ns == nullptr || !same(a->ns->href, ns))) continue;
        xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNode*>(a));
        std::string result = value ? reinterpret_cast<char const*>(value) : "";
        xmlFree(value);
        return result;
    }
    return std::nullopt;
}

std::optional<std::string> enumeration_context(xmlDoc const* doc) {
    // The first element of the Body is taken whatever its name. A missing Body or first element
    // makes each later call yield none.
    node first = child(soap_body(doc), nullptr, nullptr);
    return text(child(first, ns::enumeration, "EnumerationContext"));
}

}  // namespace wsman
}  // namespace hz
