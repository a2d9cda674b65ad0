// Readings of the monotonic clock as the host rows store them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace qo {
namespace detail {

inline std::int64_t monotonic_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The decimal text a listing writes into a host row's lastContactTime.
inline std::string monotonic_now_text() { return std::to_string(monotonic_now_ns()); }

}  // namespace detail
}  // namespace qo
