#pragma once

#include "util/qvx/variant.h"

namespace qvx {
namespace ex {

// Optional value: empty at index 0, engaged with a T at index 1.
template <typename T>
class optional : public variant<monostate, T> {
    using base = variant<monostate, T>;

  public:
    using base::base;
    using base::get;
    using base::operator=;

    optional() = default;

    bool has_value() const { return this->index() == 1; }
    bool engaged() const { return has_value(); }

    // The held value; bad_variant_access when empty.
    T& get() { return base::template get<T>(); }
    T const& get() const { return base::template get<T>(); }
};

}  // namespace ex
}  // namespace qvx
