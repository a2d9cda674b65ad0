/*
 * Checks the small helpers of vin::hl: PropertySetView looks a name up in a list of
 * DynamicProperty and returns a reference to the matching element's val, throwing
 * std::out_of_range with the key in its message when none matches; ref pairs a type with a value;
 * xsi_type_of reads a node's type attribute.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include "vin/hl.h"

namespace {

// Builds a property whose value is plain text in the data of val.tree, which is all the view tests
// read.
vin::DynamicProperty prop(std::string name, std::string value) {
    vin::DynamicProperty p;
    p.name = std::move(name);
    p.val.tree.data() = std::move(value);
    return p;
}

TEST(PropertySetView, FindsTheFirstExactMatchOrNamesTheMissingKey) {
    std::vector<vin::DynamicProperty> const props = {
        prop("name", "esx-1"), prop("hardware.cpuInfo.numCpuPackages", "2"), prop("name", "shadowed")};
    vin::hl::PropertySetView const view(props);

    // With two entries called name, the first wins.
    EXPECT_EQ(view["name"].tree.data(), "esx-1");
    EXPECT_EQ(view["hardware.cpuInfo.numCpuPackages"].tree.data(), "2");
    // The view refers to the list: the very element is returned, not a copy.
    EXPECT_EQ(&view["name"], &props[0].val);

    struct miss {
        std::vector<vin::DynamicProperty> list;
        std::string key;
    };
    // Matching is exact on the whole name; an empty list misses every key, the empty one included.
    miss const misses[] = {
        {props, "Name"},      // letter case matters
        {props, "name "},     // no trimming
        {props, "hardware"},  // no prefix match
        {{}, "name"},         // empty list
        {{}, ""},
    };
    for (auto const& m : misses) {
        vin::hl::PropertySetView const v(m.list);
        try {
            v[m.key];
            ADD_FAILURE() << "found '" << m.key << "'";
        } catch (std::out_of_range const& e) {
            EXPECT_EQ(std::string(e.what()), "No such key: " + m.key);
        }
    }
}

TEST(HlSmallHelpers, RefAndTypeAttribute) {
    auto const r = vin::hl::ref("HostSystem", "host-21");
    EXPECT_EQ(r.type, "HostSystem");
    EXPECT_EQ(r.value, "host-21");

    boost::property_tree::ptree node;
    node.put("<xmlattr>.type", "ArrayOfVirtualDevice");
    EXPECT_EQ(vin::hl::xsi_type_of(node), "ArrayOfVirtualDevice");
    // A node without the attribute throws ptree_bad_path instead of giving an empty string.
    EXPECT_THROW(vin::hl::xsi_type_of(boost::property_tree::ptree()), boost::property_tree::ptree_bad_path);
}

}  // namespace
