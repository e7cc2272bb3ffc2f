// The sub-block pre-render an offline Kit-mode render starts with: at 44.1 kHz
// with 512-frame host blocks, a model latency of 1,024 frames and the
// transition's warm-up (35,840) and settle (3,528) times, 79 silent sub-blocks
// of 512 frames run through the block render on the full-kit path. Reported
// against the real time of the audio primed (79 x 512 / 44,100 s):
// realtime_share_pct 1.0 is 1 % of it.
//
//   build/bench/audio/block/kv6_audio_pre_render_bench
//
// The worker is the tests' fake model worker (a test double: its "stems" are
// silence delayed by its latency, produced as soon as a block is fed), so the
// figure is the cost of the render around the model, not of a model's
// inference. No kit is loaded.
#include "processor/Kolvaren6AudioProcessor.h"
#include "processor/block/PreRender.h"
#include "audio/fullkit/FullKitTransition.h"
#include "audio/fullkit/FullKitTestSupport.h"
#include "support/FakeModelWorker.h"
#include "support/ProcessorAccess.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

using Access = kv6::test::ProcessorAccess;

void BM_PreRender(benchmark::State& state)
{
    constexpr double rate = 44100.0;
    constexpr int block = 512;
    juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_VST3);
    auto p = std::make_unique<kv6::Kolvaren6AudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    if (auto* mode = Access::params(*p).parameters.getParameter("input.mode"); mode != nullptr)
        mode->setValueNotifyingHost(mode->convertTo0to1(2.0f));  // "Kit"
    p->setRateAndBufferSizeDetails(rate, block);
    p->prepareToPlay(rate, block);

    kv6::block::BlockEngine& e = Access::blocks(*p);
    kv6::render::FullKitRoom& room = e.state.fullKit;
    kv6::test::FakeModelWorker worker(rate, block);
    worker.delay = 1024;
    worker.active.store(true);
    worker.start();
    // The worker's thread, as the test plays it: a wait services a restart request.
    kv6::test::SteppedModelClock clock;
    clock.onSleep = [&] { worker.serviceRestart(); };
    room.clock = clock.clock();
    room.worker = &worker;
    room.pathActive.store(1);
    kv6::render::setFullKitTimings(room.transition, rate);
    room.timing.latency = 1024;

    // One host block of an offline render: the host's non-realtime answer
    // reaches the block state (and the block itself pre-renders once).
    p->setNonRealtime(true);
    juce::AudioBuffer<float> host(2, block);
    juce::MidiBuffer midi;
    {
        host.clear();
        const juce::ScopedLock lock(p->getCallbackLock());
        p->processBlock(host, midi);
    }
    const std::int64_t feedsBefore = worker.feeds;

    const kv6::render::SubBlockPlan plan =
        kv6::render::planSubBlocks(room.timing.latency, room.transition.warmLen, room.transition.settleLen,
                                   e.state.preRender.buffer.getNumSamples(), block);
    double busy = 0.0;
    for (auto _ : state) {
        // Each pre-render starts from the machine at rest, as at a render's start.
        room.transition.state = kv6::render::kitstate::off;
        worker.serviceRestart();
        const juce::ScopedLock lock(p->getCallbackLock());
        const auto start = std::chrono::steady_clock::now();
        kv6::render::preRenderSubBlocks(e, block, false, 0, nullptr);
        busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    room.worker = nullptr;
    room.pathActive.store(0);
    const double audio = static_cast<double>(state.iterations()) * static_cast<double>(plan.count * plan.length) / rate;
    state.counters["sub_blocks"] = static_cast<double>(plan.count);
    state.counters["realtime_share_pct"] = audio > 0.0 ? 100.0 * busy / audio : 0.0;
    state.counters["model_feeds_per_pre_render"] =
        state.iterations() > 0 ? static_cast<double>(worker.feeds - feedsBefore) / static_cast<double>(state.iterations()) : 0.0;
    state.counters["ms_per_pre_render"] = state.iterations() > 0 ? 1000.0 * busy / static_cast<double>(state.iterations()) : 0.0;
}
BENCHMARK(BM_PreRender)->Unit(benchmark::kMillisecond);

}  // namespace
