// The ahead planner's generator rewind against the budget of a 64-frame block
// at 48 kHz (1.333 ms): every render state of the six lanes (the lane's own and
// all 64 stack entries, 390 in all) put back to its seed and forward by 10^6
// draws, the lanes' kinds mixed (PCG, minimal standard twice, once).
//   BM_AheadGeneratorRewind/0  the jump the planner uses (logarithmic in the draws)
//   BM_AheadGeneratorRewind/1  the same states one step at a time, as a plain
//                              loop of multiplications would do it
//   BM_AheadPlan               the whole planAheadRange of a prepared processor
//                              (realtime, no worker switch) with those states
// budgetShare is the time of one rewind (or plan) over the block budget: above
// 1 it does not fit in a 64-frame block.
#include <benchmark/benchmark.h>

#include "processor/Kolvaren6AudioProcessor.h"
#include "processor/block/AheadRender.h"
#include "audio/voices/LayerRenderStates.h"
#include "support/ProcessorAccess.h"
#include "LoadAverage.h"

#include <chrono>
#include <memory>
#include <vector>

namespace {

constexpr std::int64_t kDraws = 1000000;
constexpr double kBudgetMs = 64.0 / 48000.0 * 1000.0;

// Gives every lane its 64 stack-entry states and every state a seed and 10^6
// draws since; lane k's states use kind k mod 3.
void seedAllStates(kv6::render::RenderEngine& engine)
{
    for (std::size_t k = 0; k < engine.lanes.size(); ++k) {
        kv6::LaneEngine& lane = engine.lanes[k];
        while (lane.layerStateOwners.size() < lane.layerStates.size())
            lane.layerStateOwners.push_back(std::make_unique<kv6::LaneEngine::RenderState>());
        for (std::size_t i = 0; i < lane.layerStates.size(); ++i)
            lane.layerStates[i] = lane.layerStateOwners[i].get();
        const auto seed = [k](kv6::LaneEngine::RenderState& r, std::uint64_t n) {
            r.randomSeed = kv6::voices::RandomStream3{static_cast<std::uint8_t>(k % 3), 12345 + n, 2 * n + 1};
            r.randomDraws = kDraws;
        };
        seed(lane.render, 0);
        for (std::size_t i = 0; i < lane.layerStates.size(); ++i)
            seed(*lane.layerStates[i], i + 1);
    }
}

// The rewind one step at a time.
void rewindStepwise(kv6::render::RenderEngine& engine)
{
    const auto rewind = [](kv6::LaneEngine::RenderState& r) {
        r.random = r.randomSeed;
        std::uint64_t x = r.random.state;
        if (r.random.kind == 1 || r.random.kind == 2) {
            x %= 2147483647ull;
            const std::int64_t steps = (r.random.kind == 1 ? 2 : 1) * r.randomDraws;
            for (std::int64_t i = 0; i < steps; ++i)
                x = x * 16807ull % 2147483647ull;
        } else {
            for (std::int64_t i = 0; i < r.randomDraws; ++i)
                x = x * kv6::voices::kPcgMultiplier + r.random.increment;
        }
        r.random.state = x;
    };
    for (kv6::LaneEngine& lane : engine.lanes) {
        rewind(lane.render);
        for (kv6::LaneEngine::RenderState* s : lane.layerStates)
            if (s != nullptr)
                rewind(*s);
    }
}

void report(benchmark::State& state, double ms, std::int64_t states)
{
    const double per = ms / static_cast<double>(state.iterations());
    state.counters["states"] = static_cast<double>(states);
    state.counters["msPerCall"] = per;
    state.counters["budgetMs"] = kBudgetMs;
    state.counters["budgetShare"] = per / kBudgetMs;
    state.counters["loadAverage"] = kv6::bench::loadAverage();
}

void BM_AheadGeneratorRewind(benchmark::State& state)
{
    const bool stepwise = state.range(0) != 0;
    auto engine = std::make_unique<kv6::render::RenderEngine>();
    seedAllStates(*engine);
    double ms = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (stepwise)
            rewindStepwise(*engine);
        else
            kv6::render::rewindRenderGenerators(*engine);
        ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(engine->lanes[5].render.random.state);
    }
    report(state, ms, 6 * 65);
}
BENCHMARK(BM_AheadGeneratorRewind)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AheadGeneratorRewind)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_AheadPlan(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_VST3);
    auto p = std::make_unique<kv6::Kolvaren6AudioProcessor>();
    p->prepareToPlay(48000.0, 64);
    using Access = kv6::test::ProcessorAccess;
    seedAllStates(Access::engine(*p).renderEngine);
    double ms = 0.0;
    for (auto _ : state) {
        const juce::ScopedLock lock(p->getCallbackLock());
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(kv6::render::planAheadRange(Access::blocks(*p), 3840, true, -1));
        ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    report(state, ms, 6 * 65);
    p->releaseResources();
}
BENCHMARK(BM_AheadPlan)->Unit(benchmark::kMicrosecond);

}  // namespace
