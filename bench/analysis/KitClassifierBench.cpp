#include "analysis/rsc/KitClassifier.h"

#include <benchmark/benchmark.h>

#include <string>
#include <thread>

namespace {

kv6::kitsense::ModelLoadOutcome acceptAnyModel(const std::vector<std::uint8_t>& bytes, kv6::kitsense::RawModelBank& bank)
{
    bank.data = bytes;
    return {true, 0, 0};
}

void loadModel(kv6::kitsense::KitClassifier& c, const std::string& key)
{
    c.startModelLoad({1, 2, 3}, key);
    while (c.loadState() == kv6::kitsense::KitClassifier::Loading)
        std::this_thread::yield();
}

}  // namespace

// What one kit routing switch costs the message thread: starting "kv6-t06"
// and stopping it again (create, join).
static void BM_RealtimeThreadStartStop(benchmark::State& state)
{
    kv6::kitsense::KitClassifier c(&acceptAnyModel);
    loadModel(c, "mem-1");
    c.activeCount.store(1);
    for (auto _ : state) {
        c.setRealtimeThreadRunning(true);
        c.setRealtimeThreadRunning(false);
    }
}
BENCHMARK(BM_RealtimeThreadStartStop)->UseRealTime();

// A model hand-over while "kv6-t06" runs: the pause hand-shake, the loader's
// start and its end, as the poll sees them over a few ticks.
static void BM_ModelLoadWithRealtimeThread(benchmark::State& state)
{
    kv6::kitsense::KitClassifier c(&acceptAnyModel);
    loadModel(c, "mem-0");
    c.activeCount.store(1);
    c.setRealtimeThreadRunning(true);
    std::uint64_t id = 1;
    for (auto _ : state)
        loadModel(c, "mem-" + std::to_string(id++));
    c.setRealtimeThreadRunning(false);
}
BENCHMARK(BM_ModelLoadWithRealtimeThread)->UseRealTime();
