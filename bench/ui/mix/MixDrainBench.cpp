// drainViz's work over six lanes against a memcpy of the floats it moves.
#include "EngineRings.h"
#include "support/RealtimeProbe.h"
#include "ui/mix/SessionMixBackend.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace {

using namespace kv6::ui::mix;
namespace render = kv6::render;

using Rings = kv6::bench::EngineRings;

// Touches at most two floats per call, so the timing stays with the drain rather than the sink,
// while the running sum still depends on what is delivered.
struct NullSink : LaneScopeSink {
    float sum = 0.0f;
    void pushValuesA(int, float a, float, float, float, float, float f) override { sum += a + f; }
    void pushValuesB(int, float a, float, float, float, float, float f) override { sum += a + f; }
    // Needs n of at least 1, since an empty block would index before its start.
    void pushScopeA(int, const float* s, size_t n) override { sum += s[n - 1]; }
    void pushScopeB(int, const float* s, size_t n) override { sum += s[n - 1]; }
    void pushMaster(float v) override { sum += v; }
    // Blocks, as the feed takes them.
    void pushValueRowsA(int, const float* r, size_t n) override { sum += r[0] + r[6 * n - 1]; }
    // n counts rows of six floats, so n = 2 reads r[0] and r[11], the first and last float of the
    // block.
    void pushValueRowsB(int, const float* r, size_t n) override { sum += r[0] + r[6 * n - 1]; }
    void pushMasterBlock(const float* v, size_t n) override { sum += v[n - 1]; }
};

// 33 ms at 48 kHz: 33 value points (rate 1000) and 1584 samples per queue; or full queues.
constexpr std::int64_t kRecords[] = {33, 4096};
// The benchmark argument indexes this array and kRecords together, so the two must keep the same
// length and order.
constexpr std::int64_t kSamples[] = {1584, 16384};

void BM_DrainViz(benchmark::State& state)
{
    const auto i = size_t(state.range(0));
    Rings rings;
    // The view holds pointers to the counters, so one view sees each later advance; rings must
    // outlive it.
    const render::VizQueues q = rings.view();
    VizCursors cursors;
    NullSink sink;
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        // Only the write counts move; no ring data is written, so the timed loop gains just 25
        // counter additions.
        rings.advance(kRecords[i], kSamples[i]);
        // Opened after the advance, so the count covers the drain alone.
        kv6::test::AllocationScope scope;
        drainQueues(q, cursors, sink);
        allocations += scope.count();
    }
    benchmark::DoNotOptimize(sink.sum);
    // A total over all iterations, not a figure per drain.
    state.counters["allocations"] = double(allocations);
    // Each lane moves 7 + 6 floats per record and two scope rings, and the master adds one float
    // per record: 6 * (33 * 13 + 2 * 1584) + 33 = 21615 for argument 0.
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
    // The same sum as the drain's floats counter, so both benchmarks move equal amounts.
    const size_t floats = size_t(6 * (kRecords[i] * 13 + 2 * kSamples[i]) + kRecords[i]);
    std::vector<float> from(floats, 1.0f), to(floats);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), floats * sizeof(float));
        benchmark::ClobberMemory();
    }
    state.counters["floats"] = double(floats);
}
BENCHMARK(BM_CopyReference)->Arg(0)->Arg(1);

// Plain copies of the very slots the drain reads, as they advance through the
// rings (so from where they lie in the caches): the floor any drain sits on, reported.
void BM_CopyRingSlots(benchmark::State& state)
{
    const auto i = size_t(state.range(0));
    Rings rings;
    std::vector<float> to(size_t(6 * (kRecords[i] * 13 + 2 * kSamples[i]) + kRecords[i]));
    std::uint64_t at = 0, atS = 0;
    const auto copy = [](const float* ring, std::uint64_t capacity, std::uint64_t from, std::uint64_t n, float* out) {
        // Splits a copy that crosses the ring's end: with capacity 4096, from 4092 and n 33, 4
        // floats come from the end and 29 from the start. n must not exceed the capacity.
        const std::uint64_t slot = from % capacity, first = std::min(n, capacity - slot);
        std::memcpy(out, ring + slot, first * sizeof(float));
        std::memcpy(out + first, ring, (n - first) * sizeof(float));
        return out + n;
    };
    for (auto _ : state) {
        float* out = to.data();
        for (size_t k = 0; k < 6; ++k) {
            // Position and capacity are both scaled by the record width, so a wrap falls between
            // records.
            out = copy(rings.a.data() + k * 4096 * 7, 4096 * 7, at * 7, std::uint64_t(kRecords[i]) * 7, out);
            out = copy(rings.b.data() + k * 4096 * 6, 4096 * 6, at * 6, std::uint64_t(kRecords[i]) * 6, out);
            out = copy(rings.sa.data() + k * 16384, 16384, atS, std::uint64_t(kSamples[i]), out);
            out = copy(rings.sb.data() + k * 16384, 16384, atS, std::uint64_t(kSamples[i]), out);
        }
        copy(rings.m.data(), 4096, at, std::uint64_t(kRecords[i]), out);
        // Moved on only after every lane and the master are copied, so all read the same span of
        // records.
        at += std::uint64_t(kRecords[i]);
        atS += std::uint64_t(kSamples[i]);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyRingSlots)->Arg(0)->Arg(1);

}  // namespace
