#pragma once

#include <utility>

namespace wiz {

// Owning optional for members the schema marks minOccurs 0: empty, or one
// heap object. Unlike an in-place optional it works for incomplete T, which
// lets generated classes refer to one another in any order.
template <typename T>
class optional {
  public:
    optional() = default;
    optional(optional const& other) : _ptr(other._ptr ? new T(*other._ptr) : nullptr) {}
    // Moves hand the heap object over; the moved-from optional is empty.
    optional(optional&& other) noexcept : _ptr(std::exchange(other._ptr, nullptr)) {}
    optional(T const& value) : _ptr(new T(value)) {}
    ~optional() { delete _ptr; }

    optional& operator=(optional const& other) {
        if (this == &other) return *this;
        if (!other._ptr) {
            clear();
        } else if (_ptr) {
            *_ptr = *other._ptr;
        } else {
            _ptr = new T(*other._ptr);
        }
        return *this;
    }

    optional& operator=(optional&& other) noexcept {
        if (this != &other) {
            delete _ptr;
            _ptr = std::exchange(other._ptr, nullptr);
        }
        return *this;
    }

    optional& operator=(T const& value) {
        if (_ptr) {
            *_ptr = value;
        } else {
            _ptr = new T(value);
        }
        return *this;
    }

    // Replaces the held value by a new value-initialised T and returns it.
    T& emplace() {
        T* fresh = new T();
        delete _ptr;
        _ptr = fresh;
        return *_ptr;
    }

    void clear() {
        delete _ptr;
        _ptr = nullptr;
    }

    explicit operator bool() const { return _ptr != nullptr; }
    bool has_value() const { return _ptr != nullptr; }
    T& operator*() const { return *_ptr; }
    T* operator->() const { return _ptr; }
    T* get() const { return _ptr; }

  private:
    T* _ptr = nullptr;
};

}  // namespace wiz
