/*
 * Checks the qvx variant, optional, string view, poly_ptr and sequence helpers by what can be seen
 * from outside: the index held, what get throws, and how many tracked objects stay alive. The
 * fixture resets tracked's counters before each test and checks afterwards that no tracked
 * instance is still alive, so each test must release everything it builds, including after copies
 * that were made to throw. make_valueless puts a variant into the state it reaches when copying in
 * a new alternative fails.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "util/qvx/mpl.h"
#include "util/qvx/optional.h"
#include "util/qvx/poly_ptr.h"
#include "util/qvx/string_view.h"
#include "util/qvx/variant.h"

namespace {

using qvx::ex::bad_variant_access;
using qvx::ex::monostate;
using qvx::ex::optional;
using qvx::ex::variant;

static_assert(qvx::ex::is_variant<variant<monostate, int>>::value);
static_assert(!qvx::ex::is_variant<int>::value);
static_assert(std::is_same<qvx::mpl::make_integer_sequence<3>, qvx::mpl::integer_sequence<0, 1, 2>>::value);
static_assert(std::is_same<qvx::mpl::type_is<int>::type, int>::value);

// Counts live instances and can be told to fail its next copy.
struct tracked {
    static int live;
    static bool fail_copy;
    std::string text;
    explicit tracked(std::string t) : text(std::move(t)) { ++live; }
    tracked(tracked const& other) : text(other.text) {
        // Throwing before ++live leaves the count unchanged, since no destructor runs for an
        // object whose constructor threw.
        if (fail_copy) throw std::runtime_error("copy failed");
        ++live;
    }
    ~tracked() { --live; }
};
int tracked::live = 0;
bool tracked::fail_copy = false;

class Qvx : public ::testing::Test {
  protected:
    void SetUp() override {
        tracked::live = 0;
        tracked::fail_copy = false;
    }
    void TearDown() override { EXPECT_EQ(tracked::live, 0); }
};

// Makes a variant valueless by letting the copy of a new alternative fail.
template <typename V>
void make_valueless(V& v) {
    variant<monostate, tracked> source{tracked("x")};
    // Resetting first means the failed assignment starts from an alternative holding no tracked,
    // so the live count afterwards depends only on what the assignment leaves.
    v = variant<monostate, tracked>();
    tracked::fail_copy = true;
    EXPECT_THROW(v = source, std::runtime_error);
    tracked::fail_copy = false;
}

TEST_F(Qvx, GetOfAnAlternativeNotHeldThrows) {
    optional<std::string> empty;
    EXPECT_EQ(empty.index(), 0u);
    EXPECT_FALSE(empty.has_value());
    try {
        empty.get<std::string>();
        FAIL() << "no exception";
    } catch (bad_variant_access const& e) {
        EXPECT_STREQ(e.what(), "Invalid variant get<T>()");
    }
    variant<monostate, int> const v = 7;
    EXPECT_EQ(v.index(), 1u);
    EXPECT_EQ(v.get<int>(), 7);
    // Passes only if the bad_variant_access thrown for a wrong get is also a std::logic_error.
    EXPECT_THROW(v.get<monostate>(), std::logic_error);
}

TEST_F(Qvx, AssignmentReplacesAndReleasesTheHeldValue) {
    variant<monostate, tracked> v{tracked("old")};
    EXPECT_EQ(tracked::live, 1);
    // The temporary is destroyed after the assignment, so a count of 1 means the old value was
    // released and not leaked.
    v = tracked("new");  // same alternative
    EXPECT_EQ(tracked::live, 1);
    EXPECT_EQ(v.get<tracked>().text, "new");
    v = variant<monostate, tracked>();  // alternative changes
    EXPECT_EQ(v.index(), 0u);
    EXPECT_EQ(tracked::live, 0);

    optional<std::string> o = std::string("value");
    o = "other";
    EXPECT_EQ(o.get(), "other");
    optional<std::string> const copy = o;
    o = optional<std::string>();
    EXPECT_FALSE(o.has_value());
    EXPECT_EQ(copy.get(), "other");

    // Assignment returns the target, so self names o; assigning it to itself must keep "other".
    optional<std::string>& self = o = copy;
    self = self;
    EXPECT_EQ(o.get(), "other");
}

TEST_F(Qvx, ThrowingConstructionLeavesTheTargetValueless) {
    variant<monostate, tracked> v;
    make_valueless(v);
    // Index 2, one past the last alternative, is how these tests see the valueless state.
    EXPECT_EQ(v.index(), 2u);
    EXPECT_THROW(v.get<tracked>(), bad_variant_access);
    EXPECT_THROW(v.get<monostate>(), bad_variant_access);

    // Every way of reading a valueless variant fails with "Fail".
    auto expect_fail = [](auto&& action) {
        try {
            action();
            ADD_FAILURE() << "no exception";
        } catch (std::runtime_error const& e) {
            EXPECT_STREQ(e.what(), "Fail");
        }
    };
    expect_fail([&] { variant<monostate, tracked> copy(v); });
    expect_fail([&] { variant<monostate, tracked> moved(std::move(v)); });
    variant<monostate, tracked> target{tracked("kept?")};
    expect_fail([&] { target = v; });
    EXPECT_EQ(target.index(), 2u);
    // The "kept?" object was released although the assignment failed, leaving target valueless as
    // well.
    EXPECT_EQ(tracked::live, 0);

    // A valueless variant can be assigned again.
    v = tracked("back");
    EXPECT_EQ(v.get<tracked>().text, "back");
}

TEST_F(Qvx, MovedVariantKeepsIndexAndValue) {
    optional<std::string> a = std::string(100, 'a');
    optional<std::string> b = std::move(a);
    EXPECT_EQ(b.get(), std::string(100, 'a'));
    optional<std::string> c;
    c = std::move(b);
    EXPECT_EQ(c.get(), std::string(100, 'a'));
    optional<int> empty;
    optional<int> moved_empty = std::move(empty);
    EXPECT_EQ(moved_empty.index(), 0u);
}

TEST_F(Qvx, StringViewComparesSizeAndBytes) {
    std::string const text = "index.html";
    qvx::ex::basic_string_view<char> const view(text);
    EXPECT_EQ(view.size(), 10u);
    struct {
        char const* c_string;
        bool equal;
    } const cases[] = {
        {"index.html", true},  {"index.htm", false}, {"index.htmlx", false},
        {"Index.html", false}, {"", false},
    };
    // Equality needs matching size as well as bytes: "index.htm" is a prefix and "index.htmlx" a
    // longer text, and both are unequal.
    for (auto const& c : cases) EXPECT_EQ(view == c.c_string, c.equal) << c.c_string;

    // A view inside a longer text needs no NUL of its own.
    char const buffer[] = "site/index.html.gz";
    // Characters 5 to 14 of the buffer spell index.html; the view stops before ".gz", and the
    // comparison must not read past it.
    EXPECT_TRUE(qvx::ex::basic_string_view<char>(buffer + 5, buffer + 15) == "index.html");
    EXPECT_TRUE(qvx::ex::basic_string_view<char>(buffer, buffer) == "");
}

struct base {
    virtual ~base() = default;
    int value = 1;
};
// derived carries a tracked, so the fixture counts its clones and a copy of it can be made to
// fail.
struct derived : base {
    tracked payload{"payload"};
};

TEST_F(Qvx, PolyPtrCopiesTheDynamicType) {
    qvx::mem::poly_ptr<base> source{derived()};
    qvx::mem::poly_ptr<base> copy = source;
    ASSERT_NE(dynamic_cast<derived*>(copy.get()), nullptr);
    EXPECT_NE(copy.get(), source.get());
    copy->value = 2;
    dynamic_cast<derived&>(*copy).payload.text = "changed";
    EXPECT_EQ(source->value, 1);
    EXPECT_EQ(dynamic_cast<derived&>(*source).payload.text, "payload");

    // A growing vector clones its elements and keeps their types.
    std::vector<qvx::mem::poly_ptr<base>> list;
    // Twenty insertions force several reallocations, each of which carries every stored poly_ptr
    // over to new storage.
    for (int i = 0; i < 20; ++i) list.push_back(source);
    for (auto const& p : list) EXPECT_NE(dynamic_cast<derived const*>(p.get()), nullptr);

    qvx::mem::poly_ptr<base> plain;
    EXPECT_EQ(dynamic_cast<derived*>(plain.get()), nullptr);
    plain = source;
    EXPECT_NE(dynamic_cast<derived*>(plain.get()), nullptr);
    plain.emplace<base>();
    EXPECT_EQ(dynamic_cast<derived*>(plain.get()), nullptr);
    plain = copy;
    // Self-assignment must keep the clone, whose value 2 came from the earlier write through copy.
    plain = plain;
    EXPECT_EQ(plain->value, 2);
}

TEST_F(Qvx, PolyPtrMoveLeavesTheSourceEmpty) {
    qvx::mem::poly_ptr<base> source{derived()};
    base* const object = source.get();
    qvx::mem::poly_ptr<base> moved = std::move(source);
    EXPECT_EQ(moved.get(), object);
    // Moving hands over the same object address and leaves the source null, and copying that null
    // gives another null.
    EXPECT_EQ(source.get(), nullptr);

    qvx::mem::poly_ptr<base> copy_of_empty = source;
    EXPECT_EQ(copy_of_empty.get(), nullptr);

    source = std::move(moved);  // a moved-from pointer may be assigned to
    EXPECT_EQ(source.get(), object);
    EXPECT_EQ(moved.get(), nullptr);
    source = copy_of_empty;
    // Assigning an empty pointer releases the held derived, bringing the live count back to 0
    // before TearDown.
    EXPECT_EQ(source.get(), nullptr);
}

TEST_F(Qvx, PolyPtrFailedCopyLeavesTheTargetEmpty) {
    qvx::mem::poly_ptr<base> source{derived()};
    qvx::mem::poly_ptr<base> target{derived()};
    tracked::fail_copy = true;
    EXPECT_THROW(target = source, std::runtime_error);
    EXPECT_THROW(qvx::mem::poly_ptr<base> copy(source), std::runtime_error);
    tracked::fail_copy = false;
    EXPECT_EQ(target.get(), nullptr);
    // Two derived objects were alive before; one remains, so the target's old object was released
    // and neither failed clone left anything behind.
    EXPECT_EQ(tracked::live, 1);
}

}  // namespace
