/*
 * Reads CLOCK_MONOTONIC once per call and derives both millisecond forms from the nanosecond
 * count.
 */
#include "platform/Clock.h"

#include <time.h>

namespace kv6::platform {

std::uint64_t monotonicNanos() noexcept
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

std::uint32_t millisecondCounter() noexcept
{
    // The cast keeps the low 32 bits, so 4294967296 ms reads as 0.
    return static_cast<std::uint32_t>(monotonicNanos() / 1000000ull);
}

double millisecondCounterHiRes() noexcept
{
    return static_cast<double>(monotonicNanos()) / 1.0e6;
}

}  // namespace kv6::platform
