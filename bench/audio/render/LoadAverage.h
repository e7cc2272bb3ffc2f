#pragma once
// The one-minute load average, reported beside timings taken on a shared machine.
#include <fstream>

namespace kv6::bench {

inline double loadAverage()
{
    std::ifstream in("/proc/loadavg");
    double one = -1.0;
    in >> one;
    return one;
}

}  // namespace kv6::bench
