#pragma once
// The processor's host parameters and what it derives from them off the audio
// thread: the value tree, the parameter mirror, the lanes' trigger settings
// and the raw value pointers the audio thread reads.
//
// Threads: message thread (construction, preparation, the poll). The audio
// thread only loads through the raw value pointers (atomic floats) and reads
// what syncLaneParameters publishes through the snapshot's exchanges.
#include "audio/params/ParamSlots.h"
#include "audio/snapshot/LaneSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace kv6 {

struct EngineCore;
namespace map {
class MapSession;
}

class ProcessorParameters {
public:
    // Builds the value tree on the processor. Message thread; allocates.
    ProcessorParameters(juce::AudioProcessor& processor, EngineCore& engine, map::MapSession& trackMap);
    // Message thread.
    ~ProcessorParameters();
    ProcessorParameters(const ProcessorParameters&) = delete;
    ProcessorParameters& operator=(const ProcessorParameters&) = delete;

    struct ParamMirrors {
        params::ParamSlotCache slots{};
        std::vector<float> values;
        std::vector<const std::atomic<float>*> valuePointers;
        std::vector<std::uint8_t> changeClass;
        std::vector<std::uint8_t> laneOf;
    };

    struct LastTrigger {
        render::TriggerSettings settings{};
        std::uint8_t valid = 0;
    };

    // Fills a lane's trigger front group from its parameters and the map
    // session's rate; it is also the lane's detection settings record the map
    // session stores. Message thread; no lock; allocates (the first call's
    // pointer cache, the hat and tom lanes' trigger look-ups).
    void collectLaneSettings(render::TriggerFrontEnd& out, int lane);
    // Publishes the hat and tom lanes' trigger settings when they changed,
    // then, once the map session is prepared, hands the lane's front group to
    // its pending-rebuild check. Message thread; wait-free publication; the
    // check locks and allocates as the session's rebuild does.
    void syncLaneParameters(int lane);
    // The lane's trigger settings from the parameters, normalised (position
    // mode 0 on other lanes). Message thread; no lock.
    render::TriggerSettings buildTriggerSettings(int lane);

    // Sizes and refills the parameter mirror; filterLane becomes -1. Message
    // thread (or a sync on a save's thread, under its mutex); allocates.
    void resetParameterMirrors();

    // The slot cache and raw value pointers of the render side. Message thread; no lock.
    void cacheParameterPointers(params::ParamSlotCache& cache) const;
    void fillRawValues(params::RawValues& raw) const;

    // Held while the tree is built, off the message thread only: the value tree starts its
    // flush timer before it adds its parameters, and a VST3 host on Linux constructs the
    // plug-in on its own thread while JUCE's message thread runs that timer.
    std::unique_ptr<juce::MessageManagerLock> treeBuildLock;
    juce::AudioProcessorValueTreeState parameters;
    ParamMirrors paramMirrors{};
    // The lane whose filter settings the poll watches; -1 (after every mirror
    // reset) makes the next poll take a fresh baseline. Message thread.
    std::int32_t filterLane = -1;
    std::array<LastTrigger, 6> lastTriggerSettings{};
    // The values the lane settings and the trigger settings read on every poll, found
    // once by id (the parameters never change after construction).
    struct CollectCache {
        std::array<std::array<const std::atomic<float>*, 11>, 6> lanes{};
        const std::atomic<float>* handTiming = nullptr;
        // hat.art.auto, hat.split1, hat.split2, toms.art.auto, toms.split1..3
        std::array<const std::atomic<float>*, 7> trigger{};
        std::uint8_t built = 0;
    } collectCache;

    // Raw values the audio thread reads directly.
    const std::atomic<float>* inputModeValue = nullptr;
    const std::atomic<float>* pluginOnValue = nullptr;
    const std::atomic<float>* xfadeValue = nullptr;

    // Seeded from the app-wide settings at construction.
    float autoHiHatThreshold = 0.15f;
    float autoHiHatChoke = 0.1f;

    // The map session's pending-rebuild check of the lane's front group as the
    // parameters give it now, aimed as rebuildAim says. Message thread; locks
    // and allocates as the session's rebuild does.
    void checkPendingRebuild(int lane);
    // Where the map session's pending-rebuild check aims its windows: the last
    // block position (at least 0) and the host loop range. Installed by the
    // processor; without it the check aims at 0 with no loop. Message thread.
    struct RebuildAim {
        std::int64_t position = 0;
        std::int64_t loopStart = 0;
        std::int64_t loopEnd = 0;
    };
    std::function<RebuildAim()> rebuildAim;

    // The hat and tom articulation inputs are live once the processor is prepared.
    std::uint8_t hatEnable = 0;
    std::uint8_t tomEnable = 0;
    std::array<float, 3> tomSplitMirror{115.0f, 155.0f, 210.0f};

private:
    // Notes every parameter write in the snapshot's change count. JUCE calls
    // the processor's listeners after every parameter's own, so the value
    // tree's raw value is stored by then. Called on the writing thread (the
    // audio thread included); wait-free.
    struct ChangeNote final : juce::AudioProcessorListener {
        EngineCore* engine = nullptr;
        // The row of each processor parameter index (-1: none); filled before
        // the listener is added and never changed after.
        std::vector<int> rowOfIndex;
        void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override;
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    };

    // Fills collectCache; the constructor, before any other thread sees the parameters.
    void buildCollectCache();

    juce::AudioProcessor& owner;
    EngineCore& engine;
    map::MapSession& trackMap;
    ChangeNote changeNote;
};

}  // namespace kv6
