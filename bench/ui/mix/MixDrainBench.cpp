// drainViz's work over six lanes against a memcpy of the floats it moves.
#include "EngineRings.h"
#include "support/RealtimeProbe.h"
#include "ui/mix/SessionMixBackend.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace {

using namespace kv6::ui::mix;
namespace render = kv6::render;

using Rings = kv6::bench::EngineRings;

struct NullSink : LaneScopeSink {
    float sum = 0.0f;
    void pushValuesA(int, float a, float, float, float, float, float f) override { sum += a + f; }
    void pushValuesB(int, float a, float, float, float, float, float f) override { sum += a + f; }
    void pushScopeA(int, const float* s, size_t n) override { sum += s[n - 1]; }
    void pushScopeB(int, const float* s, size_t n) override { sum += s[n - 1]; }
    void pushMaster(float v) override { sum += v; }
    // Blocks, as the feed takes them.
    void pushValueRowsA(int, const float* r, size_t n) override { sum += r[0] + r[6 * n - 1]; }
    void pushValueRowsB(int, const float* r, size_t n) override { sum += r[0] + r[6 * n - 1]; }
    void pushMasterBlock(const float* v, size_t n) override { sum += v[n - 1]; }
};

// 33 ms at 48 kHz: 33 value points (rate 1000) and 1584 samples per queue; or full queues.
constexpr std::int64_t kRecords[] = {33, 4096};
constexpr std::int64_t kSamples[] = {1584, 16384};

void BM_DrainViz(benchmark::State& state)
{
    const auto i = size_t(state.range(0));
    Rings rings;
    const render::VizQueues q = rings.view();
    VizCursors cursors;
    NullSink sink;
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        rings.advance(kRecords[i], kSamples[i]);
        kv6::test::AllocationScope scope;
        drainQueues(q, cursors, sink);
        allocations += scope.count();
    }
    benchmark::DoNotOptimize(sink.sum);
    state.counters["allocations"] = double(allocations);
    state.counters["floats"] = double(6 * (kRecords[i] * 13 + 2 * kSamples[i]) + kRecords[i]);
}
BENCHMARK(BM_DrainViz)->Arg(0)->Arg(1);

// The same drain into the mixer's own feed (its rings and taps), reported.
void BM_DrainVizIntoFeed(benchmark::State& state)
{
    const auto i = size_t(state.range(0));
    Rings rings;
    const render::VizQueues q = rings.view();
    VizCursors cursors;
    MixVizFeed feed;
    for (auto _ : state) {
        rings.advance(kRecords[i], kSamples[i]);
        drainQueues(q, cursors, feed);
    }
    benchmark::DoNotOptimize(feed.master.count);
}
BENCHMARK(BM_DrainVizIntoFeed)->Arg(0)->Arg(1);

void BM_CopyReference(benchmark::State& state)
{
    const auto i = size_t(state.range(0));
    const size_t floats = size_t(6 * (kRecords[i] * 13 + 2 * kSamples[i]) + kRecords[i]);
    std::vector<float> from(floats, 1.0f), to(floats);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), floats * sizeof(float));
        benchmark::ClobberMemory();
    }
    state.counters["floats"] = double(floats);
}
BENCHMARK(BM_CopyReference)->Arg(0)->Arg(1);

}  // namespace
