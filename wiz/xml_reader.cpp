/*
 * Turns the bytes of a reply into a property tree: elements become children keyed by their local
 * name, attributes go under a "<xmlattr>" child, comments become "<xmlcomment>" children, and text
 * and CDATA are appended to the enclosing element's data. The reader walks one pointer over the
 * caller's buffer; run alternates between the text of the innermost open element and one markup
 * construct, keeping a stack of open elements so each closing tag can be checked against its
 * opening name. Malformed input throws the property tree's xml_parser_error with a line number,
 * and the node and depth limits throw std::runtime_error. Before an element is finished,
 * order_qualified_attributes moves prefixed attributes whose local name clashes with an own
 * attribute ahead of it.
 */
#include "wiz/xml_reader.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/property_tree/detail/xml_parser_error.hpp>

namespace wiz {
namespace detail {

using boost::property_tree::ptree;

namespace {

// The character classes of the reader the replies were first read with, so
// that every document it accepted reads the same.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// '\0' ends a name because at_end treats a NUL byte as the end of the data.
bool ends_element_name(char c) { return is_space(c) || c == '/' || c == '>' || c == '?' || c == '\0'; }
bool ends_attribute_name(char c) {
    return is_space(c) || c == '!' || c == '/' || c == '<' || c == '=' || c == '>' || c == '?' || c == '\0';
}

// Everything up to the last colon is dropped: "soap:Body" gives "Body", "a:b:c" gives "c", and a
// name without a colon is kept whole.
std::string local_name(char const* begin, char const* end) {
    char const* start = begin;
    for (char const* p = begin; p != end; ++p)
        if (*p == ':') start = p + 1;
    return std::string(start, end);
}

// An attribute name with a namespace prefix, other than a namespace declaration.
bool is_qualified(char const* begin, char const* end) {
    // "xmlns:soap" is a declaration and counts as unqualified, "xsi:type" counts as qualified, and
    // a bare "xmlns" has no colon and counts as unqualified.
    static char const declaration[] = "xmlns:";
    std::size_t const size = static_cast<std::size_t>(end - begin);
    if (size >= sizeof declaration - 1 && std::memcmp(begin, declaration, sizeof declaration - 1) == 0)
        return false;
    return std::find(begin, end, ':') != end;
}

// Codes arrive here at most 0x10FFFF, since reference rejects larger ones; 0xE9 encodes as the two
// bytes 0xC3 0xA9.
void append_utf8(std::string& out, unsigned long code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

class reader {
  public:
    reader(char const* begin, char const* end) : _begin(begin), _p(begin), _end(end) {}

    // A UTF-8 byte order mark is skipped. Outside every element only white space and markup may
    // appear, and each top-level element becomes a child of root; inside an element, reaching the
    // end of data before every element is closed fails.
    ptree run() {
        if (_end - _p >= 3 && std::memcmp(_p, "\xEF\xBB\xBF", 3) == 0) _p += 3;
        ptree root;
        for (;;) {
            if (_open.empty()) {
                skip_space();
                if (at_end()) break;
                if (*_p != '<') fail("expected <");
            } else {
                // Text inside an element is kept whole, white space included.
                read_until(current(root).data(), '<');
                if (at_end()) fail("unexpected end of data");
            }
            ++_p;  // past '<'
            // A '/' counts as a closing tag only while an element is open; at top level "</x>"
            // reaches open_element, whose name is then empty and fails.
            if (!_open.empty() && peek() == '/') {
                close_element();
            } else if (peek() == '?') {
                processing_instruction();
            } else if (peek() == '!') {
                markup_declaration(current(root));
            } else {
                open_element(current(root));
            }
        }
        return root;
    }

  private:
    // name points into the input buffer, which must stay alive and unchanged for the whole run;
    // close_element compares against these raw bytes, prefix included.
    struct open_element_t {
        ptree* node;
        char const* name;
        std::size_t name_size;
    };

    [[noreturn]] void fail(char const* what) const {
        // Lines are counted from 1 by the newlines before the current position; no file name is
        // given.
        long const line = static_cast<long>(std::count(_begin, _p, '\n')) + 1;
        throw boost::property_tree::xml_parser::xml_parser_error(what, "", line);
    }

    ptree& current(ptree& root) { return _open.empty() ? root : *_open.back().node; }
    bool at_end() const { return _p == _end || *_p == '\0'; }
    char peek(std::size_t ahead = 0) const {
        // Past the end peek answers '\0', so callers can compare characters without checking
        // bounds first.
        return static_cast<std::size_t>(_end - _p) > ahead ? _p[ahead] : '\0';
    }
    bool starts_with(char const* text) const {
        std::size_t const n = std::strlen(text);
        return static_cast<std::size_t>(_end - _p) >= n && std::memcmp(_p, text, n) == 0;
    }
    void skip_space() {
        while (_p != _end && is_space(*_p)) ++_p;
    }
    // Moves past the next occurrence of `marker`; the text before it.
    std::pair<char const*, char const*> skip_past(char const* marker) {
        // The returned range excludes the marker; the position ends just after it, and reaching
        // the end without finding the marker fails.
        std::size_t const n = std::strlen(marker);
        char const* const start = _p;
        for (; !at_end(); ++_p) {
            if (*_p == marker[0] && starts_with(marker)) {
                _p += n;
                return {start, _p - n};
            }
        }
        fail("unexpected end of data");
    }

    // "<?" with its target and content, skipped whole. The "?" of "<?" cannot also begin its end.
    void processing_instruction() {
        ++_p;  // past '?'
        if (at_end() || ends_element_name(*_p)) fail("expected processing instruction target");
        // The whole instruction, an XML declaration included, is dropped wherever it appears.
        skip_past("?>");
    }

    void count_node() {
        // Elements, each "<xmlattr>" child, each attribute and each comment count one node; text
        // does not count.
        if (++_nodes > max_reply_nodes) {
            throw std::runtime_error("Reply too large: more than " + std::to_string(max_reply_nodes) +
                                     " elements and attributes");
        }
    }

    // Appends the text up to `stop` (or the end), with entity and character references replaced.
    void read_until(std::string& out, char stop) {
        // The stop character is not consumed, so callers test at_end afterwards to tell a found
        // stop from the end of data. Plain runs are appended in one piece between references.
        while (!at_end() && *_p != stop) {
            char const* run = _p;
            while (run != _end && *run != stop && *run != '&' && *run != '\0') ++run;
            out.append(_p, run);
            _p = run;
            if (!at_end() && *_p == '&') reference(out);
        }
    }

    void reference(std::string& out) {
        struct named {
            char const* text;
            char value;
        };
        static named const entities[] = {
            {"&amp;", '&'}, {"&apos;", '\''}, {"&quot;", '"'}, {"&lt;", '<'}, {"&gt;", '>'}};
        // Only these five named entities are replaced; any other, such as "&nbsp;", keeps its
        // ampersand and the rest is read on as plain text.
        for (named const& e : entities) {
            if (starts_with(e.text)) {
                out += e.value;
                _p += std::strlen(e.text);
                return;
            }
        }
        if (peek(1) != '#') {
            // Not a reference this reader knows: the ampersand stays as it is.
            out += *_p++;
            return;
        }
        // "&#233;" is decimal and "&#xE9;" hexadecimal; only a lowercase x selects hexadecimal, so
        // "&#X41;" stops at the X and fails for lack of the ';'.
        bool const hex = peek(2) == 'x';
        _p += hex ? 3 : 2;
        unsigned long code = 0;
        for (; !at_end(); ++_p) {
            char const c = *_p;
            int digit;
            if (c >= '0' && c <= '9') {
                digit = c - '0';
            } else if (hex && c >= 'a' && c <= 'f') {
                digit = c - 'a' + 10;
            } else if (hex && c >= 'A' && c <= 'F') {
                digit = c - 'A' + 10;
            } else {
                break;
            }
            code = code * (hex ? 16 : 10) + static_cast<unsigned long>(digit);
            // Checking on every digit keeps a long run of digits from overflowing code.
            if (code > 0x10FFFF) fail("invalid numeric character entity");
        }
        if (at_end() || *_p != ';') fail("expected ;");
        ++_p;
        append_utf8(out, code);
    }

    void open_element(ptree& parent) {
        char const* const name = _p;
        while (!at_end() && !ends_element_name(*_p)) ++_p;
        std::size_t const name_size = static_cast<std::size_t>(_p - name);
        if (name_size == 0) fail("expected element name");
        // The depth limit is checked before the element is counted or added.
        if (_open.size() >= max_reply_depth) {
            throw std::runtime_error("Reply nested too deeply: more than " + std::to_string(max_reply_depth) +
                                     " levels");
        }
        count_node();
        // The element is added to its parent before its attributes are read, so on a later failure
        // the tree is abandoned with it partly built.
        ptree& element =
            parent.push_back(ptree::value_type(local_name(name, name + name_size), ptree()))->second;
        skip_space();

        ptree* attributes = nullptr;
        _qualified.clear();
        while (!at_end() && !ends_attribute_name(*_p)) {
            char const* const attribute = _p;
            while (!at_end() && !ends_attribute_name(*_p)) ++_p;
            // Attribute keys are cut to their local name as well, so "xsi:type" is stored as
            // "type"; _qualified records which ones had a prefix, by position.
            _qualified.push_back(is_qualified(attribute, _p));
            std::string key = local_name(attribute, _p);
            skip_space();
            if (at_end() || *_p != '=') fail("expected =");
            ++_p;
            skip_space();
            char const quote = peek();
            if (quote != '\'' && quote != '"') fail("expected ' or \"");
            ++_p;
            std::string value;
            read_until(value, quote);
            // Reaching the end here means the closing quote is missing.
            if (at_end()) fail("expected ' or \"");
            ++_p;
            // The "<xmlattr>" child is created on the first attribute only, so an element without
            // attributes has none.
            if (!attributes) {
                count_node();
                attributes = &element.push_back(ptree::value_type("<xmlattr>", ptree()))->second;
            }
            count_node();
            attributes->push_back(ptree::value_type(std::move(key), ptree(std::move(value))));
            skip_space();
        }
        if (attributes) order_qualified_attributes(*attributes, _qualified);

        // Only an element opened with '>' is pushed; a self-closing one is already complete.
        if (peek() == '>') {
            ++_p;
            _open.push_back({&element, name, name_size});
        } else if (peek() == '/' && peek(1) == '>') {
            _p += 2;
        } else {
            fail("expected >");
        }
    }

    void close_element() {
        ++_p;  // past '/'
        char const* const name = _p;
        while (!at_end() && !ends_element_name(*_p)) ++_p;
        open_element_t const& open = _open.back();
        // The closing name must match the opening one byte for byte, prefix included, so "<a:x>"
        // closed by "</b:x>" fails; white space before the '>' is allowed.
        if (static_cast<std::size_t>(_p - name) != open.name_size ||
            std::memcmp(name, open.name, open.name_size) != 0) {
            fail("closing tag does not match the open element");
        }
        skip_space();
        if (peek() != '>') fail("expected >");
        ++_p;
        _open.pop_back();
    }

    // "<!" followed by a comment, a CDATA section, a document type declaration or anything else.
    void markup_declaration(ptree& parent) {
        if (starts_with("!--")) {
            _p += 3;
            auto const text = skip_past("-->");
            count_node();
            // The comment text between the markers is kept as it stands, with no references
            // replaced.
            parent.push_back(ptree::value_type("<xmlcomment>", ptree(std::string(text.first, text.second))));
        } else if (starts_with("![CDATA[")) {
            _p += 8;
            auto const text = skip_past("]]>");
            // CDATA content is appended raw to the data of the enclosing element, or of root at
            // top level.
            parent.data().append(text.first, text.second);
        } else if (starts_with("!DOCTYPE") && is_space(peek(8))) {
            // Skipped whole, its internal subset included: nothing it declares is used.
            _p += 9;
            // Bracketed sections are skipped by nesting depth, so a '>' inside the internal subset
            // does not end the declaration; the loop's increment also moves past the closing ']'.
            while (!at_end() && *_p != '>') {
                if (*_p++ != '[') continue;
                for (int depth = 1; depth > 0; ++_p) {
                    if (at_end()) fail("unexpected end of data");
                    if (*_p == '[') ++depth;
                    if (*_p == ']') --depth;
                }
            }
            if (at_end()) fail("unexpected end of data");
            ++_p;
        } else {
            // Any other "<!" construct is skipped up to the next '>'.
            skip_past(">");
        }
    }

    char const* const _begin;
    char const* _p;
    char const* const _end;
    std::vector<open_element_t> _open;
    std::vector<bool> _qualified;  // of the current element's attributes
    // Counts every node of the reply against max_reply_nodes.
    std::size_t _nodes = 0;
};

}  // namespace

// Applies the same rule as the reader to a name held in a string.
bool is_qualified_attribute(std::string const& name) {
    return is_qualified(name.data(), name.data() + name.size());
}

// qualified[i] flags the i-th attribute in document order. Only a qualified attribute that comes
// after an own attribute of the same local name is moved, to just before the first such own
// attribute, with several moved ones keeping their relative order. For own type, own id and then
// xsi:type, the result is type (from xsi:type), type, id. Qualified attributes already before the
// own one, or without an own one of that name, stay where they are.
void order_qualified_attributes(ptree& attributes, std::vector<bool> const& qualified) {
    // Most elements have no attribute of each kind: nothing can collide.
    bool const any_qualified = std::find(qualified.begin(), qualified.end(), true) != qualified.end();
    bool const any_own = std::find(qualified.begin(), qualified.end(), false) != qualified.end();
    if (!any_qualified || !any_own) return;

    // The first own attribute of each name, and the qualified ones that come after it.
    std::map<std::string, std::size_t> first_own;
    std::vector<std::vector<std::size_t>> moved_before(qualified.size());
    std::vector<bool> moved(qualified.size(), false);
    std::size_t i = 0;
    for (auto it = attributes.begin(); it != attributes.end(); ++it, ++i) {
        if (!qualified[i]) {
            // emplace keeps the first index when the same name appears again.
            first_own.emplace(it->first, i);
            continue;
        }
        auto const own = first_own.find(it->first);
        if (own == first_own.end()) continue;
        moved_before[own->second].push_back(i);
        moved[i] = true;
    }
    if (std::find(moved.begin(), moved.end(), true) == moved.end()) return;

    // The entries are copied in the new order into a separate tree that then replaces the
    // original, so the pointers stay valid while it is built.
    std::vector<ptree::value_type const*> by_index;
    for (auto const& entry : attributes) by_index.push_back(&entry);
    ptree ordered;
    for (i = 0; i < by_index.size(); ++i) {
        if (moved[i]) continue;
        for (std::size_t m : moved_before[i]) ordered.push_back(*by_index[m]);
        ordered.push_back(*by_index[i]);
    }
    attributes.swap(ordered);
}

// The input need not end in a NUL byte, but a NUL byte inside it ends the data there.
ptree read_reply_xml(char const* begin, char const* end) { return reader(begin, end).run(); }

}  // namespace detail
}  // namespace wiz
