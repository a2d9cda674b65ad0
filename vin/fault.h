#pragma once

#include <functional>
#include <string>

#include <boost/property_tree/ptree.hpp>

namespace vin {

// Throws the fault class of its registry key, read from the fault element,
// with the reply's fault string as its message. Never returns.
using fault_thrower = std::function<void(std::string, boost::property_tree::ptree const&)>;

namespace detail {

// Returns when the reply holds no SOAP fault; otherwise throws the fault as
// its own class, as wiz::Exception "Unknown fault: <element>" when no class
// is registered for its type, or as a protocol error when the detail does
// not hold exactly one element.
void check_fault(boost::property_tree::ptree const& reply);

// The registered thrower of a fault type name, or null.
fault_thrower const* find_fault_thrower(std::string const& type_name);

}  // namespace detail
}  // namespace vin
