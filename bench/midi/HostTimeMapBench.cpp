// Lookups in a host time map of 10,000 tempo segments.
#include "midi/HostTimeMap.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

std::shared_ptr<kv6::midi::HostTimeMap> bigMap()
{
    std::vector<kv6::midi::ContextTempoEntry> tempo;
    double q = 0.0;
    for (int i = 0; i < 10'000; ++i) {
        // Entries lie 0.5 apart in time while q grows by 0.5 to 1.25 in a cycle of seven, so
        // neighbouring segments never share a slope. In seconds that is 60 to 150 BPM.
        tempo.push_back({i * 0.5, q});
        q += 0.5 + (i % 7) * 0.125;
    }
    return kv6::midi::HostTimeMap::fromMusicalContext(tempo, {{4, 4, 0.0}, {3, 4, 400.0}, {7, 8, 1000.0}}, 48000.0);
}

std::vector<double> positions(double lo, double hi)
{
    // The fixed seed gives each run the same positions, so timings stay comparable.
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> d(lo, hi);
    // The size must stay a power of two: the benchmarks wrap their index with & 4095, so position
    // 4096 reads entry 0 again.
    std::vector<double> out(4096);
    for (double& x : out)
        x = d(rng);
    return out;
}

void BM_PpqAtSample(benchmark::State& state)
{
    const auto map = bigMap();
    const auto xs = positions(0.0, 5000.0 * 48000.0);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map->ppqAtSample(xs[i++ & 4095]));
    }
}
BENCHMARK(BM_PpqAtSample);

void BM_SampleAtPpq(benchmark::State& state)
{
    const auto map = bigMap();
    // The upper bound is the start of the last segment, read from the map itself because the
    // uneven steps of q give no round end.
    const auto ps = positions(0.0, map->segment(map->segmentCount - 1).ppq);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map->sampleAtPpq(ps[i++ & 4095]));
    }
}
BENCHMARK(BM_SampleAtPpq);

void BM_BarAt(benchmark::State& state)
{
    const auto map = bigMap();
    const auto ps = positions(0.0, 5000.0);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map->meters->barAt(ps[i++ & 4095]));
    }
}
BENCHMARK(BM_BarAt);

void BM_WalkAllSegments(benchmark::State& state)
{
    const auto map = bigMap();
    for (auto _ : state) {
        double sum = 0.0;
        for (const auto& c : map->chunks)
            for (const auto& s : c->segments)
                sum += s.bpm;
        // Using the sum keeps the compiler from dropping the walk.
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_WalkAllSegments);

}  // namespace
