// A Kit-mode block against a Drum-mode block, as a host sees them: processBlock
// at 48 kHz with a kit in each of the six lanes and a playing transport, fed a
// kit track of six lanes' hits (two a second each, staggered). In Kit mode the
// six lanes take their stems from the fake model worker (a test double: its
// stems are the per-lane tracks the kit track was mixed from, delayed by the
// model latency; no model is run), in Drum mode the input lane takes the input.
// Both processors are warmed up past the model's warm-up and timed block for
// block in the same run.
//
//   build/bench/audio/block/kv6_audio_kit_mode_bench
//
// BM_KitVsDrumBlock/<frames>: kit_us and drum_us (mean per block), ratio
// (kit / drum), kit_p99_us and drum_p99_us. The worker keeps up, so no block
// waits. BM_KitModeWaitBound/<frames>: the worker falls behind on every 20th
// block and the transport jumps every 200 blocks (which opens the wait): the
// longest real-time wait of a block (longest_wait_us) against its bound
// min(half the block, 5 ms) (bound_us, over_bound = longest / bound), the waits
// made, those the scheduler woke past their budget (over_budget_waits: the
// wait never plans past its budget, but this thread runs without real-time
// priority), the mean block time with the waits in it (block_us) and load1,
// the one-minute load average.
#include "FullBlockRig.h"
#include "support/FakeModelWorker.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr double kPitches[6] = {55.0, 180.0, 900.0, 110.0, 700.0, 500.0};

// One processor in Drum or Kit mode with the six kits and the kit track.
struct ModeRig {
    kv6::bench::PlayingHead head;
    std::unique_ptr<kv6::Kolvaren6AudioProcessor> processor;
    kv6::test::FakeModelWorker* worker = nullptr;
    std::array<std::vector<float>, 6> tracks;
    std::vector<float> kit;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    std::int64_t position = 0;
    int block;

    ModeRig(int frames, bool kitMode) : block(frames)
    {
        using Access = kv6::test::ProcessorAccess;
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_VST3);
        processor = std::make_unique<kv6::Kolvaren6AudioProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        kv6::Kolvaren6AudioProcessor& p = *processor;
        p.stopTimer();
        if (auto* mode = Access::params(p).parameters.getParameter("input.mode"))
            mode->setValueNotifyingHost(mode->convertTo0to1(kitMode ? 2.0f : 1.0f));
        if (kitMode) {
            auto fake = std::make_unique<kv6::test::FakeModelWorker>(kRate, frames);
            fake->loopSources = true;
            fake->start();
            worker = fake.get();
            Access::preparation(p).rtWorker = std::move(fake);
        }
        p.setRateAndBufferSizeDetails(kRate, frames);
        p.prepareToPlay(kRate, frames);
        kv6::EngineCore& engine = Access::engine(p);
        // Four seconds of each lane's hits: two a second, the lanes 80 ms apart.
        const std::size_t period = static_cast<std::size_t>(4.0 * kRate);
        kit.assign(period, 0.0f);
        for (int k = 0; k < 6; ++k) {
            const std::string path = kv6::bench::writeDrumKit("kv6-kitmode-" + std::to_string(k), static_cast<std::uint32_t>(kRate),
                                                              kPitches[k], static_cast<std::uint32_t>(k + 1));
            kv6::core::SourceBuild source = kv6::core::AudioFileCache::acquireSource(kRate, path);
            if (source.instrument == nullptr)
                throw std::runtime_error("the generated kit did not build: " + source.error);
            std::unique_ptr<kv6::detect::Al6> a, b;
            kv6::voices::installLaneInstrument(*engine.kitSite, k, source.instrument, a, b);
            const kv6::fmt::SampleAudio s = kv6::bench::drumSample(static_cast<std::uint32_t>(kRate), 0.2, kPitches[k], 100u + k);
            std::vector<float>& track = tracks[static_cast<std::size_t>(k)];
            track.assign(period, 0.0f);
            for (std::size_t hit = static_cast<std::size_t>(k) * 3840; hit < period; hit += 24000)
                for (std::size_t i = 0; i < s.frames && hit + i < period; ++i) {
                    const auto q = static_cast<std::int16_t>(s.pcm[2 * i] | (s.pcm[2 * i + 1] << 8));
                    track[hit + i] += static_cast<float>(q) / 32768.0f;
                }
            for (std::size_t i = 0; i < period; ++i)
                kit[i] += track[i];
        }
        {
            const juce::ScopedLock lock(p.getCallbackLock());
            Access::preparation(p).bindLaneKits();
        }
        if (worker != nullptr) {
            worker->delay = Access::preparation(p).kitModelLatency;
            for (int k = 0; k < 6; ++k)
                worker->sources[static_cast<std::size_t>(k)] = &tracks[static_cast<std::size_t>(k)];
        }
        p.setPlayHead(&head);
        buffer.setSize(std::max(2, std::max(p.getTotalNumInputChannels(), p.getTotalNumOutputChannels())), frames);
        midi.ensureSize(4096);
    }
    ~ModeRig()
    {
        if (worker != nullptr)
            worker->state.store(Rsc6::Idle);
    }

    // One block as a host calls it; the worker sees its restarts between blocks.
    void processOne()
    {
        if (worker != nullptr) {
            worker->serviceRestart();
            worker->feedTime = position;
        }
        head.position = position;
        buffer.clear();
        const auto period = static_cast<std::int64_t>(kit.size());
        for (int i = 0; i < block; ++i) {
            const float x = kit[static_cast<std::size_t>((position + i) % period)];
            buffer.setSample(0, i, x);
            buffer.setSample(1, i, x);
        }
        const juce::ScopedLock lock(processor->getCallbackLock());
        processor->processBlock(buffer, midi);
        midi.clear();
        position += block;
    }
    const kv6::render::FullKitRoom& room() { return kv6::test::ProcessorAccess::blockState(*processor).fullKit; }
};

double loadAverage()
{
    std::ifstream in("/proc/loadavg");
    double one = -1.0;
    in >> one;
    return one;
}

double percentile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

double mean(const std::vector<double>& v)
{
    double s = 0.0;
    for (const double x : v)
        s += x;
    return v.empty() ? 0.0 : s / static_cast<double>(v.size());
}

template <class F>
double timedUs(F&& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

void BM_KitVsDrumBlock(benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const int frames = static_cast<int>(state.range(0));
    ModeRig kit(frames, true);
    ModeRig drum(frames, false);
    const int warm = static_cast<int>(3.0 * kRate / frames);  // past the warm-up and the fade in
    for (int i = 0; i < warm; ++i) {
        kit.processOne();
        drum.processOne();
    }
    if (kit.room().transition.state != kv6::render::kitstate::active || kit.room().transition.modelLive == 0) {
        state.SkipWithError("Kit mode did not reach its live state");
        return;
    }
    std::vector<double> kitUs, drumUs;
    kitUs.reserve(1 << 20);
    drumUs.reserve(1 << 20);
    for (auto _ : state) {
        kitUs.push_back(timedUs([&] { kit.processOne(); }));
        drumUs.push_back(timedUs([&] { drum.processOne(); }));
    }
    state.counters["kit_us"] = mean(kitUs);
    state.counters["drum_us"] = mean(drumUs);
    state.counters["ratio"] = mean(drumUs) > 0.0 ? mean(kitUs) / mean(drumUs) : 0.0;
    state.counters["kit_p99_us"] = percentile(kitUs, 0.99);
    state.counters["drum_p99_us"] = percentile(drumUs, 0.99);
    state.counters["kit_waits"] = static_cast<double>(kit.room().exchange.stats.waitsSatisfied.load()
                                                      + kit.room().exchange.stats.waitsTimedOut.load());
    state.counters["load1"] = loadAverage();
}
BENCHMARK(BM_KitVsDrumBlock)->Arg(64)->Arg(512)->Iterations(3000)->Unit(benchmark::kMicrosecond);

void BM_KitModeWaitBound(benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const int frames = static_cast<int>(state.range(0));
    ModeRig kit(frames, true);
    const int warm = static_cast<int>(3.0 * kRate / frames);
    for (int i = 0; i < warm; ++i)
        kit.processOne();
    kit.worker->stallEvery = 20;
    std::vector<double> us;
    us.reserve(1 << 20);
    std::int64_t blocks = 0;
    for (auto _ : state) {
        if (++blocks % 200 == 0)
            kit.position += 4800;  // a transport jump opens the wait again
        us.push_back(timedUs([&] { kit.processOne(); }));
    }
    const auto& stats = kit.room().exchange.stats;
    const double bound = std::min(static_cast<double>(frames) * 5.0e5 / kRate, 5000.0);
    const double longest = static_cast<double>(stats.longestWaitNanos.load()) / 1000.0;
    state.counters["longest_wait_us"] = longest;
    state.counters["bound_us"] = bound;
    state.counters["over_bound"] = longest / bound;
    state.counters["waits"] = static_cast<double>(stats.waitsSatisfied.load() + stats.waitsTimedOut.load());
    state.counters["block_us"] = mean(us);
    state.counters["over_budget_waits"] = static_cast<double>(stats.waitsOverBudget.load());
    state.counters["load1"] = loadAverage();
}
BENCHMARK(BM_KitModeWaitBound)->Arg(64)->Arg(512)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
