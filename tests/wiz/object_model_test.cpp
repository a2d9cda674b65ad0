/*
 * Tests pin the behaviour of the value types: wiz::Exception answers its message through what()
 * from every base; wiz::optional copies deeply, assigns into an object it already holds and moves
 * without throwing while emptying the source; anyType copies its whole property tree. Each TEST
 * builds its own values and shares no state with the others.
 */
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

#include "wiz/any_type.h"
#include "wiz/object.h"
#include "wiz/optional.h"

namespace {

TEST(Exception, WhatAnswersTheMessageThroughEveryBase) {
    wiz::Exception plain;
    EXPECT_STREQ(plain.what(), "Unspecified error");
    EXPECT_STREQ(plain.get_typename(), "Exception");

    try {
        throw wiz::Exception("Unknown fault: Foo");
    } catch (std::runtime_error const& e) {
        EXPECT_STREQ(e.what(), "Unknown fault: Foo");
    }
    // The copy owns its message, so changing it must leave the original's what() at the default
    // text.
    wiz::Exception copy = plain;
    copy.message = "changed";
    EXPECT_STREQ(plain.what(), "Unspecified error");
    std::exception const& as_std = copy;
    EXPECT_STREQ(as_std.what(), "changed");
}

TEST(Optional, CopiesAreDeepAndAssignmentFollowsTheSource) {
    wiz::optional<std::string> a(std::string("one"));
    wiz::optional<std::string> b(a);
    *b = "two";
    EXPECT_EQ(*a, "one");

    wiz::optional<std::string> empty;
    b = empty;
    EXPECT_FALSE(b);
    b = a;
    EXPECT_EQ(*b, "one");
    std::string* held = b.get();
    wiz::optional<std::string> const three(std::string("three"));
    b = three;
    EXPECT_EQ(b.get(), held);  // assigned in place
    EXPECT_EQ(*b, "three");
    // Self-assignment must keep the value rather than clear it before copying.
    b = b;
    EXPECT_EQ(*b, "three");

    empty.clear();
    EXPECT_FALSE(empty);
    // emplace() with no arguments default-constructs the object, so the emptied optional then
    // holds "".
    EXPECT_EQ(empty.emplace(), "");
    EXPECT_TRUE(empty);
}

TEST(Optional, MovesHandTheObjectOverAndEmptyTheSource) {
    static_assert(std::is_nothrow_move_constructible<wiz::optional<std::string>>::value, "");
    static_assert(std::is_nothrow_move_assignable<wiz::optional<std::string>>::value, "");
    wiz::optional<std::string> a(std::string("one"));
    std::string* const held = a.get();
    wiz::optional<std::string> b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), held);

    wiz::optional<std::string> c(std::string("two"));
    c = std::move(b);
    EXPECT_FALSE(b);
    EXPECT_EQ(c.get(), held);
    // Moving from a reference to itself must leave the same object held, neither freed nor
    // emptied.
    wiz::optional<std::string>& same = c;
    c = std::move(same);
    EXPECT_EQ(c.get(), held);
    EXPECT_EQ(*c, "one");
    c = std::move(a);  // an empty source empties the target
    EXPECT_FALSE(c);
}

TEST(AnyType, CopiesTheWholeTree) {
    wiz::basic_types::anyType a;
    a.tree.put("x.y", "1");
    wiz::basic_types::anyType b = a;
    b.tree.put("x.y", "2");
    EXPECT_EQ(a.tree.get<std::string>("x.y"), "1");
}

}  // namespace
