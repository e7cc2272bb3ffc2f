// The fixed cost of one audio block in the hub: processBlock at 48 kHz with the
// six lanes prepared, nothing to play, a plug-in play head that runs, and
// the callback lock held as a host holds it. Reported as the fraction of the
// block's real-time budget ("budget" counter: 0.01 is 1 %).
#include "processor/Kolvaren6AudioProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

struct RunningHead : juce::AudioPlayHead {
    juce::AudioPlayHead::PositionInfo info;
    juce::Optional<juce::AudioPlayHead::PositionInfo> getPosition() const override { return info; }
};

void BM_ProcessBlock(benchmark::State& state)
{
    const int block = static_cast<int>(state.range(0));
    const bool standalone = state.range(1) != 0;
    constexpr double rate = 48000.0;
    juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioProcessor::setTypeOfNextNewPlugin(standalone ? juce::AudioProcessor::wrapperType_Standalone
                                                            : juce::AudioProcessor::wrapperType_VST3);
    auto p = std::make_unique<kv6::Kolvaren6AudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    p->setRateAndBufferSizeDetails(rate, block);
    p->prepareToPlay(rate, block);
    RunningHead head;
    head.info.setIsPlaying(true);
    head.info.setBpm(120.0);
    head.info.setTimeSignature(juce::AudioPlayHead::TimeSignature{4, 4});
    p->setPlayHead(&head);

    juce::AudioBuffer<float> buffer(14, block);
    juce::MidiBuffer midi;
    std::int64_t time = 0;
    double busy = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        head.info.setTimeInSamples(time);
        head.info.setPpqPosition(static_cast<double>(time) * 120.0 / (60.0 * rate));
        buffer.clear();
        const juce::ScopedLock lock(p->getCallbackLock());
        p->processBlock(buffer, midi);
        busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        time += block;
    }
    p->setPlayHead(nullptr);
    // Time spent in percent of the audio's real time (block / rate per block).
    const double audio = static_cast<double>(state.iterations()) * block / rate;
    state.counters["budget_pct"] = audio > 0.0 ? 100.0 * busy / audio : 0.0;
}
BENCHMARK(BM_ProcessBlock)
    ->ArgNames({"block", "standalone"})
    ->Args({64, 0})->Args({256, 0})->Args({1024, 0})
    ->Args({64, 1})->Args({256, 1})->Args({1024, 1});

}  // namespace
