/*
 * Forwards to the object's own to_ptree member, which builds the tree.
 */
#include "vin/to_ptree.h"

namespace vin {

boost::property_tree::ptree to_ptree(wiz::basic_types::Object const& object) { return object.to_ptree(); }

}  // namespace vin
