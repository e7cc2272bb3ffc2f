// The detector build on a whole track: six lanes of a 10-minute synthetic track
// at 44.1 kHz with about 5,000 hits (833 per lane, one every 0.72 s), each hit a
// kit sample placed in its 2304-frame profile, each lane its own 4-sample kit.
//
// - cold: every hit analysed (the hits' alignment caches cleared before each
//   build; the instruments' kit analyses stay cached, as after a kit load);
// - coldKit: cold, with the instruments' kit-analysis caches cleared as well;
// - warm: every offset taken from the caches of the previous build;
// - deferred: deferAnalysis, every profiled hit handed back as a job;
// - vote: cold with the polarity vote (two more analyses per hit).
//
// Reported: seconds per build, the real-time factor (track seconds per build
// second; the whole-track analysis budget asks for at least 200), and the peak
// of live heap bytes during one build (operator new/delete are counted here).
#include "audio/detect/DetectorBuild.h"
#include "audio/detect/KitAnalysis.h"
#include "audio/detect/KitSynth.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <malloc.h>
#include <memory>
#include <new>
#include <vector>

namespace {

std::atomic<std::int64_t> gLive {0};
std::atomic<std::int64_t> gPeak {0};

void noteAlloc(void* p)
{
    if (p == nullptr)
        return;
    const auto n = static_cast<std::int64_t>(malloc_usable_size(p));
    const std::int64_t live = gLive.fetch_add(n, std::memory_order_relaxed) + n;
    std::int64_t peak = gPeak.load(std::memory_order_relaxed);
    while (live > peak && !gPeak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
}

}  // namespace

void* operator new(std::size_t n)
{
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr)
        throw std::bad_alloc();
    noteAlloc(p);
    return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, std::align_val_t a)
{
    void* p = std::aligned_alloc(static_cast<std::size_t>(a), (n + static_cast<std::size_t>(a) - 1) /
                                                                static_cast<std::size_t>(a) * static_cast<std::size_t>(a));
    if (p == nullptr)
        throw std::bad_alloc();
    noteAlloc(p);
    return p;
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
void operator delete(void* p) noexcept
{
    if (p == nullptr)
        return;
    gLive.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
void operator delete(void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { operator delete(p); }

namespace {

using namespace kv6;
using namespace kv6::detect;

constexpr std::int64_t kRate = 44100;
constexpr std::int64_t kTrackSeconds = 600;
constexpr std::int64_t kHitsPerLane = 833;
constexpr std::int64_t kWindow = 2304;

struct Session {
    std::vector<std::unique_ptr<Instrument>> instruments;
    map::ProfileStore store;
    map::MapStateRecord map;
    HitSet set;
    map::LaneInputs in;
    std::vector<map::AnalysisJob> jobs;

    Session()
    {
        map.rate = static_cast<std::int32_t>(kRate);
        map.length = kRate * kTrackSeconds;
        set.hits = &map;
        in.profileStore = &store;
        in.sessionRate = static_cast<std::int32_t>(kRate);
        in.analysisJobs = &jobs;
        in.polarityVote = 0;
        std::vector<float> profile(kWindow);
        const std::int64_t spacing = map.length / kHitsPerLane;
        for (int lane = 0; lane < map::kLaneCount; ++lane) {
            std::vector<std::vector<float>> samples;
            for (int s = 0; s < 4; ++s)
                samples.push_back(test::rampHit(6000, static_cast<std::size_t>(50 + 20 * s), 16,
                                                static_cast<std::uint32_t>(lane * 10 + s + 1)));
            auto inst = test::makeInstrument(samples);
            for (std::size_t i = 0; i < inst->selection.sampleIds.size(); ++i)
                inst->selection.sampleIds[i] = static_cast<std::int32_t>(i + 1);
            inst->name = "lane kit " + std::to_string(lane);
            auto& hits = map.lanes[static_cast<std::size_t>(lane)].hits;
            for (std::int64_t i = 0; i < kHitsPerLane; ++i) {
                map::MapHit h;
                h.frame = spacing * i + kWindow + 97 * lane;
                h.level = 0.5f + 0.4f * static_cast<float>((i * 7) % 10) / 10.0f;
                h.onsetIndex = 1200;
                // The sample that level picks, placed so its head sits inside the window.
                const auto& s = samples[0];
                std::fill(profile.begin(), profile.end(), 0.0f);
                const std::size_t at = static_cast<std::size_t>(900 + (i % 200));
                test::place(profile, s.data(), s.size(), at);
                h.profileId = store.add(lane, h.frame, profile.data());
                hits.push_back(h);
            }
            in.instruments[static_cast<std::size_t>(lane)] = inst.get();
            instruments.push_back(std::move(inst));
        }
    }
    void clearCaches()
    {
        for (auto& c : set.caches)
            c.clear();
    }
    void clearKitCaches()
    {
        for (auto& inst : instruments) {
            const std::lock_guard<std::mutex> lock(inst->al6Cache.mutex);
            inst->al6Cache.entries.clear();
        }
    }
    std::int64_t build(BuildCounterSink& sink)
    {
        jobs.clear();
        std::unique_ptr<map::LaneAnalysis> out;
        const std::int64_t before = gLive.load();
        gPeak.store(before);
        buildDetectors(out, set, in, &sink);
        return gPeak.load() - before;
    }
};

Session& session()
{
    static Session s;
    return s;
}

void report(benchmark::State& state, double seconds, std::int64_t peak, const BuildCounterSink& sink)
{
    const double perBuild = seconds / static_cast<double>(state.iterations());
    state.counters["realTime"] = static_cast<double>(kTrackSeconds) / perBuild;
    state.counters["peakMB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
    state.counters["analysed"] = sink.counters.analysedCount;
    state.counters["cached"] = sink.counters.cachedCount;
    state.counters["jobs"] = static_cast<double>(session().jobs.size());
}

void BM_DetectorBuild(benchmark::State& state)
{
    Session& s = session();
    const int mode = static_cast<int>(state.range(0));  // 0 cold, 1 coldKit, 2 warm, 3 deferred, 4 cold with vote
    s.in.deferAnalysis = mode == 3 ? 1 : 0;
    s.in.polarityVote = mode == 4 ? 1 : 0;
    BuildCounterSink sink;
    if (mode == 2) {
        s.clearCaches();
        s.build(sink);  // fills the caches
    }
    double seconds = 0.0;
    std::int64_t peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (mode != 2)
            s.clearCaches();
        if (mode == 1)
            s.clearKitCaches();
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        peak = std::max(peak, s.build(sink));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    report(state, seconds, peak, sink);
}

BENCHMARK(BM_DetectorBuild)->ArgName("cold0_coldKit1_warm2_deferred3_vote4")->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
