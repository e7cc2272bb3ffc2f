#pragma once
// The render engine: the six lane engines and everything the per-block stages
// share, brought to a sample rate and maximum block by the engine rebuild.
#include "analysis/map/session/AnalysisRings.h"
#include "analysis/map/signal/HitMeasure.h"
#include "audio/engine/EngineConfig.h"
#include "audio/engine/EngineDerived.h"
#include "audio/engine/LaneEngine.h"
#include "audio/pass/OutputAssembly.h"
#include "audio/stream/RenderWorkerContext.h"
#include "audio/snapshot/SettingsSignature.h"
#include "audio/engine/StageState.h"
#include "audio/pass/TriggerLink.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace kv6::voices {
struct LaneInstruments;
}
namespace kv6::prepare {
struct PassWiring;
}

namespace kv6::render {

// The engine record the six-lane pass reads and keeps (audio/pass/LanePass.h),
// made and freed there.
struct EngineRecord;
struct KitClassifierLink;
using EngineRecordOwner = std::unique_ptr<EngineRecord, void (*)(EngineRecord*)>;
// Makes an idle pass record. Any thread, allocates.
EngineRecordOwner makeEngineRecord();

inline constexpr int kLatencySlots = 12;
inline constexpr std::uint32_t kFrontEndEventRingSize = 2048;

// One event of the live analysis front end's ring (range events from the rebuild).
struct FrontEndEvent {
    std::uint8_t kind = 0;  // 1: range
    std::uint8_t lane = 0;
    std::int64_t start = -1;
    std::int64_t end = -1;
    std::int64_t bounds = -1;
    std::uint32_t flags = 0;
    float level = -1.0f;
};

// A compensating delay of one signal path: what is applied and the most it can be.
struct PathDelay {
    std::int64_t applied = 0;
    std::int64_t maximum = std::numeric_limits<std::int64_t>::max();
};
// Two per lane (0..11), two for path 6 (12, 13) and two more (14, 15).
inline constexpr int kPathDelays = 16;

struct PendingMapRange {
    std::int64_t start = -1;
    std::int64_t end = -1;
    std::int64_t bounds = -1;
    std::uint32_t flags = 0;
};

// The live analysis front end: the audio thread feeds it, the map session drains its events.
struct AnalysisFrontEnd {
    std::int64_t rate = 44100;
    std::int32_t channels = 64;
    std::int32_t maxBlock = 4096;
    std::uint32_t divisor = 1;
    std::uint8_t flagA = 1;
    std::uint8_t flagB = 1;
    std::int64_t analysisRate = 44100;
    FrontEndSizes sizes{};
    std::array<std::vector<float>, 2> workAreas{};
    std::array<std::vector<std::int64_t>, kLaneCount> laneTables{};  // 4099 entries, [4096] = -1
    std::array<std::atomic<std::uint64_t>, 2> counters{};
    std::vector<float> samples;
    std::vector<float> featuresA;
    std::vector<float> featuresB;
    std::array<std::int64_t, 95> hitTable{};
    std::array<std::uint64_t, 18> hitCounters{};
    std::array<std::uint64_t, 3> frameCounters{};
    std::vector<float> blockBuffer;

    struct ChannelRecord {
        std::int64_t position = -1;
        float level = 0.0f;
        std::array<float, 4> state{};
    };
    std::vector<ChannelRecord> channelRecords;
    std::array<std::int64_t, 4> timers{};
    std::array<std::vector<float>, 3> scratch{};
    std::array<std::int64_t, kLaneCount> laneSlots{};
    std::array<std::int64_t, 6> candidates{};  // five and one more
    struct AnalysisRecord {
        float value = 0.5f;
        BiquadCoeffs lowPass{};
        std::array<double, 2> state{};
        double peak = -std::numeric_limits<double>::infinity();
        std::array<std::int64_t, 2> indexes{-1, -1};
        std::uint64_t resets = 0;
    };
    std::array<AnalysisRecord, kLaneCount> analysis{};
    struct FrameRecord {
        std::int64_t position = -1;
        std::array<float, 4> values{};
    };
    std::vector<FrameRecord> frames;
    std::array<PendingMapRange, kLaneCount> pendingRanges{};
    std::int64_t lastPosition = std::numeric_limits<std::int64_t>::min();
    std::array<float, kLaneCount> levelFloors{};
    std::array<std::int64_t, kLaneCount> lastHits{};

    // (divisor, rate): a new key clears the running totals and bumps the generation.
    std::uint32_t keyDivisor = 0;
    std::int64_t keyRate = 0;
    std::array<double, 4> runningTotals{};
    std::atomic<std::uint64_t> generation{0};

    std::array<FrontEndEvent, kFrontEndEventRingSize> events{};
    std::atomic<std::uint32_t> eventWrite{0};
    std::atomic<std::uint32_t> eventRead{0};
    std::atomic<std::uint32_t> eventDrops{0};

    // Pushes one event; drops and counts it when 2048 are unread.
    bool pushEvent(const FrontEndEvent& e) noexcept;
};

class RenderEngine {
public:
    RenderEngine();
    RenderEngine(const RenderEngine&) = delete;
    RenderEngine& operator=(const RenderEngine&) = delete;
    // Stops the render worker before anything it reads goes away.
    ~RenderEngine();

    // A copy of stage.inputSource at the engine's head, for readers off the audio thread.
    std::atomic<std::uint8_t> inputSourceHead{0};
    std::array<LaneEngine, kLaneCount> lanes;
    // The lanes' assembled outputs, direct outputs and output meters.
    OutputAssembly outputs;
    // This instance's side of the trigger link between instances, kept across
    // pass rebuilds; its ring is the shared bus's (none without a bus).
    TriggerLinkState triggerLink{};
    // The kit classifier the pass feeds in kit mode, kept across pass
    // rebuilds; its owner (the processor's preparation) outlives the engine's
    // use of it. Null: none.
    KitClassifierLink* kitClassifierLink = nullptr;

    EngineConfig givenConfig{};
    EngineConfig activeConfig{};
    EngineDerived derived{};
    std::uint8_t engineMode = 0;
    std::uint8_t engineStatus = 0;
    std::int64_t positionMarker = -1;
    std::int64_t positionCompanion = 0;
    std::array<std::uint8_t, 2> entryFlags{};
    std::array<std::uint8_t, 2> rebuildPending{};
    std::atomic<std::uint8_t> lanesReady{0};
    std::atomic<std::uint8_t> prepared{0};
    std::uint8_t enginesBuilt = 0;

    // The parameter snapshot's hand-over: the block render publishes, the stage
    // driver holds the published copy for the whole call.
    SnapshotExchange snapshotExchange{};
    // Bit k asks for a reset of lane k: message-thread code ORs bits in, the
    // stage driver takes the word by exchange.
    std::atomic<std::uint32_t> resetRequests{0};
    // What the stage driver keeps between calls.
    StageState stage{};
    // Taken by the message-thread code that swaps the records published to the
    // audio thread (the lane analysis, the suppressed frames) and walks their
    // retire lists; the audio thread never takes it.
    std::mutex handOverMutex;

    std::array<LatencySlot, kLatencySlots> latencyTable{};
    std::array<PathDelay, kPathDelays> pathDelays{};
    std::array<std::uint8_t, kLaneCount> laneFeedArmed{};
    std::uint64_t laneResets = 0;
    std::uint64_t playbackResets = 0;
    std::array<TimingRecord, kLaneCount + 1> timing{};

    // Block history: n 256-sample rows in 300 ms, n + 2 kept per lane.
    double historyRate = 44100.0;
    std::int32_t historyRows = 6;
    std::vector<float> blockHistory;
    std::array<double, kLaneCount> historySums{};
    std::array<std::int64_t, 12> historyMarkers{};

    std::array<std::uint8_t, 3> switches{};
    BlockDecimator analysisDecimator{};
    HitMeasureTiming hitMeasure{};
    std::array<std::int32_t, 2> hitPairA{8, 16};
    std::array<std::int32_t, 2> hitPairB{108, 4};
    // Created on first use; when that allocation fails the measure step is skipped.
    std::unique_ptr<kv6::map::HitMeasureSetup> hitMeasureSetup;
    std::array<float, kLaneCount> analysisLevels{};
    std::array<std::vector<float>, 2> analysisBuffers{};
    std::array<DelayRing, 16> engineRings{};

    std::array<std::array<std::vector<float>, 2>, kLaneCount> laneBlockBuffers{};
    std::array<std::vector<float>, 5> blockBuffers{};
    std::array<std::uint8_t, 16> statusBlock{};
    std::array<RampRecord, kLaneCount> laneGainRamps{};
    std::array<RampRecord, 2> singleRamps{};
    RampRecord quadRamp{};
    std::array<RampRecord, 5> moreRamps{};
    RampRecord crossfade{};
    std::array<float, 2> crossfadePair{0.0f, 1.0f};
    std::int64_t sentinel = -1;
    std::array<std::int64_t, 2> sentinelCompanions{};
    std::array<std::int64_t, 2> counterPair{0, 1};
    std::int64_t engineValue = 0;
    std::uint8_t pendingFlag = 0;

    // Block steps.
    struct BlockRecord {
        std::vector<float> data;
        std::int64_t count = 1;
    };
    std::array<BlockRecord, 2> blockRecords{};
    std::array<std::vector<float>, 2> inputBuffers{};
    std::array<std::array<std::vector<float>, 2>, kLaneCount> lanePairs{};
    std::array<std::vector<float>, 2> outputBuffers{};
    struct SourceBinding {
        const void* record = nullptr;
        std::int64_t companion = 0;
        std::uint64_t firstWord = 0;
    };
    SourceBinding boundSource{};
    SourceBinding blockReaderSlot{};

    RenderWorkerContext worker;
    // The lanes' and stack entries' instrument cells, detectors and streaming plan.
    std::unique_ptr<voices::LaneInstruments> kitCells;
    AnalysisFrontEnd frontEnd;
    EngineRecordOwner engineRecord = makeEngineRecord();  // what the six-lane pass keeps between segments
    // The pass's inline layer engines, voice views, input pairs and analysis feed (audio/prepare/PassWiring.h).
    std::unique_ptr<prepare::PassWiring> passWiring;
    // The rings the map session's ring drain reads: made with the engine, sized
    // at preparation, never replaced (the producers hold pointers into it).
    const std::unique_ptr<map::AnalysisRings> analysisRings = std::make_unique<map::AnalysisRings>();
};

// What the map session's ring drain reaches of the engine: its analysis rings
// and the transport of the last block (the lanes have no capture view or feed
// for the drain yet). Message thread or preparation, wait-free.
inline map::GlueRenderState analysisGlueState(RenderEngine& engine) noexcept
{
    map::GlueRenderState state;
    state.rings = engine.analysisRings.get();
    state.transportPlaying = engine.stage.transportPlaying;
    return state;
}

}  // namespace kv6::render
