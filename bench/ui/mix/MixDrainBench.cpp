// drainViz's work over six lanes against a memcpy of the floats it moves.
#include "support/RealtimeProbe.h"
#include "ui/mix/SessionMixBackend.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace {

using namespace kv6::ui::mix;
namespace render = kv6::render;

// Engine-shaped rings with a write count each, advanced by `pending` per drain.
struct Rings {
    std::vector<float> a = std::vector<float>(6 * 4096 * 7), b = std::vector<float>(6 * 4096 * 6);
    std::vector<float> sa = std::vector<float>(6 * 16384), sb = std::vector<float>(6 * 16384), m = std::vector<float>(4096);
    std::array<std::int64_t, 6> countA{}, countSA{}, countSB{};
    std::array<std::atomic<std::uint64_t>, 6> countB{};
    std::atomic<std::int64_t> countM{0};
    render::VizQueues view()
    {
        render::VizQueues q;
        for (int k = 0; k < 6; ++k) {
            auto& l = q.lanes[size_t(k)];
            l.valuesA = {a.data() + k * 4096 * 7, 7, 7, 4096, &countA[size_t(k)], render::VizRing::Count::PlainSigned};
            l.valuesB = {b.data() + k * 4096 * 6, 6, 6, 4096, &countB[size_t(k)], render::VizRing::Count::Unsigned};
            l.samplesA = {sa.data() + k * 16384, 1, 1, 16384, &countSA[size_t(k)], render::VizRing::Count::PlainSigned};
            l.samplesB = {sb.data() + k * 16384, 1, 1, 16384, &countSB[size_t(k)], render::VizRing::Count::PlainSigned};
        }
        q.master = {m.data(), 1, 1, 4096, &countM, render::VizRing::Count::Signed};
        return q;
    }
    void advance(std::int64_t records, std::int64_t samples)
    {
        for (int k = 0; k < 6; ++k) {
            countA[size_t(k)] += records;
            countB[size_t(k)] += std::uint64_t(records);
            countSA[size_t(k)] += samples;
            countSB[size_t(k)] += samples;
        }
        countM += records;
    }
};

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
