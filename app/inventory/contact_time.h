// The contact time a host listing writes into a host row, and the age the poll reads from it.
//
// The time is the wall clock in nanoseconds since 1970, as decimal text, so that it keeps its meaning
// when the machine restarts. Rows written by earlier versions hold the monotonic clock instead, which
// starts again at 0 with the machine; their values are far smaller and are read as that clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace qo {
namespace detail {

// Values from here on (September 2001) are wall-clock times; below it, readings of the monotonic clock
// (an uptime of 31 years).
constexpr std::uint64_t first_wall_clock_ns = 1'000'000'000'000'000'000;

inline std::int64_t wall_clock_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

inline std::int64_t monotonic_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The decimal text a listing writes into a host row's lastContactTime.
inline std::string contact_time_now() { return std::to_string(wall_clock_now_ns()); }

// Nanoseconds since the stored contact time, given the clocks' present readings. A wall-clock time
// after the present (a clock set back, or a client's text) gives a negative age. A monotonic reading
// beyond the present one was taken before the machine last started: its age counts from the start,
// so such a row still goes three days after the restart.
inline std::int64_t contact_age_ns(std::uint64_t stored, std::int64_t wall_now, std::int64_t monotonic_now) {
    // Two's-complement differences: never an overflow, whatever a client stored.
    if (stored >= first_wall_clock_ns)
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(wall_now) - stored);
    if (stored > static_cast<std::uint64_t>(monotonic_now)) return monotonic_now;
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(monotonic_now) - stored);
}

}  // namespace detail
}  // namespace qo
