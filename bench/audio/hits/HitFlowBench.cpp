// Hit production per block for six lanes at 48 kHz in 64-frame blocks: each
// lane runs detector A over a drum pattern of 8 hits per second with window
// scoring and the gate on (one scoring window per hit, as the six-lane pass
// hands them over). Reported as a share of the block's real-time budget
// (64 / 48,000 s): the mean block, the 99.9th percentile and the worst block,
// by the wall clock and by the thread's CPU clock (which a busy machine's
// preemptions do not inflate).
#include "audio/hits/HitProduction.h"
#include "audio/voices/LayerEngine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace kv6::render;

constexpr double kRate = 48000.0;
constexpr std::int32_t kBlock = 64;
constexpr std::int32_t kLanes = 6;
constexpr std::int64_t kHitSpacing = 6000;  // 8 hits per second

struct Lane {
    kv6::SelectionTable table;
    VoiceInstrument instrument;
    std::unique_ptr<LayerEngine> engine;
    std::vector<float> input;
};

kv6::SelectionTable oneCell()
{
    kv6::SelectionTable t;
    t.valid = 1;
    t.bandCount = 1;
    t.bandLevels = {1.0f};
    for (int c = 1; c <= kv6::kArticulationColumns; ++c)
        t.index.push_back(c == 1 ? 0 : 2);
    t.index.push_back(2);
    t.sampleIds = {1, 2};
    return t;
}

// Decaying noise bursts every kHitSpacing samples, offset per lane.
std::vector<float> pattern(std::size_t n, std::int64_t offset)
{
    std::vector<float> x(n, 0.0f);
    std::uint32_t s = 12345u + static_cast<std::uint32_t>(offset);
    for (std::int64_t at = offset; at < static_cast<std::int64_t>(n); at += kHitSpacing)
        for (std::int64_t i = 0; i < 2400 && at + i < static_cast<std::int64_t>(n); ++i) {
            s = s * 1664525u + 1013904223u;
            const float noise = static_cast<float>(s >> 8) * (2.0f / 16777216.0f) - 1.0f;
            x[static_cast<std::size_t>(at + i)] = 0.8f * noise * std::exp(-static_cast<float>(i) / 300.0f);
        }
    return x;
}

double threadSeconds() noexcept
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void BM_HitProductionSixLanes(benchmark::State& state)
{
    const std::size_t seconds = 4;
    std::vector<std::unique_ptr<Lane>> lanes;
    for (std::int32_t l = 0; l < kLanes; ++l) {
        auto lane = std::make_unique<Lane>();
        lane->table = oneCell();
        lane->instrument.sampleCount = 2;
        lane->instrument.selection = &lane->table;
        lane->engine = std::make_unique<LayerEngine>();
        lane->engine->setInstrument(&lane->instrument);
        HitProductionConfig config;
        config.rate = kRate;
        config.maxBlock = kBlock;
        config.captureLength = 16384;
        HitProduction& h = lane->engine->prepareHitProduction(config);
        kv6::detect::DetectorConfig a;
        a.rate = static_cast<float>(kRate);
        a.adaptive = 1;
        h.useDetectorA(a, kBlock);
        h.scoringEnabled = true;
        h.gateEnabled = true;
        h.lane = l;
        lane->input = pattern(seconds * static_cast<std::size_t>(kRate), 700 * l + 100);
        lanes.push_back(std::move(lane));
    }
    auto window = std::make_unique<kv6::detect::ScoringWindow>();
    for (std::int32_t i = 0; i < 400; ++i)
        window->samples[static_cast<std::size_t>(1290 + i)] = 0.8f * std::exp(-static_cast<float>(i) / 80.0f);
    window->probability = 0.9f;
    window->baseProbability = 0.5f;

    const double budget = kBlock / kRate;
    const std::int64_t blocks = static_cast<std::int64_t>(seconds * kRate) / kBlock;
    double worst = 0.0, total = 0.0;
    std::int64_t timed = 0;
    std::vector<double> times, cpuTimes;
    times.reserve(static_cast<std::size_t>(blocks) * 8);
    cpuTimes.reserve(static_cast<std::size_t>(blocks) * 8);
    std::int64_t hits = 0;
    std::int64_t position = 0;
    for (auto _ : state) {
        for (std::int64_t b = 0; b < blocks; ++b, position += kBlock) {
            const std::int64_t inTrack = (b * kBlock);
            for (auto& lane : lanes) {
                HitProduction& h = *lane->engine->production;
                h.hostTimeOffset = position;
                // A window 1024 samples after each burst, as the pass collects them.
                const std::int64_t phase = (inTrack - (700 * h.lane + 100) - 1024) % kHitSpacing;
                if (phase >= 0 && phase < kBlock) {
                    window->start = position - phase - 1024;
                    h.addScoringWindow(*window);
                }
            }
            const double c0 = threadSeconds();
            const auto t0 = std::chrono::steady_clock::now();
            for (auto& lane : lanes) {
                const float* x = lane->input.data() + inTrack;
                hits += lane->engine->processBlock(position, {x, x, kBlock}).count;
            }
            const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            cpuTimes.push_back(threadSeconds() - c0);
            worst = std::max(worst, dt);
            times.push_back(dt);
            total += dt;
            ++timed;
        }
    }
    state.counters["mean_share_of_budget"] = total / static_cast<double>(std::max<std::int64_t>(1, timed)) / budget;
    state.counters["worst_share_of_budget"] = worst / budget;
    // The worst block can be the scheduler's, not the code's: the 99.9th
    // percentile beside it tells the two apart.
    std::sort(times.begin(), times.end());
    std::sort(cpuTimes.begin(), cpuTimes.end());
    if (!times.empty()) {
        state.counters["p999_share_of_budget"] = times[times.size() * 999 / 1000] / budget;
        double cpuTotal = 0.0;
        for (const double t : cpuTimes)
            cpuTotal += t;
        state.counters["cpu_mean_share"] = cpuTotal / static_cast<double>(cpuTimes.size()) / budget;
        state.counters["cpu_p999_share"] = cpuTimes[cpuTimes.size() * 999 / 1000] / budget;
        state.counters["cpu_worst_share"] = cpuTimes.back() / budget;
    }
    state.counters["hits_per_lane_second"] =
        static_cast<double>(hits) / kLanes / (static_cast<double>(timed) * budget);
}
BENCHMARK(BM_HitProductionSixLanes)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
