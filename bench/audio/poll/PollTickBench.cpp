// One ordinary tick with six lanes and nothing changed, as a share of the
// 33 ms timer period ("period_share" in percent).
#include "audio/Kolvaren6AudioProcessor.h"
#include "support/ProcessorAccess.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using Access = kv6::test::ProcessorAccess;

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
    const double perTick = state.iterations() > 0 ? seconds / static_cast<double>(state.iterations()) : 0.0;
    state.counters["period_share"] = perTick / 0.033 * 100.0;
    p.releaseResources();
}
BENCHMARK(BM_PollOrdinaryTick)->Unit(benchmark::kMicrosecond);

}  // namespace
