/*
 * Out-of-line members of the two root classes: Object builds a fresh tree by handing it to the
 * virtual populate_ptree, and Exception answers what() from its own message string while writing
 * and reading no members.
 */
#include "wiz/object.h"

#include <boost/property_tree/ptree.hpp>

namespace wiz {
namespace basic_types {

Object::~Object() = default;

ptree Object::to_ptree() const {
    ptree tree;
    populate_ptree(tree);
    return tree;
}

}  // namespace basic_types

Exception::Exception(std::string message) : std::runtime_error(""), message(std::move(message)) {}

Exception::~Exception() = default;

char const* Exception::what() const noexcept { return message.c_str(); }

void Exception::populate_from_ptree(ptree const&) {}

void Exception::populate_ptree(ptree&) const {}

char const* Exception::get_typename() const { return "Exception"; }

}  // namespace wiz
