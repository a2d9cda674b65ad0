#pragma once

#include <boost/property_tree/ptree.hpp>

#include "wiz/object.h"

namespace vin {

// A new tree holding all members of the object's dynamic type; the object
// itself gets no type attribute. Enumerations have their own overloads.
boost::property_tree::ptree to_ptree(wiz::basic_types::Object const& object);

}  // namespace vin
