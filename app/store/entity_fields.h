// Compile-time declaration of an entity's columns: each entity lists its fields in
// table order as (column name, data member) pairs from a static `fields()` function.
#pragma once

#include <cstddef>
#include <tuple>
#include <utility>

#include "util/qvx/mpl.h"

namespace qo {
namespace detail {

template <class Entity, class T>
struct field_decl {
    using entity_type = Entity;
    using value_type = T;
    const char* name;
    T Entity::*member;
};

template <class Entity, class T>
constexpr field_decl<Entity, T> field(const char* name, T Entity::*member) {
    return {name, member};
}

template <class Entity>
constexpr std::size_t field_count = std::tuple_size<decltype(Entity::fields())>::value;

template <class Entity, std::size_t I>
constexpr auto nth_field() {
    return std::get<I>(Entity::fields());
}

template <class Entity, std::size_t I>
using nth_field_type = typename decltype(nth_field<Entity, I>())::value_type;

template <class Seq>
struct to_qvx_sequence;
template <std::size_t... I>
struct to_qvx_sequence<std::index_sequence<I...>> {
    using type = qvx::mpl::integer_sequence<I...>;
};

// 0, 1, ..., N-1 for an entity of N fields.
template <class Entity>
using fields_sequence = typename to_qvx_sequence<std::make_index_sequence<field_count<Entity>>>::type;

// 0, 1, ..., N-2: the fields after `id`, shifted down by one.
template <class Entity>
using body_fields_sequence =
    typename to_qvx_sequence<std::make_index_sequence<field_count<Entity> - 1>>::type;

}  // namespace detail
}  // namespace qo
