// How long the lane apply holds the callback lock, with a stand-in audio
// thread taking that lock for every 64-sample block at 48 kHz (1.33 ms). The
// decode and the detector configuration are made before the apply, as the
// kit-load pool makes them; the figure is the longest hold over all runs.
#include "ApplyBenchRig.h"
#include "audio/sources/AudioFileCache.h"
#include "format/Metadata.h"
#include "format/Writer.h"
#include "format/instruments/KitAssembly.h"
#include "state/kitload/ZemLoads.h"
#include "BenchKits.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

std::string writeKit(int n) { return kv6::bench::writeBenchKit("kv6-apply-bench-", n, false); }

void BM_ApplyCallbackLockHold(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juceInit;
    const std::string path = writeKit(static_cast<int>(state.range(0)));
    kv6::bench::ApplyBenchRig rig;
    kv6::state::KitLoadRoad road(rig.site, rig.hooks());
    rig.startAudio();

    for (auto _ : state) {
        state.PauseTiming();
        kv6::state::ZemBuild build = rig.decodedBuild(path);
        build.articulation = 1;
        rig.timedApply(state, road, path, kv6::state::ZemLoadOrigin::User, build);
    }
    rig.reportHolds(state);
    state.counters["audioBlocks"] = static_cast<double>(rig.blocks.load());
    std::remove(path.c_str());
}

}  // namespace

// A fixed count: each run decodes a fresh kit outside the timed span.
BENCHMARK(BM_ApplyCallbackLockHold)->Arg(8)->Arg(200)->Iterations(40)->Unit(benchmark::kMillisecond);
