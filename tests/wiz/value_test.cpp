/*
 * Tests fix the text forms that values are written and read in: to_string output for numbers and
 * booleans, from_ptree following the standard string conversions with their truncation,
 * wrap-around and exceptions, date_time parsing that yields the epoch instead of failing, base64
 * at every length, exact enumeration literals, the get() readers for required, optional and
 * repeated members, the anyType writer and reader, and strip_namespaces. Each TEST uses its own
 * trees, and the text() helper makes a tree whose data is the given string.
 */
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include "wiz/any_type.h"
#include "wiz/connection.h"
#include "wiz/get.h"
#include "wiz/members.h"
#include "wiz/value.h"

namespace {

using boost::property_tree::ptree;

ptree text(std::string const& t) { return ptree(t); }

TEST(ValueText, NumbersAndBooleansAreWrittenInTheirFixedForms) {
    EXPECT_EQ(wiz::basic_types::to_string(true), "1");
    EXPECT_EQ(wiz::basic_types::to_string(false), "0");
    // A char is written as a number, not as a character.
    EXPECT_EQ(wiz::basic_types::to_string(static_cast<char>(-5)), "-5");
    EXPECT_EQ(wiz::basic_types::to_string(static_cast<short>(-300)), "-300");
    EXPECT_EQ(wiz::basic_types::to_string(-2147483647 - 1), "-2147483648");
    // 2^53 + 1 is not exactly representable as a double, so this value proves that longs are
    // written without passing through floating point.
    EXPECT_EQ(wiz::basic_types::to_string(9007199254740993L), "9007199254740993");
    // Floating values use the fixed form with six decimals, so 0.0000004 rounds to "0.000000" and
    // 1e30 shows every integer digit of the nearest double.
    EXPECT_EQ(wiz::basic_types::to_string(0.1f), "0.100000");
    EXPECT_EQ(wiz::basic_types::to_string(0.0000004), "0.000000");
    EXPECT_EQ(wiz::basic_types::to_string(1e30), "1000000000000000019884624838656.000000");
}

TEST(ValueText, ReadingFollowsTheStandardConversions) {
    // Only the exact texts "true" and "1" read as true; case, leading space and empty text all
    // give false.
    EXPECT_TRUE(wiz::from_ptree<bool>(text("true")));
    EXPECT_TRUE(wiz::from_ptree<bool>(text("1")));
    for (char const* other : {"false", "0", "TRUE", " true", ""})
        EXPECT_FALSE(wiz::from_ptree<bool>(text(other))) << other;
    EXPECT_EQ(wiz::from_ptree<char>(text("-5")), -5);
    // "48" reads as the number 48, not as the character code of its first digit.
    EXPECT_EQ(wiz::from_ptree<char>(text("48")), 48);
    // The value wraps into a short: 70000 - 65536 = 4464.
    EXPECT_EQ(wiz::from_ptree<short>(text("70000")), 4464);
    // As with the standard conversions, leading spaces are skipped and reading stops at the first
    // character that is not part of the number.
    EXPECT_EQ(wiz::from_ptree<int>(text("12abc")), 12);
    EXPECT_EQ(wiz::from_ptree<int>(text("  -7")), -7);
    EXPECT_EQ(wiz::from_ptree<long>(text("-9007199254740993")), -9007199254740993L);
    EXPECT_DOUBLE_EQ(wiz::from_ptree<double>(text("2.5e3")), 2500.0);
    EXPECT_EQ(wiz::from_ptree<unsigned int>(text("4294967295")), 4294967295u);

    // No digits at all throws invalid_argument, and a value past int's range throws out_of_range.
    EXPECT_THROW(wiz::from_ptree<int>(text("abc")), std::invalid_argument);
    EXPECT_THROW(wiz::from_ptree<int>(text("99999999999")), std::out_of_range);
    EXPECT_THROW(wiz::from_ptree<long>(text("x")), std::invalid_argument);
    // Unlike bool, which reads empty text as false, an empty double throws.
    EXPECT_THROW(wiz::from_ptree<double>(text("")), std::invalid_argument);
}

TEST(ValueText, DateTimeReadsEveryLexicalFormAndNeverFails) {
    using namespace std::chrono;
    // at(ms) builds the date_time ms milliseconds after the epoch, converted into date_time's own
    // duration.
    auto const at = [](long long ms) {
        return wiz::date_time(duration_cast<wiz::date_time::duration>(milliseconds(ms)));
    };
    struct Case {
        char const* text;
        wiz::date_time expected;
    } const cases[] = {
        {"2016-03-01T12:34:56.789Z", at(1456835696789)},
        {"2016-03-01T12:34:56Z", at(1456835696000)},
        {"2016-03-01T12:34:56", at(1456835696000)},
        {"2016-03-01T14:34:56.789+02:00", at(1456835696789)},
        {"2016-03-01T07:04:56.789-05:30", at(1456835696789)},
        {"1969-12-31T23:59:59.5Z", at(-500)},
        {"2016-03-01T12:34:56.7891234Z", at(1456835696789) + nanoseconds(123400)},
        {"not a date", wiz::date_time()},
        {"2016-13-01T00:00:00Z", wiz::date_time()},
        {"2016-03-01 12:34:56Z", wiz::date_time()},
        {"2016-03-01T12:34:56Zjunk", wiz::date_time()},
        {"", wiz::date_time()},
    };
    // Offsets are folded into UTC: 14:34:56+02:00 and 07:04:56-05:30 are both 12:34:56Z, and text
    // with no zone counts as UTC. Seven fraction digits keep 123400 ns beyond the milliseconds.
    // Each malformed text (month 13, a space for T, trailing junk, empty) yields the default
    // date_time rather than an exception.
    for (auto const& c : cases) EXPECT_EQ(wiz::detail::parse_date_time(c.text), c.expected) << c.text;

    // Formatting always writes three fraction digits and Z, including before the epoch (-500 ms
    // gives 23:59:59.500) and for the default value.
    EXPECT_EQ(wiz::detail::format_date_time(at(1456835696789)), "2016-03-01T12:34:56.789Z");
    EXPECT_EQ(wiz::detail::format_date_time(at(-500)), "1969-12-31T23:59:59.500Z");
    EXPECT_EQ(wiz::detail::format_date_time(wiz::date_time()), "1970-01-01T00:00:00.000Z");
}

TEST(ValueText, Base64RoundTripsEveryLength) {
    std::vector<char> bytes;
    // Each pass checks the current bytes before appending one, so lengths 0 through 7 are covered,
    // every remainder modulo 3 among them.
    for (int n = 0; n < 8; ++n) {
        EXPECT_EQ(wiz::detail::base64_decode(wiz::detail::base64_encode(bytes)), bytes) << n;
        bytes.push_back(static_cast<char>(0xF0 + n * 37));
    }
    EXPECT_EQ(wiz::detail::base64_encode({'M', 'a', 'n'}), "TWFu");
    // One input byte leaves two padding characters.
    EXPECT_EQ(wiz::detail::base64_encode({'M'}), "TQ==");
    // A line break inside the encoded text is skipped when decoding.
    EXPECT_EQ(wiz::detail::base64_decode("TW\nFu"), (std::vector<char>{'M', 'a', 'n'}));
}

TEST(ValueText, EnumerationLiteralsAreExact) {
    static char const* const literals[] = {"poweredOn", "poweredOff"};
    // enum_from_string answers the index of the matching literal, so "poweredOff" gives 1.
    wiz::rt::enum_info const info{"HostSystemPowerState", literals, 2};
    EXPECT_EQ(wiz::rt::enum_from_string("poweredOff", info), 1);
    // Matching is exact, so a change of case, a trailing space or empty text is rejected with a
    // message that quotes the text and names the type.
    for (char const* bad : {"PoweredOn", "poweredOn ", ""}) {
        try {
            wiz::rt::enum_from_string(bad, info);
            ADD_FAILURE() << bad;
        } catch (std::invalid_argument const& e) {
            EXPECT_EQ(std::string(e.what()), std::string("String \"") + bad +
                                                 "\" is not a valid value for type HostSystemPowerState");
        }
    }
}

TEST(MemberReaders, RequiredOptionalAndRepeatedLocateTheirChildren) {
    ptree node;
    node.add("a", "1");
    node.add("b", "x");
    node.add("a", "3");

    int required = 0;
    // A required member takes the first child of that name, 1, and ignores the later 3.
    wiz::get(required, node, "a");
    EXPECT_EQ(required, 1);

    std::vector<int> repeated = {9, 9, 9};
    // A repeated member is replaced, not appended to: the 9s go, and every "a" child is read in
    // document order.
    wiz::get(repeated, node, "a");
    EXPECT_EQ(repeated, (std::vector<int>{1, 3}));
    // A missing name leaves the vector empty rather than unchanged.
    wiz::get(repeated, node, "missing");
    EXPECT_TRUE(repeated.empty());

    wiz::optional<std::string> optional(std::string("old"));
    wiz::get(optional, node, "b");
    EXPECT_EQ(*optional, "x");
    // A missing optional member clears the optional that held "old".
    wiz::get(optional, node, "missing");
    EXPECT_FALSE(optional);

    std::string s;
    try {
        // A missing required member throws ptree_bad_path naming the path.
        wiz::get(s, node, "missing");
        ADD_FAILURE();
    } catch (boost::property_tree::ptree_bad_path const& e) {
        EXPECT_EQ(std::string(e.what()), "No such node (missing)");
    }
}

TEST(MemberWriters, AnyTypeKeepsAttributesChildrenAndText) {
    ptree held("text");
    held.put("<xmlattr>.type", "ArrayOfString");
    held.add("string", "a");
    held.add("string", "b");
    wiz::basic_types::anyType value{held};

    ptree parent;
    // Written under "val" and read back, the tree must be equal as a whole: its text, its type
    // attribute and both repeated children.
    wiz::rt::put(parent, "val", value);
    wiz::basic_types::anyType back;
    wiz::rt::read(back, parent.get_child("val"));
    EXPECT_EQ(back.tree, held);
}

TEST(StripNamespaces, CutsElementAndAttributeNamesButNotValues) {
    ptree tree;
    ptree& env = tree.add_child("soapenv:Envelope", ptree());
    env.put("<xmlattr>.xmlns:xsi", "urn:x");
    ptree& val = env.add_child("a:b:val", ptree("t"));
    val.put("<xmlattr>.xsi:type", "xsd:string");
    env.add("plain", "p");
    env.add("x:plain", "q");

    // Each name keeps only what follows its last colon: "a:b:val" becomes "val", "xmlns:xsi"
    // becomes "xsi" and "xsi:type" becomes "type", while values such as "xsd:string" are kept
    // whole.
    ptree const out = wiz::strip_namespaces(tree);
    EXPECT_EQ(out.get<std::string>("Envelope.<xmlattr>.xsi"), "urn:x");
    EXPECT_EQ(out.get<std::string>("Envelope.val"), "t");
    EXPECT_EQ(out.get<std::string>("Envelope.val.<xmlattr>.type"), "xsd:string");
    std::vector<std::string> plain;
    // Both "plain" and "x:plain" end as siblings named "plain", kept in document order rather than
    // merged.
    for (auto const& child : out.get_child("Envelope"))
        if (child.first == "plain") plain.push_back(child.second.data());
    EXPECT_EQ(plain, (std::vector<std::string>{"p", "q"}));
}

}  // namespace
