#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace qvx {
namespace mem {

template <typename T, typename Alloc>
class poly_ptr;

namespace detail {
template <typename T>
struct is_poly_ptr : std::false_type {};
template <typename T, typename A>
struct is_poly_ptr<poly_ptr<T, A>> : std::true_type {};
}  // namespace detail

// Owning pointer to one heap object of T or of a class derived from T, with
// value semantics: copies clone the dynamic type through functions bound
// together with the object.
template <typename T, typename Alloc = std::allocator<T>>
class poly_ptr {
  public:
    using copy_function = T* (*)(T const&);
    using move_function = T* (*)(T&&);
    using destroy_function = void (*)(T*);

    poly_ptr() : _ptr(_create<T>(_alloc)) { _set_type<T>(); }

    template <typename U, typename = std::enable_if_t<!detail::is_poly_ptr<std::decay_t<U>>::value &&
                                                      std::is_base_of<T, std::decay_t<U>>::value>>
    poly_ptr(U&& value) : _ptr(_create<std::decay_t<U>>(_alloc, std::forward<U>(value))) {
        _set_type<std::decay_t<U>>();
    }

    poly_ptr(poly_ptr const& other)
        : _alloc(other._alloc),
          _ptr(other._ptr ? other._copy(*other._ptr) : nullptr),
          _copy(other._copy),
          _move(other._move),
          _destroy(other._destroy) {}

    // Deliberately not noexcept: containers of poly_ptr clone when they grow.
    poly_ptr(poly_ptr&& other)
        : _alloc(other._alloc),
          _ptr(other._ptr),
          _copy(other._copy),
          _move(other._move),
          _destroy(other._destroy) {
        other._ptr = nullptr;
    }

    ~poly_ptr() { _destroy_current(); }

    poly_ptr& operator=(poly_ptr const& other) {
        // Destroying first would lose the value of a self-assignment.
        if (this == &other) return *this;
        _destroy_current();
        if (other._ptr) _ptr = other._copy(*other._ptr);
        _copy = other._copy;
        _move = other._move;
        _destroy = other._destroy;
        return *this;
    }

    poly_ptr& operator=(poly_ptr&& other) {
        if (this == &other) return *this;
        _destroy_current();
        _ptr = other._ptr;
        _copy = other._copy;
        _move = other._move;
        _destroy = other._destroy;
        other._ptr = nullptr;
        return *this;
    }

    template <typename U, typename... Args>
    void emplace(Args&&... args) {
        static_assert(std::is_base_of<T, U>::value, "emplace needs T or a class derived from T");
        _destroy_current();
        _ptr = _create<U>(_alloc, std::forward<Args>(args)...);
        _set_type<U>();
    }

    T& operator*() const { return *_ptr; }
    T* operator->() const { return _ptr; }

    // The held object, or nullptr after a move or a failed copy.
    T* get() const { return _ptr; }

    void _destroy_current() {
        if (_ptr) {
            _destroy(_ptr);
            _ptr = nullptr;
        }
    }

    // Allocates one U through the allocator and builds it; the memory is
    // freed again when the constructor throws.
    template <typename U, typename A, typename... Args>
    static U* _create(A const& alloc, Args&&... args) {
        using UA = typename std::allocator_traits<A>::template rebind_alloc<U>;
        using traits = std::allocator_traits<UA>;
        UA ua(alloc);
        U* p = traits::allocate(ua, 1);
        try {
            traits::construct(ua, p, std::forward<Args>(args)...);
        } catch (...) {
            traits::deallocate(ua, p, 1);
            throw;
        }
        return p;
    }

    template <typename U>
    void _set_type() {
        _copy = [](T const& source) -> T* { return _create<U>(Alloc(), static_cast<U const&>(source)); };
        // Classes without a move constructor copy here.
        _move = [](T&& source) -> T* { return _create<U>(Alloc(), static_cast<U&&>(source)); };
        _destroy = [](T* p) {
            using UA = typename std::allocator_traits<Alloc>::template rebind_alloc<U>;
            using traits = std::allocator_traits<UA>;
            UA ua{Alloc()};
            U* u = static_cast<U*>(p);
            traits::destroy(ua, u);
            traits::deallocate(ua, u, 1);
        };
    }

  private:
    Alloc _alloc;
    T* _ptr = nullptr;
    copy_function _copy = nullptr;
    move_function _move = nullptr;
    // Frees the object as the type it was allocated as.
    destroy_function _destroy = nullptr;
};

}  // namespace mem
}  // namespace qvx
