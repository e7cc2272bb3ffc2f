// Onset detector B throughput at 48 kHz with the longest look-back (2046
// samples): the sliding maximum against the literal scan of the range. And
// the ride lane with its phase novelty on against the lane as it runs by
// default, without it (the cost of CymbalNovelty's frames), and by default
// against the lane without its colour (CymbalColour's cost per trigger).
#include "audio/engine/LaneEngine.h"
#include "audio/hits/OnsetDetectorB.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

kv6::detect::DetectorBConfig longestConfig(bool sliding)
{
    kv6::render::LaneConfig lane;
    lane.sampleRate = 48000.0f;
    lane.mode = 6;
    lane.maximumBlock = 64;
    kv6::render::LaneDetector prepared;
    kv6::render::resetDetector(prepared, lane, 1);
    kv6::detect::DetectorBConfig c =
        kv6::detect::configureDetectorB(prepared.preset, 6, 48000.0, 0.187928f, 64, false);
    c.lookBackGap = 1;
    c.lookBackLength = 2045;
    c.slidingMaximum = sliding;
    return c;
}

std::vector<float> clicks(std::size_t n)
{
    std::mt19937 random(1);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)  // 8 hits a second over quiet noise
        x[i] = 0.8f * std::exp(-static_cast<float>(i % 6000) / 200.0f) * u(random) + 0.001f * u(random);
    return x;
}

std::vector<kv6::detect::TriggerEvent> triggersOf(bool sliding, const std::vector<float>& x)
{
    kv6::detect::OnsetDetectorB d;
    d.prepare(longestConfig(sliding));
    std::vector<kv6::detect::TriggerEvent> all;
    for (std::size_t at = 0; at + 64 <= x.size(); at += 64) {
        d.process(x.data() + at, x.data() + at, 64);
        all.insert(all.end(), d.triggers().begin(), d.triggers().end());
    }
    return all;
}

bool sameTriggers(const std::vector<kv6::detect::TriggerEvent>& a, const std::vector<kv6::detect::TriggerEvent>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].onset != b[i].onset || a[i].end != b[i].end || a[i].level != b[i].level)
            return false;
    return true;
}

// One pass is one second of input in 64-frame blocks. The two variants must
// give the same triggers (onsets, ends and levels) before either is timed.
void detectorB(benchmark::State& state, bool sliding)
{
    const std::vector<float> x = clicks(48000);
    if (!sameTriggers(triggersOf(true, x), triggersOf(false, x))) {
        state.SkipWithError("the sliding maximum and the literal scan give different triggers");
        return;
    }
    kv6::detect::OnsetDetectorB d;
    d.prepare(longestConfig(sliding));
    std::size_t triggers = 0;
    for (auto _ : state) {
        d.start(0);
        triggers = 0;
        for (std::size_t at = 0; at + 64 <= x.size(); at += 64) {
            d.process(x.data() + at, x.data() + at, 64);
            triggers += d.triggers().size();
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 48000);
    state.counters["triggersPerPass"] = static_cast<double>(triggers);
}

void BM_DetectorBSliding(benchmark::State& state) { detectorB(state, true); }
void BM_DetectorBLiteralScan(benchmark::State& state) { detectorB(state, false); }
BENCHMARK(BM_DetectorBSliding);
BENCHMARK(BM_DetectorBLiteralScan);

void rideLane(benchmark::State& state, bool novelty, bool colour = true, bool peaks = true)
{
    kv6::render::LaneConfig lane;
    lane.sampleRate = 48000.0f;
    lane.mode = kv6::render::kGeneralPreset;
    lane.maximumBlock = 64;
    kv6::render::LaneDetector prepared;
    kv6::render::resetDetector(prepared, lane, 1);
    kv6::detect::DetectorBConfig c =
        kv6::detect::configureDetectorB(prepared.preset, kv6::render::kGeneralPreset, 48000.0, 0.187928f, 64, false);
    kv6::detect::holdLaneRing(c, 4);
    kv6::detect::trackLaneFloor(c, 4);
    c.noveltyRise = novelty ? 3.0f : 0.0f;
    if (!colour)
        c.darkMargin = 0.0f;
    if (!peaks)
        c.pickThreshold = 0.0f;
    const std::vector<float> x = clicks(48000);
    kv6::detect::OnsetDetectorB d;
    d.prepare(c);
    for (auto _ : state) {
        d.start(0);
        for (std::size_t at = 0; at + 64 <= x.size(); at += 64)
            d.process(x.data() + at, x.data() + at, 64);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 48000);
}

void BM_DetectorBRideLane(benchmark::State& state) { rideLane(state, true); }
void BM_DetectorBRideLaneWithoutNovelty(benchmark::State& state) { rideLane(state, false); }
BENCHMARK(BM_DetectorBRideLane);
void BM_DetectorBRideLaneWithoutColour(benchmark::State& state) { rideLane(state, false, false); }
BENCHMARK(BM_DetectorBRideLaneWithoutNovelty);
BENCHMARK(BM_DetectorBRideLaneWithoutColour);
// The ride lane without its onset function (PickedOnsets): what its frames cost.
void BM_DetectorBRideLaneWithoutOnsetPeaks(benchmark::State& state) { rideLane(state, false, true, false); }
BENCHMARK(BM_DetectorBRideLaneWithoutOnsetPeaks);

}  // namespace
