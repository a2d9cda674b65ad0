/*
 * Exercises generated gentest classes through vin::to_ptree and wiz::from_ptree. The tests cover
 * every member kind in its required, optional and list form, defaults, reading rules, copies of
 * polymorphic members, keyword element names, array containers and enumeration conversion. The xml
 * helper flattens a written tree into one line and parse builds a tree from a fragment, so
 * expectations are plain strings. The row template packs each holder's fill function into a round
 * trip that writes, reads back and writes again, so the first test can compare both outputs.
 */
#include <chrono>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <gtest/gtest.h>

#include "gentest/types/ArrayOfInt.h"
#include "gentest/types/ArrayOfShape.h"
#include "gentest/types/Circle.h"
#include "gentest/types/Colour.h"
#include "gentest/types/HoldAny.h"
#include "gentest/types/HoldBlob.h"
#include "gentest/types/HoldBool.h"
#include "gentest/types/HoldByte.h"
#include "gentest/types/HoldColour.h"
#include "gentest/types/HoldDouble.h"
#include "gentest/types/HoldFloat.h"
#include "gentest/types/HoldInt.h"
#include "gentest/types/HoldLeaf.h"
#include "gentest/types/HoldLong.h"
#include "gentest/types/HoldRef.h"
#include "gentest/types/HoldShape.h"
#include "gentest/types/HoldShort.h"
#include "gentest/types/HoldString.h"
#include "gentest/types/HoldTime.h"
#include "gentest/types/Keywords.h"
#include "gentest/types/Leaf.h"
#include "gentest/types/ManagedObjectReference.h"
#include "gentest/types/Shape.h"
#include "vin/to_ptree.h"

namespace {

using boost::property_tree::ptree;
using namespace gentest;

// The element's children as one line of XML.
std::string xml(ptree const& tree) {
    ptree doc;
    // Wrapping the tree in an element h lets its children be written as one document.
    doc.add_child("h", tree);
    std::ostringstream out;
    boost::property_tree::write_xml(out, doc,
                                    boost::property_tree::xml_writer_make_settings<std::string>(' ', 0));
    std::string text = out.str();
    // Drops the XML declaration line, which ends in a newline.
    text = text.substr(text.find('\n') + 1);
    // '<h>' is 3 characters and '</h>' is 4, so 7 characters are cut in all.
    return text.substr(3, text.size() - 7);  // without <h> and </h>
}

ptree parse(std::string const& inner) {
    // The wrapper lets a fragment with several sibling elements parse as one document.
    std::istringstream in("<h>" + inner + "</h>");
    ptree doc;
    boost::property_tree::read_xml(in, doc);
    return doc.get_child("h");
}

// Converts milliseconds since the epoch into wiz::date_time's own duration, so at_ms(0) is the
// epoch itself.
wiz::date_time at_ms(long long ms) {
    return wiz::date_time(
        std::chrono::duration_cast<wiz::date_time::duration>(std::chrono::milliseconds(ms)));
}

struct Row {
    char const* kind;
    // Writes the filled object, reads it back and writes the copy again.
    std::function<std::pair<std::string, std::string>()> round_trip;
    std::string written;
    std::string rewritten;  // what the re-read object writes (differs only for subclasses)
};

template <typename H, typename Fill>
Row row(char const* kind, Fill fill, std::string written, std::string rewritten = "") {
    return Row{kind,
               [fill] {
                   H h;
                   fill(h);
                   ptree const tree = vin::to_ptree(h);
                   // Reading the tree back and writing the copy shows whether reading lost or
                   // changed anything.
                   H back = wiz::from_ptree<H>(tree);
                   return std::make_pair(xml(tree), xml(vin::to_ptree(back)));
               },
               written, rewritten.empty() ? written : rewritten};
}

TEST(GeneratedClasses, EveryMemberKindRoundTripsInEveryOccurrence) {
    ManagedObjectReference folder;
    folder.type = "Folder";
    folder.value = "group-d1";
    Circle circle;
    circle.label = std::string("c");
    circle.radius = 3;
    // A tree with its own text, a type attribute and a string child, used to check that anyType
    // content is written as it stands.
    ptree any("t");
    any.put("<xmlattr>.type", "ArrayOfString");
    any.add("string", "s");

    std::vector<Row> const rows = {
        row<HoldString>(
            "string",
            [](HoldString& h) {
                // The '&' is escaped on writing. The empty optional string writes <maybe/>, while
                // an unset optional writes nothing.
                h.one = "a & b";
                h.maybe = std::string("");
                h.many = {"c", "d"};
            },
            "<one>a &amp; b</one><maybe/><many>c</many><many>d</many>"),
        row<HoldBool>(
            "boolean",
            [](HoldBool& h) {
                // Booleans are written as 1 and 0, not true and false.
                h.one = true;
                h.maybe = false;
                h.many = {true, false};
            },
            "<one>1</one><maybe>0</maybe><many>1</many><many>0</many>"),
        row<HoldByte>(
            "byte",
            [](HoldByte& h) {
                h.one = -5;
                // Bytes are written as numbers, not as characters, so char(48) gives 48.
                h.maybe = char(48);
                h.many = {char(-128), char(127)};
            },
            "<one>-5</one><maybe>48</maybe><many>-128</many><many>127</many>"),
        row<HoldShort>(
            "short",
            [](HoldShort& h) {
                // maybe is left unset, so no maybe element appears.
                h.one = -300;
                h.many = {short(1)};
            },
            "<one>-300</one><many>1</many>"),
        row<HoldInt>(
            "int",
            [](HoldInt& h) {
                // Written this way because the literal 2147483648 is not an int.
                h.one = -2147483647 - 1;
                h.maybe = 7;
            },
            "<one>-2147483648</one><maybe>7</maybe>"),
        row<HoldLong>(
            "long",
            [](HoldLong& h) {
                // This value is 2^53 + 1, which a double cannot hold, so the exact text shows the
                // long never passes through double.
                h.one = 9007199254740993L;
                h.many = {-1L, 2L};
            },
            "<one>9007199254740993</one><many>-1</many><many>2</many>"),
        row<HoldFloat>(
            "float",
            [](HoldFloat& h) {
                // Floating values are written with six decimals.
                h.one = 0.5f;
                h.maybe = 0.25f;
            },
            "<one>0.500000</one><maybe>0.250000</maybe>"),
        row<HoldDouble>(
            "double",
            [](HoldDouble& h) {
                h.one = -1.5;
                h.many = {1e6};
            },
            "<one>-1.500000</one><many>1000000.000000</many>"),
        row<HoldTime>(
            "dateTime",
            [](HoldTime& h) {
                // Times are written with three decimal places for the milliseconds and a Z suffix.
                h.one = at_ms(1456835696789);
                h.maybe = at_ms(0);
            },
            "<one>2016-03-01T12:34:56.789Z</one><maybe>1970-01-01T00:00:00.000Z</maybe>"),
        row<HoldBlob>(
            "base64Binary",
            [](HoldBlob& h) {
                // Three bytes encode to four base64 characters, one byte is padded with ==, and an
                // empty blob writes an empty element.
                h.one = {'M', 'a', 'n'};
                h.many = {{'M'}, {}};
            },
            "<one>TWFu</one><many>TQ==</many><many/>"),
        row<HoldAny>(
            "anyType",
            [any](HoldAny& h) {
                // The same tree is copied into every list entry, and each entry is written with
                // its attribute and content.
                h.one.tree = any;
                h.many = {h.one, h.one};
            },
            "<one type=\"ArrayOfString\">t<string>s</string></one>"
            "<many type=\"ArrayOfString\">t<string>s</string></many><many "
            "type=\"ArrayOfString\">t<string>s</string></many>"),
        row<HoldColour>(
            "enumeration",
            [](HoldColour& h) {
                // Enumerators are written in their schema spelling, so dark_green becomes
                // dark-green and delete_ becomes delete.
                h.one = Colour::dark_green;
                h.maybe = Colour::delete_;
                h.many = {Colour::red};
            },
            "<one>dark-green</one><maybe>delete</maybe><many>red</many>"),
        row<HoldRef>(
            "reference",
            [folder](HoldRef& h) {
                // one is left at its default but is still written, with an empty type attribute
                // and no value.
                h.maybe = folder;
                h.many = {folder};
            },
            "<one type=\"\"/><maybe type=\"Folder\">group-d1</maybe><many type=\"Folder\">group-d1</many>"),
        row<HoldLeaf>(
            "class",
            [](HoldLeaf& h) {
                h.one.name = "n";
                // The default Leaf still writes its required name as an empty element.
                h.many.resize(1);
            },
            "<one><name>n</name></one><many><name/></many>"),
        row<HoldShape>(
            "polymorphic",
            [circle](HoldShape& h) {
                h.one = circle;
                h.maybe = qvx::mem::poly_ptr<Shape>(circle);
                // A default Shape writes only its xsi:type, since its optional label is unset.
                h.many = {Shape(), circle};
            },
            "<one xsi:type=\"Circle\"><label>c</label><radius>3</radius></one>"
            "<maybe xsi:type=\"Circle\"><label>c</label><radius>3</radius></maybe>"
            "<many xsi:type=\"Shape\"/><many xsi:type=\"Circle\"><label>c</label><radius>3</radius></many>",
            // Read back as the declared class: the subclass's own members are dropped.
            "<one xsi:type=\"Shape\"><label>c</label></one><maybe xsi:type=\"Shape\"><label>c</label></maybe>"
            "<many xsi:type=\"Shape\"/><many xsi:type=\"Shape\"><label>c</label></many>"),
    };
    for (auto const& r : rows) {
        auto const result = r.round_trip();
        EXPECT_EQ(result.first, r.written) << r.kind;
        EXPECT_EQ(result.second, r.rewritten) << r.kind;
    }
}

TEST(GeneratedClasses, DefaultsAreValueInitialisedAndOptionalMembersAbsent) {
    // Defaults are value-initialised: numbers give 0, the enumeration gives its first value red,
    // and the polymorphic member holds a Shape.
    EXPECT_EQ(xml(vin::to_ptree(HoldInt())), "<one>0</one>");
    EXPECT_EQ(xml(vin::to_ptree(HoldBool())), "<one>0</one>");
    EXPECT_EQ(xml(vin::to_ptree(HoldColour())), "<one>red</one>");
    EXPECT_EQ(xml(vin::to_ptree(HoldShape())), "<one xsi:type=\"Shape\"/>");
    // get_typename names the holder's own class, not the class of a member.
    EXPECT_STREQ(HoldShape().get_typename(), "HoldShape");
}

TEST(GeneratedClasses, ReadingReplacesEveryMember) {
    HoldString h;
    h.one = "old";
    h.maybe = std::string("old");
    h.many = {"old"};
    // The input has unknown elements, two <one> elements, and <many> entries split by other tags.
    h.populate_from_ptree(
        parse("<x>skip</x><many>1</many><one>new</one><other/><many>2</many><one>second</one>"));
    // The first of the two <one> elements is kept.
    EXPECT_EQ(h.one, "new");
    // maybe is missing from the input, so its old value is cleared rather than kept.
    EXPECT_FALSE(h.maybe);
    EXPECT_EQ(h.many, (std::vector<std::string>{"1", "2"}));

    try {
        // A missing required member throws and names the member's path.
        wiz::from_ptree<HoldString>(parse("<maybe>m</maybe>"));
        ADD_FAILURE();
    } catch (boost::property_tree::ptree_bad_path const& e) {
        EXPECT_STREQ(e.what(), "No such node (one)");
    }
    try {
        // A reference needs its type attribute even when it has a value.
        wiz::from_ptree<HoldRef>(parse("<one>no type attribute</one>"));
        ADD_FAILURE();
    } catch (boost::property_tree::ptree_bad_path const& e) {
        EXPECT_STREQ(e.what(), "No such node (<xmlattr>.type)");
    }
    try {
        // Enumeration values are matched case-sensitively.
        wiz::from_ptree<HoldColour>(parse("<one>Red</one>"));
        ADD_FAILURE();
    } catch (std::invalid_argument const& e) {
        EXPECT_STREQ(e.what(), "String \"Red\" is not a valid value for type Colour");
    }
}

TEST(GeneratedClasses, CopiesClonePolymorphicMembersAsTheirOwnClass) {
    Circle circle;
    circle.radius = 4;
    HoldShape a;
    a.one = circle;
    // Copying clones the Circle, so changing b's radius leaves a's radius at 4.
    HoldShape b = a;
    ASSERT_STREQ(b.one->get_typename(), "Circle");
    static_cast<Circle&>(*b.one).radius = 5;
    EXPECT_EQ(static_cast<Circle&>(*a.one).radius, 4);
    // Self-assignment must keep the member intact.
    a = a;
    EXPECT_EQ(static_cast<Circle&>(*a.one).radius, 4);
    // Copy assignment clones again, so b's earlier change to 5 is replaced by 4.
    b = a;
    EXPECT_EQ(static_cast<Circle&>(*b.one).radius, 4);
}

// A list taken over by its container class is not copied.
TEST(GeneratedClasses, ContainersTakeTheirListOver) {
    std::vector<int> values{1, 2};
    int const* const data = values.data();
    // The moved vector's buffer is kept, which the unchanged data pointer shows.
    ArrayOfInt const ints(std::move(values));
    EXPECT_EQ(ints.data(), data);
}

TEST(GeneratedClasses, KeywordElementsKeepTheirTags) {
    Keywords k;
    // Members whose names are C++ keywords carry a trailing underscore, but they are written and
    // read under the schema tag.
    k.operator_ = "lt";
    k.namespace_ = std::string("n");
    k.size = {1};
    EXPECT_EQ(xml(vin::to_ptree(k)), "<operator>lt</operator><namespace>n</namespace><size>1</size>");
    EXPECT_EQ(wiz::from_ptree<Keywords>(parse("<operator>gt</operator>")).operator_, "gt");
}

TEST(GeneratedClasses, ArraysActAsTheirList) {
    ArrayOfInt ints(std::vector<int>{1, 2});
    ints.push_back(3);
    // Inserts 0 at the front, giving 0, 1, 2, 3.
    ints.insert(ints.begin(), {0});
    EXPECT_EQ(ints.size(), 4u);
    EXPECT_EQ(ints.front(), 0);
    EXPECT_EQ(ints[3], 3);
    // at is bounds-checked, so index 4 of four entries throws.
    EXPECT_THROW(ints.at(4), std::out_of_range);
    EXPECT_EQ(xml(vin::to_ptree(ints)), "<int>0</int><int>1</int><int>2</int><int>3</int>");
    // Erasing the first three entries leaves only 3 in the underlying int_ list.
    ints.erase(ints.begin(), ints.begin() + 3);
    EXPECT_EQ(ints.int_, std::vector<int>{3});

    ArrayOfShape shapes;
    shapes.push_back(qvx::mem::poly_ptr<Shape>(Circle()));
    // The Circle's label is unset, so only its radius is written.
    EXPECT_EQ(xml(vin::to_ptree(shapes)), "<Shape xsi:type=\"Circle\"><radius>0</radius></Shape>");
    // The type attribute is read without a prefix, elements with other names are skipped, and a
    // Shape with no type reads as the base class.
    ArrayOfShape const read =
        wiz::from_ptree<ArrayOfShape>(parse("<Shape type=\"Circle\"><label>a</label></Shape><x/><Shape/>"));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(*read[0]->label, "a");
    EXPECT_STREQ(read[1]->get_typename(), "Shape");
}

TEST(GeneratedEnumerations, ConvertBothWays) {
    EXPECT_EQ(to_string(Colour::dark_green), "dark-green");
    EXPECT_EQ(wiz::from_string<Colour>("delete"), Colour::delete_);
    // The node has text and a child. Reading uses only the text.
    ptree node("red");
    node.add("child", "ignored");
    EXPECT_EQ(wiz::from_ptree<Colour>(node), Colour::red);
    // Writing replaces the text and leaves the child in place, so the size stays 1.
    populate_ptree(node, Colour::delete_);
    EXPECT_EQ(node.data(), "delete");
    EXPECT_EQ(node.size(), 1u);
    // An empty string is no valid value and throws.
    EXPECT_THROW(wiz::from_string<Colour>(""), std::invalid_argument);
}

}  // namespace
