#pragma once
// What the CPU offers the inference engine: the packed kernel level and the pool size.
#include <cstdint>

namespace kv6::nnrt {

// 3 with AVX2, FMA and AVX-512F; 2 with AVX2 and FMA only; else 0. Any thread; no lock.
std::int32_t cpuProbe() noexcept;

// Distinct (package, core) pairs in /sys/devices/system/cpu/cpu*/topology, else
// std::thread::hardware_concurrency(); -1 when neither gives a count. Any thread; allocates.
std::int32_t physicalCpuCount();

// The kernel level for a probe result and the store's packed flag: probe 3 or 2 gives
// that level; otherwise 1 on an already packed store and 0 on a row-major one.
std::int32_t kernelLevelFor(std::int32_t probe, bool storePacked) noexcept;

// Pool workers for a physical CPU count: min(max(count, 2), 9) - 2, and 0 for a failed
// read (a negative count).
std::int32_t workerCountFor(std::int32_t physicalCpus) noexcept;

}  // namespace kv6::nnrt
