#pragma once
// The stacked layer engines of a lane inside its live stage: each segment they
// are resynced and cleared, the lane's plain-slot flag and group mask are
// derived from their slots, their polarity follows linked engines or is voted
// from the inline engine's onsets and the analysis history, and the inline
// engine's logged hits and detector-B hits are handed to the slots that take
// them (unless a committed map already plays them). Fixed capacities; nothing
// here allocates, locks or waits.
#include "audio/hits/HandoverState.h"
#include "audio/pass/LaneMapReplay.h"
#include "audio/pass/LaneRoutines.h"

#include <array>
#include <cstdint>
#include <limits>

namespace kv6::render {

struct LayerEngine;
struct HitProduction;

// The lane settings the stacked steps read: the pass copies the articulation
// bytes and the lane detector's decimation each segment; the detector
// preparation sets the live-timing byte.
struct LaneStackSettings {
    std::uint8_t articulationMode = 0;  // 0 none, 1 hat, 2 toms
    std::uint8_t automaticArticulation = 0;
    std::uint8_t decimate = 0;  // the lane detector decimates rates above 50 kHz
    std::uint8_t liveTiming = 0;  // the detector runs in live timing: no map replay
};

struct LaneStackCounters {
    std::uint64_t resyncs = 0;          // stacked engines that dropped an adopted instrument
    std::uint64_t linkAnswers = 0;      // polarity bits set from a linked engine
    std::uint64_t onsetVotes = 0;       // votes matched to an onset of the inline engine
    std::uint64_t historyVotes = 0;     // votes decided from the analysis history
    std::uint64_t loggedHandovers = 0;  // (hit, engine) pairs from the hit log
    std::uint64_t detectorBHandovers = 0;
    std::uint64_t mapCovered = 0;       // hits skipped: inside a covered span
    std::uint64_t mapRemoved = 0;       // hits skipped: at a removed frame
    std::uint64_t mapRelinked = 0;      // hits skipped: near a relinked frame
    std::uint64_t mapReplays = 0;       // committed hits replayed into the inline engine
    std::uint64_t relinkReplays = 0;    // edited hits replayed by the relink walk
};

// A lane's share of the stacked steps that lives across segments.
struct LaneStackState {
    LaneStackSettings settings{};
    std::uint8_t plainSlot = 0;  // some slot whose engine has a kit is a plain slot (mode 0)
    std::uint8_t anyKit = 0;     // some stacked engine has a kit this segment
    const void* recentKit = nullptr;  // the kit the lane's recent-event ring was recorded with
    const map::CommittedMap* boundMap = nullptr;  // the map bound to the lane's last segment (never read through)
    std::uint8_t mapWithheld = 0;  // this segment withholds the map: the lane keeps what it had bound
    std::int64_t replayEnd = -1;  // the lane's block base the next segment continues from; -1: none
    // Where a map bound over none while the lane played on takes over (engine
    // position): live hits due before it sound, the map's before it do not.
    std::int64_t liveUntil = std::numeric_limits<std::int64_t>::min();
    LaneStackCounters counters{};
};

// How far (samples) a vote may lie from an onset to match it: 3, or 4, 6, 10
// when decimating at rates above 50, 100, 200 kHz. Any thread, wait-free.
std::int32_t voteTolerance(float rate, bool decimate) noexcept;

// Asks the engine's polarity callback when it has one, a link group and
// automatic polarity on. An answer that differs from the polarity bit, or any
// answer while undecided, sets the bit, marks it decided, empties the votes and
// counts. True when it did. Audio thread, wait-free.
bool applyLinkedPolarity(LayerEngine& engine) noexcept;

// Clears what an engine keeps per block: its hit log, its start list and, when
// it produces hits, their per-block logs; the block starts at segmentStart.
// Audio thread, wait-free.
void clearEngineBlock(LayerEngine& engine, std::int64_t segmentStart) noexcept;

// Per slot with an engine: resync and per-block clearing; then the plain-slot
// flag and the lane group mask (in `slots.groupMask`) from the slots with a
// kit, and the polarity of linked engines. Returns whether any engine has a kit.
// Audio thread, wait-free.
bool prepareStackedEngines(LaneHandover& slots, LaneStackState& stack, std::int64_t segmentStart) noexcept;

// Votes the polarity of every stacked engine with a kit and votes left:
// linked engines first, then the inline engine's onsets of this block (a vote
// within voteTolerance of an onset decides from that onset's window), then
// one vote whose position the analysis history still holds, copied into the
// lane's scratch window. `inlineEngine` may be null (no onsets).
// Audio thread, wait-free.
void runPolarityVotes(LaneHandover& slots, LaneStackState& stack, const HitProduction* inlineEngine,
                      const LanePassState& lane) noexcept;

// The map steps of the lane's stage: the recent-event ring is forgotten when
// the lane's kit changed, then the committed hits of the segment (and, on a
// polarity change, the relinked edited hits) are replayed into the inline
// engine; a map bound over none while the lane plays on also replays the hits
// of the stretch just passed that are due after the segment, and takes over
// only at the first gap between its hits after the segment (`liveUntil`).
// `binding` may be null (no map). Audio thread, wait-free.
void replayLaneMap(kv6::LaneEngine& laneEngine, LayerEngine& inlineEngine, LaneStackState& stack, const void* laneKit,
                   const LaneMapBinding* binding, const CaptureContinuity& capture, std::int64_t segmentStart,
                   std::int32_t n) noexcept;

// Whether the lane's logged hits go to the stacked engines here: not on hat
// and toms lanes whose hits articulation hands over. Any thread, wait-free.
bool handsOverLoggedHits(const LaneStackSettings& settings) noexcept;

// Hands one segment's hits to the slots that take them (velocity in the
// slot's range or the range open, no group mask): first the inline engine's
// hit log, each hit with its window, then the produced detector-B hits
// without one. Hits the committed map already plays (`map`, may be null) are
// skipped. Nothing on hat and toms lanes that articulate automatically.
// Audio thread, wait-free.
void handOverLaneHits(LaneHandover& slots, LaneStackState& stack, const HitProduction& production,
                      const detect::HitEntry* produced, std::int32_t producedCount, std::int64_t segmentStart,
                      const LaneMapBinding* map) noexcept;

// Copies the kHandoverWindow history values ending at input position
// `position` into out (0 where the history holds nothing). False when the
// position itself is not in the history. Audio thread, wait-free.
bool readHistoryWindow(const LanePassState& lane, std::int64_t position, float* out) noexcept;

}  // namespace kv6::render
