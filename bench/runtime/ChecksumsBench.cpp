/*
 * Measures the throughput of the hardware and table CRC-32C routines and of blake2b128 over
 * buffers in memory. Each benchmark builds its buffer before the timed loop, passes every result
 * to DoNotOptimize so that the call is not removed, and reports the bytes processed so that a rate
 * is printed. Both CRC benchmarks use the same start value, bytes and sizes, so their rates
 * compare directly.
 */
#include "runtime/Checksums.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

std::vector<std::uint8_t> data(std::size_t n)
{
    std::vector<std::uint8_t> v(n);
    // 131 is odd, so the bytes run 7, 138, 13 and on through all 256 values before they repeat.
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>(i * 131u + 7u);
    return v;
}

void crc32cHardware(benchmark::State& state)
{
    // Returning before the loop keeps the hardware routine from running on a processor without the
    // instruction.
    if (!kv6::fmt::crc32cHardwareAvailable()) {
        state.SkipWithError("no SSE4.2 CRC-32C instruction");
        return;
    }
    const auto buf = data(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(kv6::fmt::crc32cUpdateHardware(0xFFFFFFFFu, buf.data(), buf.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void crc32cTable(benchmark::State& state)
{
    const auto buf = data(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(kv6::fmt::crc32cUpdateTable(0xFFFFFFFFu, buf.data(), buf.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void blake2b128(benchmark::State& state)
{
    const auto buf = data(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(kv6::fmt::blake2b128(buf.data(), buf.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(crc32cHardware)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(crc32cTable)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(blake2b128)->Arg(4096)->Arg(1 << 20);
