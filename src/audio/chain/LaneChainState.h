#pragma once
// The records the lane chain keeps inside a lane engine: its delay pairs, gain
// ramps, dormancy, meters, synth trigger filter and stealth crossfade. Plain
// data with fixed capacities; only prepareLaneChain allocates.
// Included by audio/engine/LaneEngine.h after DelayRing; include that header.
#include "analysis/dsp/LaneFilterChain.h"
#include "audio/hits/HitRecord.h"
#include "audio/chain/GainRamp.h"
#include "audio/chain/PeakStrip.h"
#include "audio/snapshot/LaneSettings.h"
#include "audio/voices/LayerEngine.h"

#include <type_traits>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace kv6::render {

// A synth trigger sent ahead of its hit by the live stage or map playback.
struct SynthPretrigger {
    std::int32_t offset = 0;
    float velocity = 0.0f;
    std::uint8_t kind = 0;
    std::int64_t identity = 0;
    std::int64_t key = 0;
    std::int64_t coverPosition = -1;   // what the map's cover test reads: position
    std::int64_t coverReference = -1;  // and reference
    std::uint8_t source = 0;           // the event's flag byte, 2 for transport markers
};
inline constexpr int kSynthPretriggers = 64;

// Remembers triggers already sent to the synth ahead of their hits.
struct SynthTriggerFilter {
    struct Entry {
        std::uint8_t kind = 0;
        std::int64_t identity = 0;
    };
    static constexpr int kCapacity = 64;
    std::array<Entry, kCapacity> entries{};
    std::int32_t count = 0;
    std::uint64_t pretriggersQueued = 0;
    std::uint64_t hitsMatched = 0;
    std::uint64_t hitsQueued = 0;
    std::uint64_t entriesDropped = 0;
};

// Crossfade between the original and the replacement around each hit.
struct StealthCrossfade {
    std::uint8_t on = 0;
    float threshold = 0.030517f;
    std::int32_t fadeLength = 1500;  // N
    std::int32_t quietLength = 1500;  // M
    std::uint8_t state = 0;  // 0 original, 1 fading in, 2 replacement, 3 fading back
    float originalGain = 1.0f;
    float replacementGain = 0.0f;
    std::int32_t step = 0;
    std::int32_t quietCount = 0;
    std::int64_t position = 0;  // the lane's sample counter
    std::array<std::int64_t, 8> starts{};
    std::array<std::uint8_t, 8> tags{};
    std::int32_t head = 0;
    std::int32_t count = 0;
};

// The lane strip: gate, pre equaliser, pre shaper, post equaliser and post
// shaper with their settings. Copied whole into the dormancy snapshots.
using LaneStrip = kv6::dsp::LaneFilterChain;
static_assert(std::is_trivially_copyable_v<LaneStrip>, "snapshots copy and compare the strip as bytes");

// The processing state of the plain path: two equal snapshots in a row at the
// same block length let a silent lane go dormant.
struct LaneSnapshot {
    LaneStrip strip{};  // its settings bytes zeroed: they are kept field by field below
    kv6::dsp::LaneFilterSettings stripSettings{};
    std::array<GainRamp, 2> outputRamps{};
    float chainPeak = 0.0f;
};

// Which hits a stack layer engine takes besides its own queue: a velocity
// window (0..127), an articulation mask and the layer mode.
struct StackLayerSelect {
    std::uint8_t velocityLow = 0;
    std::uint8_t velocityHigh = 127;
    std::uint8_t articulationMask = 0;
    std::uint8_t layerMode = 0;
};

// A hit of a queued articulation, kept for later playback instead of starting
// voices now.
struct QueuedVoiceStart {
    std::int64_t startHostPosition = 0;  // scheduled - hit + host position
    std::int64_t zeroA = 0;
    std::int64_t zeroB = 0;
    std::int64_t hostPosition = 0;
    std::uint64_t instrumentIdentity = 0;
    float levelClamped = 0.0f;
    std::uint8_t sourceKind = 0;
    std::uint8_t zeroByte = 0;
    std::uint16_t zeroWord = 0;
    float level = 0.0f;
    std::int32_t zeroInt = 0;
    float articulationLevel = -1.0f;
    float velocityLevel = -1.0f;
    std::int64_t onsetHostPosition = -1;
    std::int64_t zeroC = 0;
    std::int64_t mapFrame = -1;
    float secondArticulationLevel = -1.0f;
};
inline constexpr int kQueuedStarts = 1024;
inline constexpr int kStackTriggers = 128;

struct LaneDormancy {
    std::int64_t silentRun = 0;
    std::int64_t silenceLimit = 0;
    std::uint8_t steady = 0;
    std::uint8_t snapshotValid = 0;
    std::int32_t lastFrames = 0;
    std::uint64_t dormantBlocks = 0;
    LaneSnapshot* snapshots = nullptr;  // two, may be absent
    std::int32_t snapshotIndex = 0;
};

struct LaneMeters {
    float blend = 0.0f;
    float inputPeak = 0.0f, alignedPeak = 0.0f, voicePeak = 0.0f, processedPeak = 0.0f, outputPeak = 0.0f;
    std::array<float, 2> unityPair{1.0f, 1.0f};
    float unity = 1.0f;
    std::uint8_t instrumentActive = 0;
    std::uint8_t gateOn = 0;
    std::uint8_t synthSolo = 0;
    std::uint8_t auditionOriginal = 0;
};

struct LaneLevelReport {
    float signalPeak = 0.0f;
    float chainPeak = 0.0f;
    float reverbActivity = 0.0f;
};

// Everything the lane chain owns in a lane engine. The six-lane pass sets
// `blockHits`/`blockHitCount` and the pending pre-triggers before each call.
struct LaneChainState {
    // Lane flags (the lane preparation sets them).
    std::uint8_t clearOnUnload = 1;
    std::uint8_t meteringOn = 0;
    std::uint8_t inputActive = 1;
    std::uint8_t dormancyEnabled = 1;
    std::uint8_t useAltInput = 0;
    std::uint8_t auditionOriginal = 0;
    std::int32_t synthDelay = 0;
    float synthMix = 0.5f;  // share of the synth against the samples
    const float* altLeft = nullptr;
    const float* altRight = nullptr;

    // Delay pairs: look-ahead, dry and history.
    std::array<DelayRing, 2> lookAhead{};
    std::array<DelayRing, 2> dry{};
    std::array<DelayRing, 2> history{};

    // Ramps.
    GainRamp sampleGain{};
    GainRamp audition{0.0f, 0.0f};  // 1 plays the delayed original
    std::array<GainRamp, 2> outputRamps{};
    std::array<GainRamp, kLaneLayers> layerGains{};

    LaneDormancy dormancy{};
    std::array<LaneSnapshot, 2> snapshotStore{};
    LaneMeters meters{};
    std::atomic<float> meterLevel{0.0f};  // meters.outputPeak for the mixer (relaxed)
    LaneLevelReport level{};
    float chainPeak = 0.0f;

    SynthTriggerFilter synthFilter{};
    std::array<SynthPretrigger, kSynthPretriggers> pretriggers{};
    std::int32_t pretriggerCount = 0;
    std::int64_t pretriggerOverflow = 0;  // pre-triggers that found the list full

    StealthCrossfade stealth{};

    // What the first half of the instrument path leaves for the second.
    struct PendingTail {
        const float* sourceLeft = nullptr;  // the look-ahead's source pair
        const float* sourceRight = nullptr;
        float* outLeft = nullptr;
        float* outRight = nullptr;
        std::int32_t n = 0;
        std::int32_t frames = 0;
        // 1: startLaneChain left a tail to finish; 2: finishLaneVoice ran, finishLaneOutput is due.
        std::uint8_t due = 0;
    };
    PendingTail tail{};

    kv6::detect::HitEntry* blockHits = nullptr;  // the chain writes each hit's voice layer
    std::int32_t blockHitCount = 0;
    std::array<kv6::detect::HitEntry, 64> filtered{};
    std::int32_t filteredCount = 0;

    // Block buffers (largest block): aligned, voice, layer, processing, original, saved.
    std::array<std::vector<float>, 13> buffers{};  // ... and the post shaper's gain
    std::int32_t maxBlock = 0;

    std::uint64_t chokesIssued = 0;

    // Voice layers, chokes, queued starts and stack layers (the lane
    // preparation and settings set these).
    std::uint8_t voiceLayersOn = 0;
    float chokeSeconds = 0.0f;  // 0: no chokes
    std::uint8_t stackOn = 0;
    std::uint8_t queueAllHits = 0;
    std::uint8_t queuedArticulations = 0;
    std::array<StackLayerSelect, kLaneLayers> stackSelect{};

    // The primary engine's start ring of queued hits: written at the count
    // modulo 1024, oldest overwritten; readers keep their own count.
    std::array<QueuedVoiceStart, kQueuedStarts> queuedStarts{};
    std::uint64_t queuedStartCount = 0;

    // The block's hits as the voices read them: the primary engine's list and
    // one stack layer's triggers at a time.
    std::array<VoiceHit, 64> primaryHits{};
    std::int32_t primaryHitCount = 0;
    std::array<VoiceHit, kStackTriggers> layerTriggers{};
    std::int32_t layerTriggerCount = 0;
    std::uint64_t stackTriggersDropped = 0;

    // The lane strip the chain runs (its own, not the live input chain), and
    // the effects it was last configured from.
    LaneStrip strip{};
    EffectsMemo stripMemo{};

    // Mixer view feeds (made by prepareLaneChain, kept across preparations so the
    // mixer's read cursors stay valid): the scope of the plain and dormant paths,
    // the instrument path's stage peaks (taps: 0 after the reverb, 1 after the post
    // shaper, 2 the reverb's dry pair, 3 before the post shaper, 4 and 5 the post
    // shaper's gain above and below 1), the scope sink after the post-EQ and the
    // input chain's scope, which the render engine attaches to the lane's chain.
    std::unique_ptr<ScopeFeed> scope;
    std::unique_ptr<StagePeakStrip> stagePeaks;
    std::unique_ptr<ScopeSink> scopeSink;
    std::unique_ptr<kv6::dsp::ChainScope> inputScope;
};

}  // namespace kv6::render
