#pragma once
// The six-lane pass: one segment of a block turned into lane hits and lane
// audio. It owns no thread and never blocks; everything it keeps lives in the
// LanePass record, sized before the first block.
#include "audio/render/LaneStage.h"
#include "audio/render/MapCover.h"
#include "audio/render/MapEvents.h"

#include <array>
#include <cstdint>

namespace kv6 {
class LaneEngine;
}

namespace kv6::render {

enum class EngineMode : std::uint8_t { Lookahead = 0, Live = 1, Kit = 2 };

struct LaneInputPair {
    const float* left = nullptr;
    const float* right = nullptr;
    std::int32_t length = 0;
};

// The segment's inputs, every pointer already advanced to the segment start.
struct BlockIoRecord {
    const float* mainLeft = nullptr;
    const float* mainRight = nullptr;
    std::int32_t mainLength = 0;
    std::array<LaneInputPair, kPassLanes> lanes{};
    LaneInputPair extra{};
    std::int32_t length = 0;  // the length the pass uses
    std::array<std::uint8_t, kPassLanes> inputPresent{};
    std::uint8_t noTimeline = 0;
};

struct OutputPair {
    float* left = nullptr;
    float* right = nullptr;
    std::int32_t length = 0;
    std::int64_t timeline = -1;  // the segment's host timeline position, -1 none
};

struct PassCounters {
    std::int64_t segments = 0;
    std::int64_t passThrough = 0;
    MapEventCounters mapEvents{};
    SuppressCounters suppression{};
};

// What the pass keeps from segment to segment.
struct LanePass {
    std::uint8_t engineActive = 0;
    EngineMode mode = EngineMode::Lookahead;
    std::int64_t segmentStart = 0;
    std::int32_t lastLength = 0;  // of the previous segment, for a caller that runs one segment per block

    float clampPublished = 0.5f;  // written by the message thread
    float clampWorking = 0.5f;
    std::uint16_t scopeFocus = 0;  // written by the message thread
    std::int32_t focusedLane = -1;
    std::array<std::uint8_t, kPassLanes> focusKind{};
    // Hat openness posted by the block render with its change counter, and the
    // hat lane's current and pending pairs.
    float opennessPosted = -1.0f;
    std::uint64_t opennessChanges = 0;
    std::uint64_t opennessSeen = 0;
    OpennessPair hatCurrent{};
    OpennessPair hatPending{};

    std::array<LanePassState, kPassLanes> lanes{};
    std::array<HoldQueue, kPassLanes> holds{};
    std::array<CaptureContinuity, kPassLanes> captures{};
    std::array<LayerEngine*, kPassLanes> inlineEngines{};  // null: the lane has no kit
    std::array<LaneHandover*, kPassLanes> slots{};
    // The lane engines whose chains render the lanes, with their output pairs;
    // a lane without an engine renders nothing.
    std::array<kv6::LaneEngine*, kPassLanes> laneEngines{};
    std::array<std::array<float*, 2>, kPassLanes> laneOutputs{};
    std::uint8_t attackDecimated = 1;

    // The committed map of this segment; null when none is bound.
    const MapHitView* mapHits = nullptr;
    const std::array<const void*, kPassLanes>* mapKits = nullptr;
    const MapCoverView* mapCover = nullptr;

    HopPeakRings hopPeaks{};
    std::int64_t kitPosition = 0;  // running input position in kit mode
    std::array<std::int64_t, kPassLanes> completeUpTo{};

    LaneGainHost gains{};
    std::array<std::array<float*, 2>, kPassLanes> directOuts{};
    std::int32_t activeLanes = 0;
    PassCounters counters{};
};

// One segment through the six lanes: live stages, due and map hits, lane
// gains, lane chains. `blockRecord` belongs to the stage driver and is not
// read. Audio thread, wait-free.
void processLanes(LanePass& pass, const BlockIoRecord& io, std::int64_t segmentStart, const void* blockRecord,
                  const MapEventRef* events, std::int32_t eventCount, const OutputPair& out) noexcept;

}  // namespace kv6::render
