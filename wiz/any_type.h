#pragma once

#include <boost/property_tree/ptree.hpp>

namespace wiz {
namespace basic_types {

// An untyped XML element: its text, attributes (under "<xmlattr>") and
// children, to any depth.
struct anyType {
    boost::property_tree::ptree tree;
};

}  // namespace basic_types
}  // namespace wiz
