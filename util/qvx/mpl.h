#pragma once

#include <cstddef>
#include <utility>

namespace qvx {
namespace mpl {

// A pack of indices; an entity with N fields is described by 0, 1, ..., N-1.
template <std::size_t... I>
struct integer_sequence {};

namespace detail {
template <typename Seq>
struct from_std;
template <std::size_t... I>
struct from_std<std::index_sequence<I...>> {
    using type = integer_sequence<I...>;
};
}  // namespace detail

// integer_sequence<0, 1, ..., N-1>
template <std::size_t N>
using make_integer_sequence = typename detail::from_std<std::make_index_sequence<N>>::type;

// Tag naming a type; selects an overload by its result type.
template <typename T>
struct type_is {
    using type = T;
};

}  // namespace mpl
}  // namespace qvx
