#pragma once
// What a lane apply touches, made for a benchmark: the lanes' cells and a
// prepared install site, the real parameter table, and a callback lock that a
// stand-in audio thread takes for every 64-sample block at 48 kHz (1.33 ms).
// The road's hooks time each hold of that lock; longestMs is the longest.
#include "support/StubProcessor.h"
#include "audio/params/ParamLayout.h"
#include "audio/stream/RenderWorker.h"
#include "audio/sources/AudioFileCache.h"
#include "audio/voices/LaneInstruments.h"
#include "state/kitload/ZemLoads.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace kv6::bench {

using QuietProcessor = test::StubProcessor<>;

struct ApplyBenchRig {
    using Clock = std::chrono::steady_clock;
    static constexpr double kBlockMs = 64.0 * 1000.0 / 48000.0;

    std::mutex engineMutex;
    std::unique_ptr<render::RenderWorkerContext> worker = std::make_unique<render::RenderWorkerContext>();
    std::unique_ptr<voices::LaneInstruments> cells = std::make_unique<voices::LaneInstruments>();
    voices::InstallSite site{engineMutex, *worker, *cells, true};
    QuietProcessor processor;
    juce::AudioProcessorValueTreeState parameters{processor, nullptr, "kv6", params::makeParameterLayout()};

    std::mutex callbackLock;
    std::recursive_mutex preparationLock;
    Clock::time_point heldSince;
    double longestMs = 0.0;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> blocks{0};
    std::thread audio;

    ApplyBenchRig()
    {
        render::StreamPoolSettings settings;
        settings.poolSize = 1;
        render::resetWorkerContext(*worker, settings);
        cells->plan.prepared = 1;
    }
    ~ApplyBenchRig()
    {
        stop.store(true);
        if (audio.joinable())
            audio.join();
    }
    ApplyBenchRig(const ApplyBenchRig&) = delete;
    ApplyBenchRig& operator=(const ApplyBenchRig&) = delete;

    // The locks (the callback lock's holds timed), 48 kHz and the parameters.
    state::KitLoadHooks hooks()
    {
        state::KitLoadHooks h;
        h.lockCallback = [this] {
            callbackLock.lock();
            heldSince = Clock::now();
        };
        h.unlockCallback = [this] {
            longestMs = std::max(longestMs, std::chrono::duration<double, std::milli>(Clock::now() - heldSince).count());
            callbackLock.unlock();
        };
        h.lockPreparation = [this] { preparationLock.lock(); };
        h.unlockPreparation = [this] { preparationLock.unlock(); };
        h.sessionRate = [] { return 48000.0; };
        h.parameters = &parameters;
        return h;
    }

    // The stand-in audio thread: one short block under the callback lock every 1.33 ms.
    void startAudio()
    {
        audio = std::thread([this] {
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
    }
    void stopAudio()
    {
        stop.store(true);
        if (audio.joinable())
            audio.join();
    }

    // Retired lane instruments go between runs, outside the timed span.
    void dropRetired()
    {
        for (auto& cell : cells->lanes)
            cell.retired.entries.clear();
    }

    // The kit at `path` decoded at 48 kHz with lane 1's detector configuration,
    // as the pool job hands it to the apply.
    state::ZemBuild decodedBuild(const std::string& path)
    {
        core::SourceBuild source = core::AudioFileCache::acquireSource(48000.0, path);
        state::ZemBuild build;
        build.instrument = std::move(source.instrument);
        build.kitInfo = std::move(source.kitInfo);
        if (build.instrument != nullptr)
            build.detectorConfig = voices::buildDetectorConfig(*build.instrument, cells->detectors[1].key);
        return build;
    }

    // Times one apply into lane 1 (entered paused, left running), dropping what
    // it retired outside the timed span.
    void timedApply(benchmark::State& state, state::KitLoadRoad& road, const std::string& path,
                    state::ZemLoadOrigin origin, state::ZemBuild& build)
    {
        state.ResumeTiming();
        const state::ApplyOutcome o = road.applyZemBuild(1, path, origin, build, std::nullopt);
        if (!o.message.empty())
            state.SkipWithError(o.message.c_str());
        state.PauseTiming();
        dropRetired();
        state.ResumeTiming();
    }

    // Stops the audio thread and reports the longest hold, also per block.
    void reportHolds(benchmark::State& state)
    {
        stopAudio();
        state.counters["longestHoldMs"] = longestMs;
        state.counters["holdPerBlock"] = longestMs / kBlockMs;
    }
};

}  // namespace kv6::bench
