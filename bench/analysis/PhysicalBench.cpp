// The physical analysis: kit fingerprints against the descriptor of the same
// window, two layers against one, the analysis resampler and the ranking.
// Run pinned to one core (taskset -c 0). Targets, each a ratio or figure of this run:
//   FingerprintKit/1   >= 20 fingerprints per second; xDescribeSample is its time
//                      over describeSample's for the same 1 s window
//   FingerprintKit/2   xOneLayer <= 2.1 (two windows against one, measured here)
//   ResampleForAnalysis 5 s at 48 kHz <= 10 ms
//   RankBySimilarity   100,000 candidates <= 50 ms
#include "analysis/physical/AnalysisInput.h"
#include "analysis/physical/Descriptor.h"
#include "analysis/physical/Extraction.h"
#include "analysis/physical/SimilarityRanking.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

namespace {

using namespace kv6::physical;

std::vector<float> oneSecondHit(unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> d(0.0f, 0.2f);
    std::vector<float> x(44100);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double t = double(i) / 44100.0;
        x[i] = static_cast<float>((0.6 * std::sin(2.0 * M_PI * 70.0 * t) + d(rng)) * std::exp(-t / 0.25));
    }
    return x;
}

kv6::fmt::Zem6Model kitOfRows(int rows)
{
    kv6::fmt::Zem6Model kit;
    for (int i = 0; i < rows; ++i) {
        kv6::fmt::SmplEntry e;
        e.uid = static_cast<std::uint64_t>(i + 1);
        kit.samples.push_back(e);
    }
    return kit;
}

SampleLoader loaderOf(const std::vector<float>& samples)
{
    return [&samples](unsigned long) -> kv6::fmt::Result<kv6::lib::Pa6> {
        kv6::lib::Pa6 audio;
        audio.samples = samples;
        audio.rate = 44100;
        return audio;
    };
}

double secondsOf(const auto& work)
{
    const auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Argument: layers (1 or 2). One layer is one row; a group of three rows gives two windows.
// Each iteration also runs the reference (describeSample of the window; for two layers the
// one-layer kit too), interleaved, so that a busy machine slows both alike; the ratios are
// of the medians.
void BM_FingerprintKit(benchmark::State& state)
{
    const std::vector<float> hit = oneSecondHit(3);
    const int layers = static_cast<int>(state.range(0));
    const kv6::fmt::Zem6Model kit = kitOfRows(layers == 1 ? 1 : 3);
    const kv6::fmt::Zem6Model oneLayerKit = kitOfRows(1);
    const SampleLoader loader = loaderOf(hit);
    auto fingerprint = [&](const kv6::fmt::Zem6Model& k) {
        auto r = fingerprintKit(k, kv6::lib::DrumType::Kick, loader);
        if (!r.ok() || r->at(0).record.empty())
            state.SkipWithError("no fingerprint");
        benchmark::DoNotOptimize(r);
    };
    std::vector<double> measured, describe, oneLayer;
    for (auto _ : state) {
        measured.push_back(secondsOf([&] { fingerprint(kit); }));
        state.PauseTiming();
        describe.push_back(secondsOf([&] {
            PhysicalDescriptor d{};
            describeSample(d, hit.data(), hit.size(), 0);
            benchmark::DoNotOptimize(d);
        }));
        if (layers == 2)
            oneLayer.push_back(secondsOf([&] { fingerprint(oneLayerKit); }));
        state.ResumeTiming();
    }
    const double each = median(measured);
    state.counters["fingerprintsPerSecond"] = 1.0 / each;
    state.counters["xDescribeSample"] = each / median(describe);
    if (layers == 2)
        state.counters["xOneLayer"] = each / median(oneLayer);
}
BENCHMARK(BM_FingerprintKit)->ArgName("layers")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ResampleForAnalysis48kFiveSeconds(benchmark::State& state)
{
    std::vector<float> x(240000);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    for (float& v : x)
        v = d(rng);
    for (auto _ : state) {
        auto out = resampleForAnalysis(x.data(), x.size(), 48000);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ResampleForAnalysis48kFiveSeconds)->Unit(benchmark::kMillisecond);

void BM_RankBySimilarity(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    std::mt19937 rng(9);
    std::normal_distribution<double> d(0.0, 1.0);
    std::vector<PhysicalDescriptor> descriptors(count);
    for (auto& desc : descriptors)
        for (std::size_t j = 0; j < kDescriptorValues; ++j)
            desc[j] = kClassModels[1][kMeanAt + j] + d(rng) * effectiveScale(kClassModels[1].data(), j);
    std::vector<SimilarityCandidate> candidates(count);
    for (std::size_t i = 0; i < count; ++i) {
        candidates[i].descriptor = &descriptors[i];
        candidates[i].tag = i;
        candidates[i].key[0] = static_cast<std::uint8_t>(i);
    }
    const PhysicalDescriptor query = descriptors[count / 2];
    for (auto _ : state) {
        auto result = rankBySimilarity(query, 1, candidates.data(), candidates.size());
        benchmark::DoNotOptimize(result.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
}
BENCHMARK(BM_RankBySimilarity)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
