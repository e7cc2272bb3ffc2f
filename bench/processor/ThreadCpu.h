#pragma once
// The CPU time of every thread of this process, read from /proc/self/task/*/stat
// (utime + stime, in clock ticks) and, where the kernel keeps it, from
// /proc/self/task/*/schedstat (run time in nanoseconds, finer than a tick).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kv6::bench {

struct ThreadTimes {
    std::string name;
    double statSeconds = 0.0;   // utime + stime
    double schedSeconds = -1.0; // run time; negative when the kernel keeps none
    double slices = 0.0;        // times it ran (wake-ups, mostly), from schedstat
};

struct CpuSnapshot {
    std::map<int, ThreadTimes> threads;  // by thread id
    double processStatSeconds = 0.0;     // the whole process, threads gone since included
    double wallSeconds = 0.0;            // steady clock
};

// Reads the process's threads now. Any thread; allocates.
CpuSnapshot takeCpuSnapshot();

// One thread name's share of a core between two snapshots (threads of one name summed).
struct ThreadShare {
    std::string name;
    int threads = 0;
    double percent = 0.0;  // of one core, from the finer clock where it exists
    double wakeupsPerSecond = 0.0;
};

struct CpuReport {
    std::vector<ThreadShare> byName;  // largest first
    double totalPercent = 0.0;        // the process, of one core
    double wallSeconds = 0.0;
};

// The shares between before and after. Any thread; allocates.
CpuReport compareSnapshots(const CpuSnapshot& before, const CpuSnapshot& after);

// Prints the table under a heading to stdout. Any thread.
void printReport(const std::string& heading, const CpuReport& report);

}  // namespace kv6::bench
