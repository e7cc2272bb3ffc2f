// One ordinary tick with six lanes, nothing changed and with every lane's
// layer parameters changed before each tick, as a share of the 33 ms timer
// period ("period_share" in percent).
#include "processor/Kolvaren6AudioProcessor.h"
#include "support/ProcessorAccess.h"
#include "../LayerCells.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using Access = kv6::test::ProcessorAccess;

// The tick's time over the timed iterations, as a share of the 33 ms period.
void reportPeriodShare(benchmark::State& state, double seconds)
{
    const double perTick = state.iterations() > 0 ? seconds / static_cast<double>(state.iterations()) : 0.0;
    state.counters["period_share"] = perTick / 0.033 * 100.0;
}

void BM_PollOrdinaryTick(benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    kv6::Kolvaren6AudioProcessor p;
    p.prepareToPlay(48000.0, 512);
    kv6::poll::PollRoom& room = Access::pollRoom(p);
    room.tick();  // takes over the current values
    double seconds = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        room.tick();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    reportPeriodShare(state, seconds);
    p.releaseResources();
}
BENCHMARK(BM_PollOrdinaryTick)->Unit(benchmark::kMicrosecond);

// Every lane's 30 layer values move before each tick: the sync rebuilds six
// layer records and their gains. Moving the values is not timed.
void BM_PollTickEveryLaneLayersChanged(benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    kv6::Kolvaren6AudioProcessor p;
    p.prepareToPlay(48000.0, 512);
    kv6::poll::PollRoom& room = Access::pollRoom(p);
    room.tick();
    const std::vector<std::atomic<float>*> cells = kv6::bench::layerCells(p);
    float step = 0.0f;
    double seconds = 0.0;
    for (auto _ : state) {
        kv6::bench::moveCells(cells, step);
        const auto t0 = std::chrono::steady_clock::now();
        room.tick();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    reportPeriodShare(state, seconds);
    state.counters["values_moved"] = static_cast<double>(cells.size());
    p.releaseResources();
}
BENCHMARK(BM_PollTickEveryLaneLayersChanged)->Unit(benchmark::kMicrosecond);

}  // namespace
