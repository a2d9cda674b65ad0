// The reply reader: the same trees as the property tree library's reader
// followed by namespace stripping, and clean failures past its bounds.
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <gtest/gtest.h>

#include "wiz/connection.h"
#include "wiz/get.h"
#include "wiz/members.h"
#include "wiz/object.h"
#include "wiz/xml_reader.h"

namespace {

using boost::property_tree::ptree;
using wiz::detail::max_reply_depth;
using wiz::detail::max_reply_nodes;

// The reader is given the text as a pointer range, so it must not rely on a terminating null.
ptree read(std::string const& text) {
    return wiz::detail::read_reply_xml(text.data(), text.data() + text.size());
}

// The expected tree for each case: the library's read_xml followed by strip_namespaces.
ptree reference(std::string const& text) {
    std::istringstream in(text);
    ptree tree;
    boost::property_tree::read_xml(in, tree);
    return wiz::strip_namespaces(tree);
}

// Repeats piece the given number of times; used to build deeply nested and very wide documents.
std::string repeat(std::string const& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Gives the what() text of whatever read throws, or "(no error)" when it succeeds.
std::string message_of(std::string const& text) {
    try {
        read(text);
    } catch (std::exception const& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(ReplyReader, ReadsWhatTheLibraryReaderReads) {
    // The documents cover the SOAP envelope shape, predefined, numeric and unknown entities,
    // quoting and '>' inside attributes, mixed text and whitespace, comments and CDATA, a byte
    // order mark with a declaration, a processing instruction and an internal DTD, two top-level
    // elements, several prefixes in one name, nesting, and whitespace-only text.
    char const* const documents[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<soapenv:Envelope "
        "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:xsi='urn:xsi'><soapenv:Body>"
        "<R xmlns=\"urn:vim25\"><returnval xsi:type=\"xsd:string\">v</returnval><returnval type='Folder'>"
        "group-d1</returnval></R></soapenv:Body></soapenv:Envelope>",
        "<a>x &amp; y &lt;&gt; &quot;&apos; &#65;&#x42;&#x20AC; &unknown; &#x1F600;</a>",
        "<a k='1 &amp; 2' j=\"a>b\"> x <b/> y <c>z</c>\n</a>",
        "<a>\n  <b>1</b>\n  <b>2</b>\n</a>",
        "<!-- top --><a><!-- inside -->t<![CDATA[<raw> & ]]>u</a>",
        "\xEF\xBB\xBF<?xml version='1.0'?><?pi data?><!DOCTYPE a [<!ENTITY e \"x\"><!ELEMENT a "
        "ANY>]><a>&e;</a>",
        "<a/><b/>",
        "<p:a q:k='v' xmlns:p='urn:p' xmlns:q='urn:q'><p:b/><b:c:d/></p:a>",
        "<a><b><c><d>deep</d></c></b></a>",
        "<a>   </a>",
    };
    for (char const* document : documents) {
        SCOPED_TRACE(document);
        // Whole trees are compared, so node order, text whitespace and comment nodes must all
        // match the library's.
        EXPECT_EQ(read(document), reference(document));
    }
}

TEST(ReplyReader, MalformedDocumentsFailWithTheLine) {
    struct row {
        char const* document;
        char const* message;
    } const rows[] = {
        {"", ""},
        {"<a>", "<unspecified file>(1): unexpected end of data"},
        {"<a>\n<b></b>\n<!-- open", "<unspecified file>(3): unexpected end of data"},
        {"text", "<unspecified file>(1): expected <"},
        {"<a b=1/>", "<unspecified file>(1): expected ' or \""},
        {"<a b/>", "<unspecified file>(1): expected ="},
        {"<a></b>", "<unspecified file>(1): closing tag does not match the open element"},
        {"<a>&#x110000;</a>", "<unspecified file>(1): invalid numeric character entity"},
        {"<a>&#12</a>", "<unspecified file>(1): expected ;"},
        {"</a>", "<unspecified file>(1): expected element name"},
        // The "?" of "<?" cannot also begin its end, and an instruction needs a target.
        {"<r><?><b/>?></r>", "<unspecified file>(1): expected processing instruction target"},
        {"<?><a/>", "<unspecified file>(1): expected processing instruction target"},
        {"<a>\n<?", "<unspecified file>(2): expected processing instruction target"},
        {"<a><?pi ?</a>", "<unspecified file>(1): unexpected end of data"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.document);
        // An empty document reads as an empty tree instead of throwing, so it is checked apart;
        // its empty message only marks the row.
        if (*r.document == '\0') {
            EXPECT_TRUE(read(r.document).empty());
            continue;
        }
        EXPECT_EQ(message_of(r.document), r.message);
    }
}

// A reference held in an untyped value: its schema type (xsi:type, by any prefix) and its own type
// attribute both cut to "type". Whatever order the reply gives them, the first of that name is the
// schema type and a reference reads its own, in the reader's trees and in stripped ones alike.
struct Reference : wiz::basic_types::Object {
    // The reference's own type attribute, which read_attr must find even though an attribute cut
    // from xsi:type also ends up named "type".
    std::string type;
    std::string value;
    // Only read in these tests, so writing does nothing.
    void populate_ptree(ptree&) const override {}
    void populate_from_ptree(ptree const& tree) override {
        wiz::rt::read_attr(type, tree, "type");
        wiz::rt::read_text(value, tree);
    }
    char const* get_typename() const override { return "Reference"; }
};

TEST(ReplyReader, AReferencesOwnTypeIsNotItsSchemaType) {
    // The rows cross two spellings of the schema-instance prefix, xsi declared on the parent or a
    // long prefix declared on the element itself, with both attribute orders; in the last row the
    // declaration even follows the attribute that uses it.
    std::string const xsi = "http://www.w3.org/2001/XMLSchema-instance";
    struct row {
        char const* name;
        std::string document;
    } const rows[] = {
        {"xsi, schema type first",
         "<e xmlns:xsi='" + xsi +
             "'><val xsi:type='ManagedObjectReference' type='Folder'>group-d1</val></e>"},
        {"xsi, own type first",
         "<e xmlns:xsi='" + xsi +
             "'><val type='Folder' xsi:type='ManagedObjectReference'>group-d1</val></e>"},
        {"long prefix, schema type first",
         "<e><val xmlns:XMLSchema-instance='" + xsi +
             "' XMLSchema-instance:type='ManagedObjectReference' type='Folder'>group-d1</val></e>"},
        {"long prefix, own type first",
         "<e><val type='Folder' XMLSchema-instance:type='ManagedObjectReference' xmlns:XMLSchema-instance='" +
             xsi + "'>group-d1</val></e>"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        // The same checks run on the reader's tree and on the stripped library tree, so both must
        // place the schema type first whatever order the document gives.
        for (ptree const& tree : {read(r.document), reference(r.document)}) {
            ptree const& val = tree.get_child("e.val");
            EXPECT_EQ(val.get<std::string>("<xmlattr>.type"), "ManagedObjectReference");
            Reference const ref = wiz::from_ptree<Reference>(val);
            EXPECT_EQ(ref.type, "Folder");
            EXPECT_EQ(ref.value, "group-d1");
        }
        // Beyond the two fields, the whole trees must also match.
        EXPECT_EQ(read(r.document), reference(r.document));
    }

    // A list of references in an untyped value, each spelled its own way.
    std::string const list =
        "<val xmlns:xsi='" + xsi + "' xmlns:X='" + xsi +
        "' xsi:type='ArrayOfManagedObjectReference'>"
        "<ManagedObjectReference type='HostSystem' xsi:type='ManagedObjectReference'>host-1"
        "</ManagedObjectReference>"
        "<ManagedObjectReference X:type='ManagedObjectReference' type='HostSystem'>host-2"
        "</ManagedObjectReference>"
        "<ManagedObjectReference type='HostSystem'>host-3</ManagedObjectReference></val>";
    // The three items use the xsi prefix, a second prefix X bound to the same namespace, and no
    // schema type at all; each must still read its own type as HostSystem.
    for (ptree const& tree : {read(list), reference(list)}) {
        std::vector<Reference> refs;
        wiz::get(refs, tree.get_child("val"), "ManagedObjectReference");
        ASSERT_EQ(refs.size(), 3u);
        for (std::size_t i = 0; i < refs.size(); ++i) {
            EXPECT_EQ(refs[i].type, "HostSystem");
            EXPECT_EQ(refs[i].value, "host-" + std::to_string(i + 1));
        }
    }
}

TEST(ReplyReader, NestingIsBounded) {
    // nested(n) wraps the text "x" in n levels of <a>.
    auto nested = [](std::size_t levels) { return repeat("<a>", levels) + "x" + repeat("</a>", levels); };
    // Exactly max_reply_depth levels are accepted; the walk down checks that the text arrives at
    // the bottom.
    ptree const deepest = read(nested(max_reply_depth));
    ptree const* node = &deepest;
    for (std::size_t i = 0; i < max_reply_depth; ++i) node = &node->get_child("a");
    EXPECT_EQ(node->data(), "x");

    std::string const too_deep = "Reply nested too deeply: more than 256 levels";
    // One more level fails, whether the extra level is an element with text or an empty <b/>
    // inside the deepest one.
    EXPECT_EQ(message_of(nested(max_reply_depth + 1)), too_deep);
    EXPECT_EQ(message_of(repeat("<a>", max_reply_depth) + "<b/>" + repeat("</a>", max_reply_depth)),
              too_deep);
    // About 210 KB nested 30,000 deep: a recursive reader would overflow the stack.
    EXPECT_EQ(message_of(nested(30000)), too_deep);
}

TEST(ReplyReader, ElementsAttributesAndCommentsAreCountedTogether) {
    // The root and its children make the limit exactly.
    ptree const at_limit = read("<r>" + repeat("<a/>", max_reply_nodes - 1) + "</r>");
    // The root plus max_reply_nodes - 1 children make max_reply_nodes nodes, which is still
    // accepted.
    EXPECT_EQ(at_limit.get_child("r").size(), max_reply_nodes - 1);
    // The root, its attribute holder, one attribute, the children and one comment: one too many.
    EXPECT_EQ(message_of("<r k=''>" + repeat("<a/>", max_reply_nodes - 3) + "<!-- c --></r>"),
              "Reply too large: more than 500000 elements and attributes");
}

}  // namespace
