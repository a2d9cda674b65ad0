#pragma once

// Generic member readers and writers over any member type, for hand-written
// code; generated classes call the non-template helpers of members.h.

#include <type_traits>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "util/qvx/poly_ptr.h"
#include "wiz/members.h"
#include "wiz/optional.h"

namespace wiz {
namespace detail {

template <typename T>
struct is_poly : std::false_type {};
template <typename T, typename A>
struct is_poly<qvx::mem::poly_ptr<T, A>> : std::true_type {};

inline void set_type_if_poly(ptree& node, char const* type_name, std::true_type) {
    node.put_child("<xmlattr>.xsi:type", ptree(type_name));
}
inline void set_type_if_poly(ptree&, char const*, std::false_type) {}

template <typename T>
void read_value(T& target, ptree const& node) {
    if constexpr (std::is_base_of<basic_types::Object, T>::value) {
        T fresh;
        rt::read(fresh, node);
        target = fresh;
    } else {
        target = from_ptree<T>(node);
    }
}

template <typename T, typename A>
void read_value(qvx::mem::poly_ptr<T, A>& target, ptree const& node) {
    target.template emplace<T>();
    rt::read(*target, node);
}

template <typename T>
ptree value_tree(T const& value) {
    if constexpr (std::is_base_of<basic_types::Object, T>::value) {
        return value.to_ptree();
    } else if constexpr (std::is_enum<T>::value) {
        return ptree(to_string(value));
    } else if constexpr (std::is_arithmetic<T>::value && !std::is_same<T, bool>::value) {
        return ptree(basic_types::to_string(value));
    } else {
        return wiz::to_ptree(value);
    }
}

template <typename T, typename A>
ptree value_tree(qvx::mem::poly_ptr<T, A> const& value) {
    return value->to_ptree();
}

template <typename T>
char const* type_name_of(T const&) {
    return nullptr;
}
template <typename T, typename A>
char const* type_name_of(qvx::mem::poly_ptr<T, A> const& value) {
    return get_typename(*value);
}

// Appends one element of that name holding the value; a polymorphic value
// carries xsi:type naming its dynamic type.
template <typename T>
void emit_sub(ptree& parent, char const* name, T const& value) {
    ptree node = value_tree(value);
    set_type_if_poly(node, type_name_of(value), is_poly<T>());
    parent.add_child(name, node);
}

}  // namespace detail

// Required member: the first child of that name (the node itself for a null
// name); bad-path error when missing.
template <typename T>
void get(T& target, ptree const& node, char const* name) {
    detail::read_value(target, rt::child(node, name));
}

// Optional member: a fresh value read from the child, or empty without one.
template <typename T>
void get(optional<T>& target, ptree const& node, char const* name) {
    ptree const* source = name ? rt::find_child(node, name) : &node;
    if (!source) {
        target.clear();
        return;
    }
    detail::read_value(target.emplace(), *source);
}

// Repeated member: every direct child of that name (every child for a null
// name), in document order; other children are skipped.
template <typename T, typename A>
void get(std::vector<T, A>& target, ptree const& node, char const* name) {
    target.clear();
    for (ptree const* source : rt::children(node, name)) {
        T element;
        detail::read_value(element, *source);
        target.push_back(element);
    }
}

}  // namespace wiz
