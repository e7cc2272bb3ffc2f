/*
 * Measures the CPU through compiler feature checks and Linux sysfs, then maps the results to a
 * kernel level and a pool size. The result of cpuProbe is meant for kernelLevelFor, that of
 * physicalCpuCount for workerCountFor. The functions share no state, so each pair needs only that
 * order.
 */
#include "analysis/nnrt/CpuProbe.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace kv6::nnrt {

std::int32_t cpuProbe() noexcept
{
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma"))
        return 0;
    return __builtin_cpu_supports("avx512f") ? 3 : 2;
}

namespace {

bool readNumber(const std::filesystem::path& path, long& value)
{
    std::ifstream in(path);
    return static_cast<bool>(in >> value);
}

}  // namespace

std::int32_t physicalCpuCount()
{
    // SMT siblings report the same package and core, so two logical CPUs that both read (0, 0)
    // count once.
    std::set<std::pair<long, long>> cores;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/devices/system/cpu", ec)) {
        const std::string name = entry.path().filename().string();
        // Keeps names like cpu0 and cpu12; a bare cpu or cpufreq is skipped.
        if (name.size() < 4 || name.compare(0, 3, "cpu") != 0
            || !std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        long package = 0;
        long core = 0;
        if (readNumber(entry.path() / "topology" / "physical_package_id", package)
            && readNumber(entry.path() / "topology" / "core_id", core))
            cores.emplace(package, core);
    }
    if (!cores.empty())
        return static_cast<std::int32_t>(std::min<std::size_t>(cores.size(), 1u << 20));
    const unsigned logical = std::thread::hardware_concurrency();
    return logical > 0 ? static_cast<std::int32_t>(std::min(logical, 1u << 20)) : -1;
}

std::int32_t kernelLevelFor(std::int32_t probe, bool storePacked) noexcept
{
    if (probe == 3 || probe == 2)
        return probe;
    return storePacked ? 1 : 0;
}

std::int32_t workerCountFor(std::int32_t physicalCpus) noexcept
{
    if (physicalCpus < 0)
        return 0;
    // 1 CPU gives 0 workers, 4 give 2, and 9 or more give 7.
    return std::min(std::max(physicalCpus, 2), 9) - 2;
}

}  // namespace kv6::nnrt
