// Audio-thread cost of the processor shell: a block whose settings did not
// change (signature compare only), a block after a parameter change (signature,
// snapshot of 1,254 parameters and publication), and the pieces alone.
#include "processor/Kolvaren6AudioProcessor.h"
#include "audio/snapshot/SettingsSignature.h"
#include "support/ProcessorAccess.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace {

struct Fixture {
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<kv6::Kolvaren6AudioProcessor> processor = std::make_unique<kv6::Kolvaren6AudioProcessor>();
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;

    explicit Fixture(int block) : buffer(14, block)
    {
        processor->prepareToPlay(48000.0, block);
        buffer.clear();
    }
};

void BM_BlockUnchangedSettings(benchmark::State& state)
{
    Fixture f(static_cast<int>(state.range(0)));
    for (auto _ : state)
        f.processor->processBlock(f.buffer, f.midi);
}
BENCHMARK(BM_BlockUnchangedSettings)->Arg(32)->Arg(512)->Arg(4096);

// The settings signature's own cost in a block whose settings did not change:
// 22,292 words read and compared, nothing snapshot. budget_pct is its share of
// a 64-frame block at 48 kHz (1.333 ms).
void BM_SignatureUnchanged(benchmark::State& state)
{
    Fixture f(64);
    f.processor->processBlock(f.buffer, f.midi);  // the first block takes the snapshot
    kv6::EngineCore& engine = kv6::test::ProcessorAccess::engine(*f.processor);
    const auto snapshots = engine.settingsSignature.snapshots;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(kv6::render::snapshotIfChanged(engine.settingsSignature, engine.paramSnapshot, engine.renderEngine.snapshotExchange));
    const double each = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() /
                        static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
    if (engine.settingsSignature.snapshots != snapshots)
        state.SkipWithError("a snapshot was taken: the settings changed");
    state.counters["budget_pct"] = 100.0 * each / (1000.0 * 64 / 48000.0);
}
BENCHMARK(BM_SignatureUnchanged)->Unit(benchmark::kMicrosecond);

void BM_BlockAfterParameterChange(benchmark::State& state)
{
    Fixture f(static_cast<int>(state.range(0)));
    auto* level = kv6::test::ProcessorAccess::params(*f.processor).parameters.getParameter("kick.level");
    float v = 0.0f;
    for (auto _ : state) {
        v = v > 0.5f ? 0.1f : v + 0.01f;
        level->setValueNotifyingHost(v);  // as host automation reaches the value tree state
        f.processor->processBlock(f.buffer, f.midi);
    }
}
BENCHMARK(BM_BlockAfterParameterChange)->Arg(32)->Arg(512);

void BM_SnapshotParameters(benchmark::State& state)
{
    Fixture f(512);
    for (auto _ : state)
        kv6::render::snapshotParameters(kv6::test::ProcessorAccess::engine(*f.processor).paramSnapshot);
}
BENCHMARK(BM_SnapshotParameters);

void BM_ConstructProcessor(benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    for (auto _ : state) {
        auto p = std::make_unique<kv6::Kolvaren6AudioProcessor>();
        benchmark::DoNotOptimize(p.get());
    }
}
BENCHMARK(BM_ConstructProcessor)->Unit(benchmark::kMillisecond);

}  // namespace
