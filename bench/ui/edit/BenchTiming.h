#pragma once
// Seconds per round of a piece of work, for the ratios the hit editor's benchmarks report.
#include <chrono>

namespace kv6::bench {

template <typename F>
double secondsOf(F&& work, int rounds)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / rounds;
}

}  // namespace kv6::bench
