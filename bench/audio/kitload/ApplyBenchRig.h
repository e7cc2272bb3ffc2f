#pragma once
// What a lane apply touches, made for a benchmark: the lanes' cells and a
// prepared install site, the real parameter table, and a callback lock that a
// stand-in audio thread takes for every 64-sample block at 48 kHz (1.33 ms).
// The road's hooks time each hold of that lock; longestMs is the longest.
#include "audio/params/ParamLayout.h"
#include "audio/render/RenderWorker.h"
#include "state/kitload/ZemLoads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace kv6::bench {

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
};

}  // namespace kv6::bench
