// How long the lane apply holds the callback lock, with a stand-in audio
// thread taking that lock for every 64-sample block at 48 kHz (1.33 ms). The
// decode and the detector configuration are made before the apply, as the
// kit-load pool makes them; the figure is the longest hold over all runs.
#include "audio/params/ParamLayout.h"
#include "audio/render/RenderWorker.h"
#include "audio/sources/AudioFileCache.h"
#include "format/Metadata.h"
#include "format/Writer.h"
#include "format/instruments/KitAssembly.h"
#include "state/kitload/ZemLoads.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

class QuietProcessor : public juce::AudioProcessor {
public:
    const juce::String getName() const override { return "bench"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
};

kv6::fmt::SampleAudio tone(std::uint64_t frames, std::uint32_t seed)
{
    kv6::fmt::SampleAudio a;
    a.bits = 16;
    a.channels = 1;
    a.rate = 48000;
    a.frames = frames;
    for (std::uint64_t i = 0; i < frames; ++i) {
        const double v = 0.5 * std::sin(0.05 * static_cast<double>(i * seed));
        const auto q = static_cast<std::int16_t>(std::lround(v * 32767));
        a.pcm.push_back(static_cast<std::uint8_t>(q & 0xFF));
        a.pcm.push_back(static_cast<std::uint8_t>((q >> 8) & 0xFF));
    }
    return a;
}

std::string writeKit(int n)
{
    const std::string path =
        (std::filesystem::temp_directory_path() / ("kv6-apply-bench-" + std::to_string(n) + ".zem")).string();
    kv6::fmt::Zem6Model m;
    m.mtad.instrument_name = "Bench";
    m.mtad.drum_type = "snare";
    kv6::fmt::LayerEntry d;
    d.id = 1;
    d.name = "Direct";
    m.mtad.layers.push_back(d);
    kv6::fmt::ArticulationEntry art;
    art.id = 1;
    art.name = "Center";
    m.mtad.articulations.push_back(art);
    m.mtad.dynamics = kv6::fmt::makeDynamics({0.2});
    std::vector<kv6::fmt::PayloadBlob> blobs;
    std::vector<kv6::fmt::SampleAudio> audio;
    audio.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        audio.push_back(tone(12000, static_cast<std::uint32_t>(i + 1)));
    std::vector<const kv6::fmt::SampleAudio*> ptrs;
    for (int i = 0; i < n; ++i) {
        kv6::fmt::SmplEntry row;
        row.uid = kv6::fmt::allocateUid(m.mtad);
        row.band = 1;
        row.articulation = 1;
        row.layer = 1;
        (void)kv6::fmt::stageSampleAudio(m.mtad, row, blobs, audio[static_cast<std::size_t>(i)], false, 0);
        m.samples.push_back(row);
        ptrs.push_back(&audio[static_cast<std::size_t>(i)]);
    }
    kv6::fmt::summarizeKit(m, ptrs);
    auto bytes = kv6::fmt::writeZem6ToBytes(m, blobs);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    return path;
}

void BM_ApplyCallbackLockHold(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juceInit;
    const std::string path = writeKit(static_cast<int>(state.range(0)));
    std::mutex engineMutex;
    auto worker = std::make_unique<kv6::render::RenderWorkerContext>();
    auto cells = std::make_unique<kv6::voices::LaneInstruments>();
    kv6::render::StreamPoolSettings settings;
    settings.poolSize = 1;
    kv6::render::resetWorkerContext(*worker, settings);
    cells->plan.prepared = 1;
    kv6::voices::InstallSite site{engineMutex, *worker, *cells, true};
    QuietProcessor processor;
    juce::AudioProcessorValueTreeState parameters{processor, nullptr, "kv6", kv6::params::makeParameterLayout()};

    std::mutex callbackLock;
    std::recursive_mutex preparationLock;
    Clock::time_point heldSince;
    double longestMs = 0.0;
    kv6::state::KitLoadHooks hooks;
    hooks.lockCallback = [&] {
        callbackLock.lock();
        heldSince = Clock::now();
    };
    hooks.unlockCallback = [&] {
        longestMs = std::max(longestMs, std::chrono::duration<double, std::milli>(Clock::now() - heldSince).count());
        callbackLock.unlock();
    };
    hooks.lockPreparation = [&] { preparationLock.lock(); };
    hooks.unlockPreparation = [&] { preparationLock.unlock(); };
    hooks.sessionRate = [] { return 48000.0; };
    hooks.parameters = &parameters;
    kv6::state::KitLoadRoad road(site, std::move(hooks));

    // The stand-in audio thread: one short block under the callback lock every 1.33 ms.
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> blocks{0};
    std::thread audio([&] {
        auto next = Clock::now();
        while (!stop.load()) {
            {
                const std::lock_guard<std::mutex> lock(callbackLock);
                blocks.fetch_add(1);
            }
            next += std::chrono::microseconds(1333);
            std::this_thread::sleep_until(next);
        }
    });

    for (auto _ : state) {
        state.PauseTiming();
        kv6::core::SourceBuild source = kv6::core::AudioFileCache::acquireSource(48000.0, path);
        kv6::state::ZemBuild build;
        build.instrument = std::move(source.instrument);
        build.kitInfo = std::move(source.kitInfo);
        build.detectorConfig = kv6::voices::buildDetectorConfig(*build.instrument, cells->detectors[1].key);
        build.articulation = 1;
        state.ResumeTiming();
        const kv6::state::ApplyOutcome o =
            road.applyZemBuild(1, path, kv6::state::ZemLoadOrigin::User, build, std::nullopt);
        if (!o.message.empty())
            state.SkipWithError(o.message.c_str());
        state.PauseTiming();
        for (auto& cell : cells->lanes)
            cell.retired.entries.clear();
        state.ResumeTiming();
    }
    stop.store(true);
    audio.join();
    state.counters["longestHoldMs"] = longestMs;
    state.counters["holdPerBlock"] = longestMs / (64.0 * 1000.0 / 48000.0);
    state.counters["audioBlocks"] = static_cast<double>(blocks.load());
    std::remove(path.c_str());
}

}  // namespace

// A fixed count: each run decodes a fresh kit outside the timed span.
BENCHMARK(BM_ApplyCallbackLockHold)->Arg(8)->Arg(200)->Iterations(40)->Unit(benchmark::kMillisecond);
