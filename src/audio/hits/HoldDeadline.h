#pragma once
// When a held trigger must be judged under a short look-ahead. Its note goes
// out where the lane's delayed input has its onset, the look-ahead after it;
// a trigger whose onset was walked back a few milliseconds before the trigger
// sample and then held for the whole hold was judged past that, and its
// note came late. Its hold ends by the look-ahead's end instead, judged on
// what it has heard so far.
#include <cstdint>

namespace kv6::detect {

// Whether the hold of the trigger with this onset ends at sample m; `by` 0:
// no deadline, the hold runs in full. Any thread, wait-free.
constexpr bool holdDue(std::int64_t onset, std::int64_t m, std::int32_t by) noexcept
{
    return by > 0 && m + 1 >= onset + by;
}

}  // namespace kv6::detect
