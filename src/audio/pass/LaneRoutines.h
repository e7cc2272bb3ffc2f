#pragma once
// The small per-lane routines the six-lane pass and the stage driver share:
// hop peaks of the lane input, scoring-window intake, due-hit release, attack
// search, hit admission into the lane hit list, and the lane output gains.
// Every list has a fixed capacity; every overflow is a count, never a wait.
#include "audio/hits/HandoverState.h"
#include "audio/hits/HitProduction.h"
#include "audio/hits/HitQueue.h"
#include "audio/hits/HitRecord.h"
#include "audio/pass/LaneGainOps.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kv6::render {

inline constexpr std::int32_t kHopLength = 256;
inline constexpr std::int32_t kLaneHits = 64;
inline constexpr std::int32_t kParkedCandidates = 8;
inline constexpr std::int32_t kHoldPositions = 8;
inline constexpr std::int32_t kAttackWindow = 2304;

// A lane's hits of the current segment, in offset order (equal offsets keep
// their arrival order).
struct LaneHitList {
    std::array<detect::HitEntry, kLaneHits> entries{};
    std::int32_t count = 0;
};

// The block Kit mode is taking in, in kit time.
struct KitBlock {
    std::int64_t blockStart = 0;
    std::int32_t blockLength = 0;
};

using detect::CandidateHeader;

// Articulation settings of a lane: mode 0 none, 1 hat (three zones), 2 toms
// (four zones); thresholds t1 < t2 < t3 on the hit's measure.
struct ArticulationZones {
    std::uint8_t mode = 0;
    float t1 = 0.0f, t2 = 0.0f, t3 = 0.0f;
    std::uint8_t negativeIsZone2 = 0;
};

// A lane's committed-map hit list and kit identity, as the due-hit
// confirmation reads them. Positions sorted ascending.
struct MapLaneHits {
    const std::int64_t* positions = nullptr;
    const std::uint32_t* keys = nullptr;
    std::int32_t count = 0;
    const void* kit = nullptr;
};

// The committed map as the lane routines see it; null lane lists hold nothing.
struct MapHitView {
    std::array<MapLaneHits, kPassLanes> lanes{};
};

// The lane fields the pass routines work on.
struct LanePassState {
    std::uint32_t lane = 0;
    const void* kit = nullptr;  // the lane's kit identity

    // Analysis history: index i holds input position base + factor x i; ring
    // of history.size() values, `written` ever written.
    std::vector<float> history;
    std::int64_t written = 0;
    std::int32_t factor = 1;
    std::int64_t base = 0;

    std::array<CandidateHeader, kParkedCandidates> parked{};
    std::int32_t parkedCount = 0;
    std::int64_t windowsQueued = 0;
    std::int64_t windowsFull = 0;
    std::int64_t windowsMissed = 0;
    std::int64_t discardedCandidates = 0;

    // Due queue of hits released by position, and the block's due list.
    std::array<detect::QueuedHit, kLaneHits> due{};
    std::int32_t dueCount = 0;
    std::array<detect::HitEntry, kLaneHits> dueList{};
    std::int32_t dueListCount = 0;

    LaneHitList hits{};
    std::int64_t blockStart = 0;

    ArticulationZones articulation{};
    std::uint8_t holdMode = 0;
    std::uint8_t holdSpacing = 0;
    std::int64_t holdMinimum = 0;  // minimum spacing of recorded positions, samples
    std::array<std::int64_t, kHoldPositions> held{};
    std::int32_t heldCount = 0;

    std::array<float, kHandoverSlots> layerGains{};  // by voice layer number
    std::uint8_t voiceLayersOn = 0;
    std::array<float, kAttackWindow> attackWindow{};

    std::int64_t lateHits = 0;
    std::int64_t overflowHits = 0;
    std::int64_t refusedHits = 0;
    std::int64_t admittedHits = 0;
    std::int64_t publishedLate = 0;
    std::int64_t publishedOverflow = 0;

    // Sizes the history ring. Message thread; allocates.
    void prepareHistory(std::int32_t length, std::int32_t decimation, std::int64_t basePosition);
    // Appends n history values. Audio thread, wait-free.
    void writeHistory(const float* values, std::int32_t n) noexcept;
};

// Lane host fields of the output gains.
struct LaneGainRamp {
    float current = 1.0f;
    float target = 1.0f;
    float step = 0.0f;
    std::int32_t length = 220;
    std::int32_t remaining = 0;
};
struct LaneGainHost {
    std::array<std::uint8_t, kPassLanes> mute{};
    std::array<std::uint8_t, kPassLanes> solo{};
    std::int32_t focusedLane = -1;
    std::array<LaneGainRamp, kPassLanes> ramps{};
};

// A scoring window's 2304 samples end 1024 after its candidate's start, so the
// window of a candidate that starts this many samples (times the decimation)
// after an onset begins at the onset.
inline constexpr std::int64_t kVerdictWindowLead = kAttackWindow - 1 - 1024;

// The candidate start of a scored window that begins at onset, on a lane decimated by
// factor (below 1 counts as 1). Any thread, wait-free.
constexpr std::int64_t windowStartAtOnset(std::int64_t onset, std::int32_t factor) noexcept
{
    return onset + kVerdictWindowLead * (factor < 1 ? 1 : factor);
}

// Turns a candidate into a scoring window of `engine` once its audio is in the
// history, parks it while it is not (eight at most). Nothing unless the
// engine scores windows. Audio thread, wait-free.
void queueScoringWindow(LanePassState& lane, HitProduction& engine, const CandidateHeader& candidate) noexcept;

struct DroppedHits {
    std::uint32_t removedPlusOne = 1;
    std::int32_t unmarked = 0;  // removals that found no mark
};
// Removes the held and waiting hits matching the keys (hitPosition when
// secondKey < 0, else hostPosition == secondKey) and their marks.
// Audio thread, wait-free.
DroppedHits dropHeldHits(HitQueue& queue, std::int64_t firstKey, std::int64_t secondKey) noexcept;

struct LateDelta {
    std::int64_t lateSince = 0;
    std::int64_t lateTotal = 0;
    std::int64_t overflowSince = 0;
};
// Moves the hits due before the block end into the due list (late ones and
// those past 64 are dropped and counted); with a map, admits those the map
// confirms. `slots` may be null (no stacked engines). Audio thread, wait-free.
LateDelta takeDueHits(LanePassState& lane, LaneHandover* slots, const MapHitView* map, std::int64_t blockStart,
                      std::int32_t blockLength) noexcept;

struct AttackStart {
    std::int64_t position = 0;
    std::int64_t peakIndex = -1;
};
// Where the attack starts in the 2304 history values ending at the position's
// history index: the first value reaching half the peak. Audio thread, wait-free.
AttackStart findAttackStart(bool decimated, LanePassState& lane, std::int64_t position) noexcept;

// The zone a measure gives (-1 none). Any thread, wait-free.
std::int32_t articulationZone(const ArticulationZones& zones, float measure) noexcept;

// Admits one hit: hold spacing, articulation zone, stacked engines of the
// lane's slots (may be null), lane hit list. False when the list was full.
// Audio thread, wait-free.
bool admitHit(LanePassState& lane, LaneHandover* slots, detect::HitEntry& hit, std::int64_t reference) noexcept;

// The voice layer of a hit on the lane's primary engine, 255 for none (also
// without an engine). Audio thread, wait-free.
std::uint8_t voiceLayerOf(const LanePassState& lane, const LayerEngine* primary, const detect::HitEntry& entry) noexcept;

// The six lanes' gain targets from mute, solo and the focused lane.
// Audio thread, wait-free.
void updateLaneGains(LaneGainHost& host) noexcept;

}  // namespace kv6::render
