#pragma once
// What the hand-over of a lane's hits to its layer engines keeps: per layer
// engine the polarity search, its vote history and the queue of lane events;
// per lane the slot table of stacked engines, how hit windows are found in the
// inline engine's capture ring, the recent-event ring and the hand-over
// counters. Plain data with fixed capacities, so the hand-over never allocates.
#include "audio/hits/HitLists.h"
#include "audio/hits/HitRecord.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace kv6::detect {
struct Al6;
}

namespace kv6::render {

struct LayerEngine;

inline constexpr std::int32_t kHandoverWindow = 2304;
inline constexpr std::int32_t kHandoverSlots = 64;
inline constexpr std::int32_t kPolarityVotes = 8;
inline constexpr std::int32_t kLaneEventQueue = 128;
inline constexpr std::int32_t kRecentEvents = 192;
// How far the opposite polarity must score above the current one to win.
inline constexpr float kPolarityMargin = 0.04f;

// A hit that voted for the polarity while no window could decide it.
struct PolarityVote {
    std::int64_t position = 0;
    float value = 0.0f;
    std::int32_t sample = 0;
    const void* kit = nullptr;
};

// The last polarity decision of a layer engine.
struct PolarityDiagnostics {
    std::int64_t position = -1;
    float score = 0.0f;
    float oppositeScore = 0.0f;
    std::uint8_t flipped = 0;
    std::uint8_t byDecision = 0;  // 1: made by decidePolarity, 0: by a hit's window check
};

struct PolarityDecision {
    bool decided = false;
    float score = 0.0f;  // the score of the polarity in force after the decision
};

// A layer engine's share of the hand-over.
struct LayerHandover {
    // Automatic polarity: on, armed by the lane, blocked; the decided flag and the
    // polarity bit are the engine's own (polarityDecided, polarityBit).
    std::uint8_t autoPolarity = 0;
    std::uint8_t armed = 0;
    std::uint8_t blocked = 0;
    std::array<PolarityVote, kPolarityVotes> votes{};
    std::int32_t voteCount = 0;
    PolarityDiagnostics lastDecision{};

    // The window analysis of hits, and the second one lane events use with their
    // own polarity bit; null: no analysis (alignment zeros, no polarity measure).
    detect::Al6* analysis = nullptr;
    detect::Al6* eventAnalysis = nullptr;
    std::uint8_t eventPolarityBit = 0;
    std::uint8_t eventAlignment = 0;  // lane events go through the window analysis

    // Per kit sample (index s - 1) its lead in samples, scaled by leadScale; a
    // sample past the table leads by 0. Written with the kit, under the callback lock.
    const std::int32_t* leads = nullptr;
    std::int32_t leadCount = 0;
    float leadScale = 1.0f;

    // The window as analysed (negated when the polarity bit differs from the setting).
    std::array<float, kHandoverWindow> window{};

    std::int64_t lastTag = 0;
    std::uint64_t polarityAnswers = 0;    // bits set by the polarity callback
    std::uint64_t polarityDecisions = 0;  // decisions by a window
    std::uint64_t overlaps = 0;           // a current record replaced before it was taken
    std::uint64_t noSample = 0;           // hits for which the engine chose no valid sample
};

// A committed-map hit as the lane event hand-over reads it.
struct LaneEvent {
    std::int64_t position = 0;
    std::int32_t lead = 0;
    std::int32_t sample = 0;  // 1-based kit sample, 0 none
    float level = 0.0f;       // negative: move to the window's attack
    float levelClamped = 0.0f;
    float rawLevel = 0.0f;
    std::int32_t selection = 0;  // the selection identifier
    std::int32_t editValue = 0;
    std::uint16_t selectedLayer = 0;
    std::uint8_t counted = 0;       // already counted as seen (a replay)
    std::uint8_t keepPolarity = 0;  // the event blocks the polarity check
    std::uint8_t choicePosition = 255;
    std::uint8_t levelMeasured = 0;
    std::int64_t onset = -1;  // the frame of the hit's detected attack (position's timeline); -1 none
};

struct RecentEvent {
    const void* kit = nullptr;  // null: free
    std::int64_t eventPosition = 0;
    std::int64_t position = 0;
    std::int32_t selection = 0;
    std::int64_t due = 0;
};

// One stacked slot of a lane: the groups and velocities it admits, its stacked
// mode (0 plain, 1 or 2 by group) and its engine, installed and removed by the
// kit loading while blocks run.
struct HandoverSlot {
    std::uint8_t groupMask = 0;
    std::uint8_t velocityLow = 0;
    std::uint8_t velocityHigh = 127;
    std::uint8_t mode = 0;
    std::atomic<LayerEngine*> engine{nullptr};
};

struct HandoverCounters {
    std::uint64_t handedMasked = 0;    // to slots with a group mask
    std::uint64_t handedPlain = 0;     // to slots without one
    std::uint64_t lateHandovers = 0;
    std::uint64_t lateSamples = 0;
    std::uint64_t eventsSeen = 0;
    std::uint64_t eventsTooEarly = 0;
    std::uint64_t eventsBusy = 0;      // all recent-event entries busy
    std::uint64_t eventQueueFull = 0;
};

// A lane's share of the hand-over.
struct LaneHandover {
    std::array<HandoverSlot, kHandoverSlots> slots{};
    std::uint8_t stackedMode = 0;  // 1 admits slots of mode 2, 2 slots of mode 1
    std::uint8_t groupMask = 0;    // groups the lane's stacked modes take over
    std::uint8_t eventMode = 0;    // 2 or 3: lane events without a level move to their attack

    // The lane's inline layer engine (lane events queue there); null: none.
    LayerEngine* inlineEngine = nullptr;

    // Hit windows come from the inline engine's capture ring (its hit
    // production's), where ring index i holds position captureBase + i x
    // decimation (captureBase is detector A's base position, 0 otherwise).
    std::int64_t captureBase = 0;
    std::int32_t decimation = 1;

    std::array<float, kHandoverWindow> scratch{};
    std::int64_t blockBase = 0;       // the lane's block base position
    std::int64_t firstValid = 0;      // nothing before it belongs to this timeline
    std::int64_t lookAhead = 0;
    std::int64_t offsetSetting = 0;   // the lane's offset in samples (negative: earlier)
    std::int64_t overlayLatency = 0;  // the edit overlay's latency in samples
    double overlayRatio = 1.0;        // the edit overlay's rate ratio

    // The inline engine's lane events (committed-map hits) waiting to sound, in
    // due order; kept here so the stacked engines stay small.
    DueQueue<kLaneEventQueue> events{};
    std::array<RecentEvent, kRecentEvents> recent{};
    std::int32_t recentHead = 0;
    HandoverCounters counters{};
};

}  // namespace kv6::render
