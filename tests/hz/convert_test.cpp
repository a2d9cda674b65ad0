/*
 * Checks convert_extract, which reads the property with a given local name from one item element
 * and converts it to int, uint64_t, string, bool, an optional or a vector. The namespace prefix
 * does not matter (p: and q: both match), but the name must match in case. A required scalar that
 * is missing throws std::logic_error, nil reads as the type's default, and a scalar takes the
 * first of repeated elements.
 */
#include "hz/convert.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace hz::detail;

// One item element whose children are the given property elements.
struct item {
    explicit item(std::string const& properties)
        : doc(hz::wsman::parse(
              "<p:I xmlns:p='urn:p' xmlns:q='urn:q' xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance'>" +
              properties + "</p:I>")) {}
    hz::wsman::node node() const { return xmlDocGetRootElement(doc.get()); }
    hz::wsman::document doc;
};

// Leading blanks are skipped and trailing junk after the digits is ignored; an empty or nil
// element reads as 0. 2147483648 is one past INT_MAX and throws std::out_of_range.
TEST(ValueReaders, Int) {
    struct row {
        char const* element;
        int value;
    };
    row const ok[] = {{"<p:V></p:V>", 0},           {"<p:V>  42</p:V>", 42},
                      {"<q:V>42abc</q:V>", 42},     {"<p:V>-2147483648</p:V>", -2147483648},
                      {"<p:V xsi:nil='true'/>", 0}, {"<p:V>7</p:V><p:V>8</p:V>", 7}};
    for (auto const& r : ok)
        EXPECT_EQ(convert_extract(type_tag<int>{}, item(r.element).node(), "V"), r.value) << r.element;
    EXPECT_THROW(convert_extract(type_tag<int>{}, item("<p:V>abc</p:V>").node(), "V"), std::invalid_argument);
    EXPECT_THROW(convert_extract(type_tag<int>{}, item("<p:V>2147483648</p:V>").node(), "V"),
                 std::out_of_range);
    EXPECT_THROW(convert_extract(type_tag<int>{}, item("<p:v>1</p:v>").node(), "V"), std::logic_error);
}

// Values above 32 bits and the largest uint64_t survive, and " -1" throws std::out_of_range
// instead of wrapping around.
TEST(ValueReaders, Uint64KeepsLargeValues) {
    EXPECT_EQ(convert_extract(type_tag<std::uint64_t>{}, item("<p:V>2160000123</p:V>").node(), "V"),
              2160000123u);
    EXPECT_EQ(convert_extract(type_tag<std::uint64_t>{}, item("<p:V>18446744073709551615</p:V>").node(), "V"),
              std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(convert_extract(type_tag<std::uint64_t>{}, item("<p:V/>").node(), "V"), 0u);
    EXPECT_THROW(convert_extract(type_tag<std::uint64_t>{}, item("<p:V> -1</p:V>").node(), "V"),
                 std::out_of_range);
    EXPECT_THROW(convert_extract(type_tag<std::uint64_t>{}, item("<p:V>x</p:V>").node(), "V"),
                 std::invalid_argument);
}

TEST(ValueReaders, StringAndBool) {
    // Strings keep their blanks as they are, a nil string is empty, and a missing element throws
    // std::logic_error.
    EXPECT_EQ(convert_extract(type_tag<std::string>{}, item("<q:V> a b </q:V>").node(), "V"), " a b ");
    EXPECT_EQ(convert_extract(type_tag<std::string>{}, item("<p:V xsi:nil='true'/>").node(), "V"), "");
    EXPECT_THROW(convert_extract(type_tag<std::string>{}, item("").node(), "V"), std::logic_error);

    struct row {
        char const* element;
        bool value;
    };
    // Only the exact text "true" is true, and even a leading blank makes it false. A missing bool
    // reads as false instead of throwing.
    row const flags[] = {{"<p:V>true</p:V>", true},
                         {"<p:V>True</p:V>", false},
                         {"<p:V>1</p:V>", false},
                         {"<p:V/>", false},
                         {"", false},
                         {"<p:V> true</p:V>", false}};
    for (auto const& r : flags)
        EXPECT_EQ(convert_extract(type_tag<bool>{}, item(r.element).node(), "V"), r.value) << r.element;
}

TEST(ValueReaders, OptionalsAreEmptyWhenMissingOrNil) {
    struct row {
        char const* element;
        bool engaged;
        int value;
    };
    // Any attribute named nil with value 'true' empties the optional, whatever its prefix; 'false'
    // and 'TRUE' leave the content to be read. An empty element is present as 0.
    row const rows[] = {{"", false, 0},
                        {"<p:V xsi:nil='true'>5</p:V>", false, 0},
                        {"<p:V q:nil='true'/>", false, 0},
                        {"<p:V/>", true, 0},
                        {"<p:V xsi:nil='false'>5</p:V>", true, 5},
                        {"<p:V xsi:nil='TRUE'>5</p:V>", true, 5}};
    for (auto const& r : rows) {
        auto const v = convert_extract(type_tag<qvx::ex::optional<int>>{}, item(r.element).node(), "V");
        ASSERT_EQ(v.has_value(), r.engaged) << r.element;
        if (r.engaged) {
            EXPECT_EQ(v.get(), r.value) << r.element;
        }
    }
    // Bad text in a present element still throws; the optional does not hide the error.
    EXPECT_THROW(convert_extract(type_tag<qvx::ex::optional<int>>{}, item("<p:V>x</p:V>").node(), "V"),
                 std::invalid_argument);
    auto const s = convert_extract(type_tag<qvx::ex::optional<std::string>>{}, item("<p:V/>").node(), "V");
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s.get(), "");
    EXPECT_FALSE(convert_extract(type_tag<qvx::ex::optional<std::chrono::system_clock::time_point>>{},
                                 item("<p:V xsi:nil='true'/>").node(), "V")
                     .has_value());
}

TEST(ValueReaders, ListsTakeEveryElementInOrder) {
    // Lists gather every matching element across prefixes in document order, with nil as 0. A
    // missing name gives an empty list, and one bad element fails the whole list.
    item const i("<p:V>2</p:V><p:W>x</p:W><q:V>3</q:V><p:V xsi:nil='true'/><p:V>4</p:V>");
    EXPECT_EQ(convert_extract(type_tag<std::vector<int>>{}, i.node(), "V"), (std::vector<int>{2, 3, 0, 4}));
    EXPECT_EQ(convert_extract(type_tag<std::vector<std::string>>{}, i.node(), "W"),
              (std::vector<std::string>{"x"}));
    EXPECT_TRUE(convert_extract(type_tag<std::vector<int>>{}, i.node(), "Z").empty());
    EXPECT_THROW(convert_extract(type_tag<std::vector<int>>{}, item("<p:V>1</p:V><p:V>x</p:V>").node(), "V"),
                 std::invalid_argument);
}

}  // namespace
