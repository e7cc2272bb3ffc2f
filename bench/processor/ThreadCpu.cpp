/*
 * Measures how much CPU time the threads of the running process used over an interval, read from
 * Linux's /proc. takeCpuSnapshot fills a map keyed by thread id with running totals;
 * compareSnapshots subtracts two such snapshots and folds the differences together by thread name,
 * and printReport writes the result as a table. The helpers that parse /proc answer a fallback
 * value when a file cannot be read, so a thread that ends during the walk does not stop it. A
 * caller takes one snapshot before the work and one after it, and passes them in that order.
 */
#include "ThreadCpu.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <utility>

namespace kv6::bench {
namespace {

double ticksPerSecond()
{
    // The static asks sysconf once and keeps the answer. sysconf returns -1 on failure, so the
    // test below also keeps the division in statSeconds away from zero and negative values.
    static const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    return ticks > 0.0 ? ticks : 100.0;
}

// utime + stime of a stat line: fields 14 and 15, counted after the name in parentheses
// (which may itself hold spaces and parentheses).
double statSeconds(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line))
        return 0.0;
    // Searching from the right finds the end of the name even when the name holds a parenthesis:
    // in "12 (a) b) S 1" the last one precedes the state S.
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return 0.0;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    // After the name: state is field 3, utime 14, stime 15.
    double utime = 0.0, stime = 0.0;
    for (int index = 3; index <= 15 && rest >> field; ++index) {
        if (index == 14)
            utime = std::stod(field);
        if (index == 15)
            stime = std::stod(field);
    }
    return (utime + stime) / ticksPerSecond();
}

// Run time in seconds and the number of times the thread ran; (-1, 0) without schedstat.
std::pair<double, double> schedTimes(const std::string& path)
{
    std::ifstream in(path);
    double ns = -1.0, waited = 0.0, slices = 0.0;
    // All three numbers must parse, so a partly read line never gives a run time without its slice
    // count.
    if (!(in >> ns >> waited >> slices))
        return {-1.0, 0.0};
    return {ns * 1e-9, slices};
}

std::string threadName(const std::string& path)
{
    std::ifstream in(path);
    std::string name;
    std::getline(in, name);
    return name;
}

}  // namespace

CpuSnapshot takeCpuSnapshot()
{
    CpuSnapshot s;
    s.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    s.processStatSeconds = statSeconds("/proc/self/stat");
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir)) {
            const int tid = std::atoi(entry->d_name);
            // atoi turns the directory entries "." and ".." into 0, so they are skipped here.
            if (tid <= 0)
                continue;
            const std::string base = std::string("/proc/self/task/") + entry->d_name + "/";
            ThreadTimes t;
            t.name = threadName(base + "comm");
            t.statSeconds = statSeconds(base + "stat");
            const auto [run, slices] = schedTimes(base + "schedstat");
            t.schedSeconds = run;
            t.slices = slices;
            s.threads[tid] = t;
        }
        closedir(dir);
    }
    return s;
}

CpuReport compareSnapshots(const CpuSnapshot& before, const CpuSnapshot& after)
{
    CpuReport r;
    r.wallSeconds = after.wallSeconds - before.wallSeconds;
    if (r.wallSeconds <= 0.0)
        return r;
    std::map<std::string, ThreadShare> names;
    for (const auto& [tid, t] : after.threads) {
        const auto old = before.threads.find(tid);
        // Both ends of a difference must come from the same clock. If either snapshot lacks a
        // schedstat time, the tick counts are subtracted instead; a thread that is new since
        // before counts from zero.
        const bool fine = t.schedSeconds >= 0.0 && (old == before.threads.end() || old->second.schedSeconds >= 0.0);
        double used = 0.0;
        if (fine)
            used = t.schedSeconds - (old != before.threads.end() ? old->second.schedSeconds : 0.0);
        else
            used = t.statSeconds - (old != before.threads.end() ? old->second.statSeconds : 0.0);
        ThreadShare& share = names[t.name];
        share.name = t.name;
        share.threads += 1;
        // Threads of one name add up: two that each ran 0.5 s in a 2 s interval give 25 % apiece,
        // 50 % together.
        share.percent += 100.0 * used / r.wallSeconds;
        share.wakeupsPerSecond += (t.slices - (old != before.threads.end() ? old->second.slices : 0.0)) / r.wallSeconds;
    }
    for (auto& [name, share] : names)
        r.byName.push_back(share);
    std::sort(r.byName.begin(), r.byName.end(),
              [](const ThreadShare& a, const ThreadShare& b) { return a.percent > b.percent; });
    // The process's own count also holds threads that ended in between; the finer
    // per-thread sum is used when it is the larger (a tick may not have landed yet).
    double threadSum = 0.0;
    for (const ThreadShare& s : r.byName)
        threadSum += s.percent;
    const double process = 100.0 * (after.processStatSeconds - before.processStatSeconds) / r.wallSeconds;
    r.totalPercent = std::max(threadSum, process);
    return r;
}

void printReport(const std::string& heading, const CpuReport& report)
{
    std::printf("\n%s: %.2f %% of one core in total over %.1f s\n", heading.c_str(), report.totalPercent,
                report.wallSeconds);
    for (const ThreadShare& s : report.byName)
        if (s.percent >= 0.005)
            std::printf("  %-28s x%-3d %7.3f %%  %7.1f runs/s\n", s.name.c_str(), s.threads, s.percent,
                        s.wakeupsPerSecond);
    std::fflush(stdout);
}

}  // namespace kv6::bench
