// The kit analysis and hit matching costs.
//
// Kit analysis (message thread and kit-load pool): buildAl6 for a 200-sample
// synthetic kit on a cache miss (per kit and per sample) and on a cache hit,
// the copy of a built record, and the bytes one record holds against its sample
// count (counted from its buffers, and the resident-set growth of making one).
//
// Hit analysis (audio thread): analyseHitWindow per hit at 44.1 kHz and at 96 kHz
// (decimated to 48 kHz) on the paths that cost most: plain alignment, the wide
// search, the warping check after a weak correlation, and the correlation mode.
// Each is reported as a share of a 64-frame block at 48 kHz (1.33 ms); the target
// is at most 25 % for one hit. "sixLanes" is the share when six lanes hit in the
// same block on that path.
#include "audio/detect/HitMatching.h"
#include "audio/detect/KitAnalysis.h"
#include "audio/detect/KitSynth.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace kv6;
using namespace kv6::detect;

constexpr double kBlockSeconds = 64.0 / 48000.0;

std::unique_ptr<Instrument> kit(int samples, int rate)
{
    std::vector<std::vector<float>> s;
    for (int i = 0; i < samples; ++i) {
        // 0.5 s each at the kit's rate, onsets spread over the first 20 ms.
        const std::size_t n = static_cast<std::size_t>(rate / 2);
        s.push_back(test::noiseBurst(n, static_cast<std::size_t>(i % 40) * static_cast<std::size_t>(rate) / 2000,
                                     0.8f, 0.05 * rate, static_cast<std::uint32_t>(i + 1), 8));
    }
    return test::makeInstrument(s, rate);
}

void BM_BuildAl6Miss(benchmark::State& state)
{
    const int samples = static_cast<int>(state.range(0));
    const int rate = static_cast<int>(state.range(1));
    auto inst = kit(samples, rate);
    const Al6Key key = test::keyAt(static_cast<float>(rate), 1);
    Al6 a;
    double spent = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            const std::lock_guard<std::mutex> lock(inst->al6Cache.mutex);
            inst->al6Cache.entries.clear();
        }
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(a.init(key, inst->sampleCount).ok());
        benchmark::DoNotOptimize(buildAl6(*inst, a).analysed);
        spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["perSampleMs"] =
        1000.0 * spent / (static_cast<double>(samples) * static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1)));
}
BENCHMARK(BM_BuildAl6Miss)->Args({1, 44100})->Args({200, 44100})->Args({200, 96000})->Unit(benchmark::kMillisecond);

void BM_BuildAl6Hit(benchmark::State& state)
{
    auto inst = kit(200, 44100);
    const Al6Key key = test::keyAt(44100.0f);
    Al6 first;
    first.init(key, inst->sampleCount);
    buildAl6(*inst, first);
    Al6 a;
    for (auto _ : state) {
        a.init(key, inst->sampleCount);  // what a caller does before buildAl6
        benchmark::DoNotOptimize(buildAl6(*inst, a).fromCache);
    }
}
BENCHMARK(BM_BuildAl6Hit)->Unit(benchmark::kMillisecond);

void BM_AcquireAl6Hit(benchmark::State& state)
{
    auto inst = kit(200, 44100);
    const Al6Key key = test::keyAt(44100.0f);
    Al6 first;
    acquireAl6(*inst, first, key);
    Al6 a = first;
    for (auto _ : state)
        benchmark::DoNotOptimize(acquireAl6(*inst, a, key).fromCache);
}
BENCHMARK(BM_AcquireAl6Hit)->Unit(benchmark::kMillisecond);

void BM_Al6Copy(benchmark::State& state)
{
    const auto samples = static_cast<std::int32_t>(state.range(0));
    Al6 a;
    a.init(test::keyAt(44100.0f), samples);
    Al6 b;
    for (auto _ : state) {
        b = a;
        benchmark::DoNotOptimize(b.records.data());
    }
    state.counters["MiB"] = static_cast<double>(a.residentBytes()) / (1 << 20);
}
BENCHMARK(BM_Al6Copy)->Arg(0)->Arg(50)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);

std::int64_t residentKiB()
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoll(line.substr(6));
    return 0;
}

void BM_Al6Memory(benchmark::State& state)
{
    const auto samples = static_cast<std::int32_t>(state.range(0));
    double counted = 0.0, resident = 0.0;
    for (auto _ : state) {
        const std::int64_t before = residentKiB();
        auto a = std::make_unique<Al6>();
        a->init(test::keyAt(44100.0f), samples);
        const std::int64_t after = residentKiB();
        counted = static_cast<double>(a->residentBytes()) / (1 << 20);
        resident = static_cast<double>(after - before) / 1024.0;
        benchmark::DoNotOptimize(a.get());
    }
    state.counters["countedMiB"] = counted;
    state.counters["rssGrowthMiB"] = resident;
    state.counters["perSampleKiB"] = static_cast<double>(Al6::bytesFor(1) - Al6::bytesFor(0)) / 1024.0;
}
BENCHMARK(BM_Al6Memory)->Arg(0)->Arg(50)->Arg(200)->Arg(1000)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);

enum Path { kPlain, kWide, kWarp, kCorrelation };

struct HitRig {
    std::unique_ptr<Instrument> inst;
    Al6 al6;
    std::vector<float> window;
};

HitRig hitRig(float rate, Path path)
{
    HitRig r;
    const bool quiet = path == kWarp;
    // A quarter second of decaying noise from 4.5 ms on (a 10 ms time constant).
    const double scale = rate / 44100.0;
    r.inst = test::makeInstrument({test::noiseBurst(static_cast<std::size_t>(rate / 4),
                                                    static_cast<std::size_t>(200 * scale), quiet ? 0.02f : 0.8f,
                                                    400.0 * scale, 31, static_cast<std::size_t>(12 * scale))},
                                  static_cast<int>(rate));
    Al6Key key = test::keyAt(rate, 1, path == kCorrelation ? 1 : 0);
    key.wideSearch = path == kWide ? 1 : 0;
    r.al6.init(key, 1);
    buildAl6(*r.inst, r.al6);
    r.window.assign(2304, 0.0f);
    test::place(r.window, r.al6.head(0), r.al6.records[0].length, 800);
    if (path == kWide) {
        // An earlier, smaller copy draws the refined onset 8 ms ahead of the hit.
        const auto ahead = static_cast<std::size_t>(0.008 * r.al6.analysis.analysisRate);
        const std::uint32_t onset = r.al6.records[0].onset;
        test::place(r.window, r.al6.head(0) + onset, 60, 800 + onset - ahead, 0.6f);
    }
    if (path == kWarp)
        test::place(r.window, test::noiseBurst(2304, 800, 0.045f, 0.01 * rate, 77, 10).data(), 2304, 0);
    return r;
}

void BM_AnalyseHitWindow(benchmark::State& state)
{
    const auto rate = static_cast<float>(state.range(0));
    const auto path = static_cast<Path>(state.range(1));
    HitRig r = hitRig(rate, path);
    HitWindowResult h;
    std::uint32_t code = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        r.al6.mismatchRun = 0;
        r.al6.locked = 0;
        h = analyseHitWindow(r.al6, r.window.data(), r.window.size(), 0, 1000000);
        benchmark::DoNotOptimize(h);
        code = r.al6.alignCode;
    }
    const double perHit = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
                          / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["blockPct"] = 100.0 * perHit / kBlockSeconds;
    state.counters["sixLanesPct"] = 600.0 * perHit / kBlockSeconds;
    static const char* const names[] = {"plain", "wide", "warp", "correlation"};
    // The hit sits at 800 analysis samples: an aligned path answers 800 x decimation.
    state.SetLabel(std::string(names[path]) + ", code " + std::to_string(code) + ", offset "
                   + std::to_string(h.offset) + ", refined onset " + std::to_string(r.al6.refinedOnset) + ", similarity " + std::to_string(r.al6.similarity[0]) + "/" + std::to_string(r.al6.similarity[1]) + (h.rejected != 0 ? ", rejected" : ""));
}
BENCHMARK(BM_AnalyseHitWindow)
    ->ArgNames({"rate", "path"})
    ->ArgsProduct({{44100, 96000}, {kPlain, kWide, kWarp, kCorrelation}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

