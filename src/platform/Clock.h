#pragma once
// Monotonic clocks: never jump with the wall clock.
#include <cstdint>

namespace kv6::platform {

// Nanoseconds of CLOCK_MONOTONIC (time since boot, not counting suspend).
std::uint64_t monotonicNanos() noexcept;

// Milliseconds of the monotonic clock, wrapping at 32 bits (about 49.7 days).
std::uint32_t millisecondCounter() noexcept;

// Milliseconds of the monotonic clock as a double (sub-millisecond resolution).
double millisecondCounterHiRes() noexcept;

}  // namespace kv6::platform
