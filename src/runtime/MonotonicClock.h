#pragma once
// One 64-bit monotonic millisecond clock for timing that must survive long host sessions:
// a 32-bit millisecond counter wraps after 49.7 days. Any thread; never locks or allocates.
#include <chrono>
#include <cstdint>

namespace kv6::core {

inline std::uint64_t monotonicMs() noexcept
{
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace kv6::core
