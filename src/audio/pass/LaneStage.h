#pragma once
// The live stage of one lane inside the six-lane pass: candidate intake, hit
// production on the lane's inline layer engine, the analysis history and the
// lane hit list with its optional hold. Fixed capacities throughout.
#include "audio/pass/LaneRoutines.h"
#include "audio/pass/LaneStackStage.h"
#include "audio/pass/LaneFrontEnd.h"
#include "audio/pass/KitModeSteps.h"

#include <array>
#include <cstdint>

namespace kv6 {
class LaneEngine;
}

namespace kv6::render {

struct LayerEngine;

inline constexpr std::int32_t kHoldSlots = 8;

// Delays a lane's hits by the hold length, optionally keeping them spaced.
struct HoldQueue {
    std::array<detect::HitRecord, kHoldSlots> queue{};
    std::int32_t head = 0;
    std::int32_t count = 0;
    std::array<std::int64_t, kHoldSlots> ring{};
    std::array<std::uint8_t, kHoldSlots> played{};  // 0 due from the ring, 1 already played
    std::int32_t ringStart = 0;
    std::int32_t ringCount = 0;
    std::int64_t lastAccepted = -1;
    std::int64_t holdPosition = 0;  // the lane's running position of the segment start
    std::int32_t holdLength = 1;    // H, samples
    std::uint8_t holdMode = 0;
    std::uint8_t spacing = 0;
    std::uint8_t keepOldest = 0;

    // Pushes a record while seven or fewer wait. Audio thread, wait-free.
    bool push(const detect::HitRecord& hit) noexcept;
    // Pops the oldest record; false when empty. Audio thread, wait-free.
    bool pop(detect::HitRecord& out) noexcept;
};

// A value with the position it applies from (negative: none).
struct OpennessPair {
    float value = -1.0f;
    std::int64_t position = -1;
};

// The hat openness in effect from the current and the pending pair (-1 none).
// Any thread, wait-free.
float opennessInEffect(const OpennessPair& current, const OpennessPair& pending) noexcept;

// Where the lane's capture is continuous: the block base of the segment, the
// base the next segment is expected at and the first valid position.
struct CaptureContinuity {
    std::int64_t blockBase = -1;
    std::int64_t expectedBase = -1;
    std::int64_t firstValid = -1;
};

// Updates the continuity for a segment at segmentStart with block base
// `blockBase` and n frames. Audio thread, wait-free.
void advanceCapture(CaptureContinuity& capture, std::int64_t blockBase, std::int64_t segmentStart,
                    std::int32_t n) noexcept;

// Writes an analysis block (k values the onset algorithm produced after its
// own count a) into the lane's history: a short gap is filled with zeros, a
// step back or a gap of a whole ring or more clears the ring; either marks the
// capture discontinuous from segmentStart. Audio thread, wait-free.
void writeAnalysisBlock(LanePassState& lane, CaptureContinuity& capture, const float* values, std::int32_t k,
                        std::int64_t a, std::int64_t segmentStart) noexcept;

// Turns the produced hits into the lane hit list: straight through, or through
// the hold queue (fixed delay, or spaced by the hold length with a ring of
// accepted positions). n is the segment length. Audio thread, wait-free.
void fillLaneHits(LanePassState& lane, HoldQueue& hold, const detect::HitEntry* produced, std::int32_t count,
                  std::int32_t n) noexcept;

// Whether a plain slot takes a logged hit by its clamped level.
// Any thread, wait-free.
bool plainSlotTakes(const HandoverSlot& slot, float levelClamped) noexcept;

// The scope focus word: low byte kind 1..3, high byte lane + 1.
struct ScopeFocus {
    std::int32_t lane = -1;
    std::uint8_t kind = 0;
};
// Decodes a focus word; anything outside the kinds or lanes focuses nothing.
// Any thread, wait-free.
ScopeFocus decodeScopeFocus(std::uint16_t word) noexcept;

// What the front of a lane's stage needs beyond the lane input: its front-end
// state, the lane's input chain, its stacked slots and the chain's synth
// pre-trigger list (each may be null), and the pass's mode for the segment.
struct LaneFrontInput {
    LaneFrontEnd* front = nullptr;
    dsp::LaneFilterChain* chain = nullptr;
    LaneHandover* slots = nullptr;
    PretriggerList pretriggers{};
    bool lookahead = false;
    bool kitMode = false;
    bool passKitVerdicts = false;
    bool inputPresent = false;
    std::uint8_t focusKind = 0;
    std::int64_t kitStart = 0;  // the segment's start in kit time
    std::int32_t kitFactor = 1;  // the kick lane's decimation factor
    // Kit mode: the classifier whose verdicts the lane takes, the lane's hit
    // position ring and the pass's kit counters (each may be null).
    KitClassifierLink* classifier = nullptr;
    KitHitRing* kitPositions = nullptr;
    KitCounters* kitCounters = nullptr;
};

// What one lane's stage needs for one segment.
struct LaneStageInput {
    detect::BlockInput input{};
    std::int64_t segmentStart = 0;
    std::int64_t timeline = -1;       // the segment's timeline position from the host
    std::int64_t laneTimeline = -1;   // -1 in kit mode or without a timeline
    std::int32_t n = 0;
    bool hasKit = false;
    LaneHandover* slots = nullptr;   // the lane's stacked engines; null: none
    LaneStackState* stack = nullptr;  // with them, what the stacked steps keep
    const LaneMapBinding* map = nullptr;  // the lane's committed map; null: not bound
    kv6::LaneEngine* laneEngine = nullptr;  // the lane engine whose inline engine replays the map
    LaneFrontInput front{};
};

// The lane's live stage for one segment: positions, parked candidates, the lane
// start, hit production on `engine` (may be null) and the hit list.
// Audio thread, wait-free.
void runLaneStage(LanePassState& lane, HoldQueue& hold, CaptureContinuity& capture, LayerEngine* engine,
                  const LaneStageInput& in) noexcept;

}  // namespace kv6::render
