// The parameter sync as the poll runs it each 33 ms tick: a pass that finds
// nothing changed (1,254 values compared), and a pass after every lane's layer
// parameters moved (six layer records, their gains). period_pct is the share of
// the poll's 33 ms period.
#include "processor/Kolvaren6AudioProcessor.h"
#include "audio/params/ParamSlots.h"
#include "support/ProcessorAccess.h"
#include "../LayerCells.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

namespace {

using Access = kv6::test::ProcessorAccess;

struct Fixture {
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<kv6::Kolvaren6AudioProcessor> processor = std::make_unique<kv6::Kolvaren6AudioProcessor>();
    kv6::prepare::Preparation& prep = Access::preparation(*processor);

    Fixture()
    {
        processor->prepareToPlay(48000.0, 512);
        prep.syncLaneArticulation(true);
    }
};

void reportPeriodShare(benchmark::State& state, std::chrono::steady_clock::time_point t0)
{
    const double each = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() /
                        static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["period_pct"] = 100.0 * each / 33000.0;
}

void BM_SyncUnchanged(benchmark::State& state)
{
    Fixture f;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
        f.prep.syncLaneArticulation(false);
    reportPeriodShare(state, t0);
}
BENCHMARK(BM_SyncUnchanged)->Unit(benchmark::kMicrosecond);

void BM_SyncEveryLaneLayersChanged(benchmark::State& state)
{
    Fixture f;
    // The 30 layer values of every lane, moved on each pass.
    const std::vector<std::atomic<float>*> cells = kv6::bench::layerCells(*f.processor);
    float step = 0.0f;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        kv6::bench::moveCells(cells, step);
        f.prep.syncLaneArticulation(false);
    }
    reportPeriodShare(state, t0);
    state.counters["values_moved"] = static_cast<double>(cells.size());
}
BENCHMARK(BM_SyncEveryLaneLayersChanged)->Unit(benchmark::kMicrosecond);

}  // namespace

