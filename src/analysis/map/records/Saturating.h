#pragma once
// 64-bit frame arithmetic that cannot overflow: frames from outside data (a
// restored state, a host) may sit near the limits, and a window computed from
// them must clamp there instead of wrapping around.
#include <cstdint>
#include <limits>

namespace kv6::map::sat {

inline constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

constexpr std::int64_t add(std::int64_t a, std::int64_t b) noexcept
{
    std::int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? kMax : kMin;
    return r;
}

constexpr std::int64_t sub(std::int64_t a, std::int64_t b) noexcept
{
    std::int64_t r = 0;
    if (__builtin_sub_overflow(a, b, &r))
        return b < 0 ? kMax : kMin;
    return r;
}

constexpr std::int64_t mul(std::int64_t a, std::int64_t b) noexcept
{
    std::int64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r))
        return (a < 0) != (b < 0) ? kMin : kMax;
    return r;
}

// Division rounding toward minus infinity; b > 0.
constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b) noexcept
{
    std::int64_t q = a / b;
    if (a % b != 0 && ((a < 0) != (b < 0)))
        --q;
    return q;
}

}  // namespace kv6::map::sat
