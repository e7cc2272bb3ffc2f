// What a map snapshot adds to a kit change. The apply carries the snapshot's
// classes into the committed map under the callback lock while a stand-in audio
// thread takes that lock every 64-sample block at 48 kHz (1.33 ms); the
// reference is the same apply without a snapshot, in the same run. The
// hand-over job's detector build over the snapshot runs on the kit-load pool
// and is timed per classified hit.
#include "ApplyBenchRig.h"
#include "BenchKits.h"
#include "analysis/map/session/MapSession.h"
#include "audio/detect/KitAnalysis.h"
#include "audio/sources/AudioFileCache.h"
#include "state/kitload/KitReclassify.h"
#include "state/kitload/ZemLoads.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

constexpr std::int64_t kW = 2304;

// Hits every 2000 frames on lane 1, with class fields to copy.
std::vector<kv6::map::MapHit> laneHits(std::int64_t n, int salt)
{
    std::vector<kv6::map::MapHit> hits(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        kv6::map::MapHit& h = hits[static_cast<std::size_t>(i)];
        h.frame = 10000 + 2000 * i;
        h.lane = 1;
        h.class1 = salt + static_cast<std::int32_t>(i);
        h.class3 = static_cast<std::uint64_t>(salt);
    }
    return hits;
}

void BM_ApplySnapshotLockHold(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juceInit;
    const std::int64_t hits = state.range(0);  // 0: no snapshot (the reference)
    const std::string path = kv6::bench::writeBenchKit("kv6-handover-bench-", 8, false);
    kv6::bench::ApplyBenchRig rig;
    kv6::map::MapSession session;
    kv6::state::KitLoadHooks hooks = rig.hooks();
    hooks.session = &session;
    hooks.rebuildMapEngine = [](std::uint8_t, std::uint8_t, std::uint8_t) {};
    hooks.setLanePolarity = [](int, std::uint8_t) {};
    hooks.setReportedLatency = [](int, int) {};
    kv6::state::KitLoadRoad road(rig.site, std::move(hooks));
    rig.startAudio();

    for (auto _ : state) {
        state.PauseTiming();
        kv6::state::ZemBuild build = rig.decodedBuild(path);
        session.mapStates[0].lanes[1].hits = laneHits(hits, 1);
        if (hits > 0) {
            auto snap = std::make_shared<kv6::state::Ga6>();
            snap->targetLane = snap->sourceLane = 1;
            snap->mapState.lanes[1].hits = laneHits(hits, 2);
            snap->windows = {{0, 10000 + 2000 * hits}, {}};
            snap->inputs.instruments[1] = build.instrument.get();
            snap->buildResult.polarity[1] = {1, 0};
            snap->detectorConfig = kv6::voices::buildDetectorConfig(*build.instrument, rig.cells->detectors[1].key);
            build.mapSnapshot = std::move(snap);
        }
        rig.timedApply(state, road, path, kv6::state::ZemLoadOrigin::System, build);
    }
    rig.reportHolds(state);
    std::remove(path.c_str());
}

// The pool job's detector build over a snapshot whose hits all lie in its
// windows and hold the kit's sample.
void BM_HandoverBuild(benchmark::State& state)
{
    const std::int64_t n = state.range(0);
    const std::string path = kv6::bench::writeBenchKit("kv6-handover-build-", 1, false);
    const kv6::core::SourceBuild source = kv6::core::AudioFileCache::acquireSource(44100.0, path);
    if (source.instrument == nullptr) {
        state.SkipWithError(source.error.c_str());
        return;
    }
    const std::vector<float>& sample = source.instrument->samples[0].resident[0];
    const std::size_t spacing = 6000;
    std::vector<float> audio(static_cast<std::size_t>(n) * spacing + 10000, 0.0f);
    std::int32_t classified = 0;
    for (auto _ : state) {
        state.PauseTiming();
        kv6::state::Ga6 snap;
        snap.targetLane = snap.sourceLane = 1;
        snap.mapState.lanePresent = {0, 1, 0, 0, 0, 0};
        snap.windows.a = {0, static_cast<std::int64_t>(audio.size())};
        snap.inputs.instruments[1] = source.instrument.get();
        snap.inputs.sessionRate = 44100;
        snap.inputs.restrictToWindows = 1;
        snap.inputs.windows = {snap.windows.a, snap.windows.b};
        snap.inputs.polarityVote = 1;
        for (std::int64_t i = 0; i < n; ++i) {
            const std::size_t start = 4000 + static_cast<std::size_t>(i) * spacing;
            std::copy_n(sample.data(), std::min(sample.size(), spacing), audio.data() + start);
            kv6::map::MapHit h;
            h.frame = static_cast<std::int64_t>(start) + 1200;
            h.level = 0.8f;
            h.lane = 1;
            h.profileId = snap.profileStore.add(1, h.frame, audio.data() + (h.frame - (kW - 1)));
            snap.mapState.lanes[1].hits.push_back(h);
        }
        state.ResumeTiming();
        kv6::state::runHandoverBuild(snap);
        classified = snap.buildResult.count;
    }
    state.counters["classified"] = classified;
    state.counters["perHit"] = benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    std::remove(path.c_str());
}

}  // namespace

BENCHMARK(BM_ApplySnapshotLockHold)->Arg(0)->Arg(2000)->Arg(20000)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandoverBuild)->Arg(64)->Arg(512)->Iterations(5)->Unit(benchmark::kMillisecond);
