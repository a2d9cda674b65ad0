/*
 * Implements a tagged union over a fixed list of types: raw aligned storage sized for the largest
 * alternative, plus an index naming the alternative alive there, where sizeof...(Ts) means
 * valueless. Compile-time helpers (position_of, nth, count_of, pick) map types to indices and
 * back. Runtime steps recurse over indices with if constexpr: _construct_cascade copies or moves
 * another variant's alternative, and _destruct_at destroys the held one. Every assignment destroys
 * first and then rebuilds, so a throwing constructor leaves the variant valueless.
 */
#pragma once

#include <algorithm>
#include <cstddef>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace qvx {
namespace ex {

// The empty alternative of a variant that holds nothing.
struct monostate {};

// Thrown by get<U>() when U is not the held alternative, which includes the case where the variant
// is valueless.
class bad_variant_access : public std::logic_error {
  public:
    bad_variant_access();
    ~bad_variant_access() override;
};

template <typename... Ts>
class variant;

template <typename T>
struct is_variant : std::false_type {};
template <typename... Ts>
struct is_variant<variant<Ts...>> : std::true_type {};

namespace detail {

template <typename U, typename... Ts>
struct position_of;
template <typename U>
struct position_of<U> {
    static constexpr std::size_t value = 0;
};
template <typename U, typename T, typename... Ts>
struct position_of<U, T, Ts...> {
    // Index of the first U in the list, or the list's length when U is absent. position_of<long,
    // char, long> is 1 + 0 = 1, and position_of<int, char, long> is 1 + 1 + 0 = 2.
    static constexpr std::size_t value = std::is_same<U, T>::value ? 0 : 1 + position_of<U, Ts...>::value;
};

template <std::size_t I, typename... Ts>
struct nth;
template <typename T, typename... Ts>
struct nth<0, T, Ts...> {
    using type = T;
};
template <std::size_t I, typename T, typename... Ts>
struct nth<I, T, Ts...> {
    using type = typename nth<I - 1, Ts...>::type;
};

template <typename U, typename... Ts>
constexpr std::size_t count_of() {
    // Number of alternatives of exactly type U; get and pick need it to be 1 so that the index is
    // unambiguous.
    return (std::size_t{0} + ... + (std::is_same<U, Ts>::value ? 1 : 0));
}

// The alternative a value of type U becomes: the alternative of exactly its
// type, else the only alternative that can be built from it.
template <typename U, typename... Ts>
constexpr std::size_t pick() {
    using D = std::decay_t<U>;
    // For variant<monostate, std::string> built from a std::string, D is found once, so the pick
    // is index 1.
    if constexpr (count_of<D, Ts...>() == 1) {
        return position_of<D, Ts...>::value;
    } else {
        // Otherwise exactly one alternative must be constructible from U. A string literal decays
        // to char const*, which is no alternative, and only std::string accepts it, so the pick is
        // 1. Zero or several candidates return sizeof...(Ts), which disables the converting
        // constructor and the converting assignment.
        constexpr bool constructible[] = {std::is_constructible<Ts, U>::value...};
        constexpr std::size_t n = (std::size_t{0} + ... + (std::is_constructible<Ts, U>::value ? 1 : 0));
        if (n != 1) return sizeof...(Ts);
        std::size_t i = 0;
        while (!constructible[i]) ++i;
        return i;
    }
}

// True for variants and for classes built on one (optional).
template <typename... Ts>
std::true_type based_on_variant(variant<Ts...> const*);
std::false_type based_on_variant(...);
// Overload resolution on a pointer to the decayed type finds a variant<Ts...> base, so optional<T>
// counts as variant-based too.
template <typename T>
constexpr bool is_variant_based = decltype(based_on_variant(std::declval<std::decay_t<T>*>()))::value;

}  // namespace detail

// Tagged union; the index after the storage names the held alternative, and
// the number of alternatives means valueless.
template <typename... Ts>
class variant {
    static constexpr std::size_t alternatives = sizeof...(Ts);
    static_assert(alternatives > 0, "a variant needs an alternative");

    template <std::size_t I>
    using alt = typename detail::nth<I, Ts...>::type;

    template <typename U>
    static constexpr std::size_t position = detail::position_of<U, Ts...>::value;

  public:
    // Default construction holds a value-initialized first alternative.
    variant() : _index(alternatives) {
        new (&_storage) alt<0>();
        _index = 0;
    }

    // Variants and classes derived from one are left to the copy and move constructors instead of
    // being wrapped as a single value.
    template <typename U, typename = std::enable_if_t<!detail::is_variant_based<U> &&
                                                      (detail::pick<U, Ts...>() < sizeof...(Ts))>>
    variant(U&& value) : _index(alternatives) {
        constexpr std::size_t i = detail::pick<U, Ts...>();
        new (&_storage) alt<i>(std::forward<U>(value));
        _index = i;
    }

    // Copying a valueless variant runs past the last alternative in the cascade and throws
    // std::runtime_error.
    variant(variant const& other) : _index(alternatives) {
        _construct_cascade<0>(other);
        _index = other._index;
    }

    variant(variant&& other) : _index(alternatives) {
        _construct_cascade<0>(std::move(other));
        _index = other._index;
    }

    ~variant() { _destruct_current(); }

    variant& operator=(variant const& other) {
        if (this != &other) _assign(other);
        return *this;
    }

    variant& operator=(variant&& other) {
        if (this != &other) _assign(std::move(other));
        return *this;
    }

    template <typename U, typename = std::enable_if_t<!detail::is_variant_based<U> &&
                                                      (detail::pick<U, Ts...>() < sizeof...(Ts))>>
    variant& operator=(U&& value) {
        // Builds a temporary variant and move-assigns it, so the old value is destroyed before the
        // new one is moved in.
        return *this = variant(std::forward<U>(value));
    }

    std::size_t index() const { return _index; }

    template <typename U>
    U& get() {
        // Rejects types that are absent from the list or appear in it more than once.
        static_assert(detail::count_of<U, Ts...>() == 1, "not an alternative of this variant");
        if (_index != position<U>) throw bad_variant_access();
        // std::launder is needed because the object was created in the byte array by placement
        // new.
        return *std::launder(reinterpret_cast<U*>(&_storage));
    }

    template <typename U>
    U const& get() const {
        static_assert(detail::count_of<U, Ts...>() == 1, "not an alternative of this variant");
        if (_index != position<U>) throw bad_variant_access();
        return *std::launder(reinterpret_cast<U const*>(&_storage));
    }

    // Destroys the held alternative and leaves the variant valueless.
    void _destruct_current() {
        _destruct_at<0>();
        _index = alternatives;
    }

    // Builds the source's alternative in the storage, trying 0, 1, ... in turn.
    template <std::size_t I, typename V>
    void _construct_cascade(V&& source) {
        if constexpr (I == alternatives) {
            (void)source;
            // Reached only when the source's index matches no alternative, that is, when the
            // source is valueless.
            throw std::runtime_error("Fail");
        } else if (source._index == I) {
            using A = alt<I>;
            // An lvalue source is copied, and an rvalue source has its alternative moved out; the
            // source keeps its index either way.
            if constexpr (std::is_lvalue_reference<V>::value) {
                new (&_storage) A(*std::launder(reinterpret_cast<A const*>(&source._storage)));
            } else {
                new (&_storage) A(std::move(*std::launder(reinterpret_cast<A*>(&source._storage))));
            }
        } else {
            _construct_cascade<I + 1>(std::forward<V>(source));
        }
    }

  private:
    template <typename V>
    void _assign(V&& other) {
        // Whether or not the alternative changes, the held value is destroyed
        // and rebuilt; a throwing construction leaves this valueless.
        _destruct_current();
        _construct_cascade<0>(std::forward<V>(other));
        // other._index is still valid after the move, because only the alternative's contents were
        // moved.
        _index = other._index;
    }

    template <std::size_t I>
    void _destruct_at() {
        // Past the last alternative, as for a valueless variant, nothing is destroyed.
        if constexpr (I < alternatives) {
            if (_index == I) {
                using A = alt<I>;
                std::launder(reinterpret_cast<A*>(&_storage))->~A();
            } else {
                _destruct_at<I + 1>();
            }
        }
    }

    // Aligned to at least max_align_t and sized for the largest alternative.
    alignas(std::max({alignof(std::max_align_t),
                      alignof(Ts)...})) unsigned char _storage[std::max({sizeof(Ts)...})];
    std::size_t _index;
};

}  // namespace ex
}  // namespace qvx
