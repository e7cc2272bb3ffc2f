#pragma once
// The detector build: a hit set of the track map and the lanes' instruments
// become one new lane analysis. Per lane, a working list is made from the map's
// hits and the user's edit events, filtered by the level threshold, ordered and
// cleared of duplicates; then every hit gets a sample, an articulation column
// and the offset that lines the sample up with the hit, from the hit's cache,
// from analysing its profile now, from its window offset, or deferred to the
// caller as an analysis job.
//
// Alignment convention: a trigger's sample starts at frame - alignOffset, with
// alignOffset = W - (u + commonLatency) + latencyAdjust and W = 2304 k. The map
// keeps a hit's profile as the 2304 steps ending at (and including) the hit's
// frame, so the window the build analyses starts one step after frame - W; the
// build adds that step to u so the start key lands exactly on the sample's place.
#include "audio/detect/HitMatching.h"
#include "audio/detect/LaneAnalysis.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace kv6::detect {

struct WorkingHit {
    std::int64_t frame = 0;
    std::int64_t recordFrame = 0;
    float strength = 0.0f;
    float level = 0.0f;
    std::uint8_t added = 0;
    std::uint8_t lane = 0;
    std::int32_t profileId = 0;
    std::uint8_t kept = 0;
    std::uint8_t removed = 0;
    std::uint8_t edited = 0;
    std::int32_t forcedSample = 0;
    float eventValue = 0.0f;
    float pitch = -1.0f;
    std::int8_t forcedPosition = -1;
    std::int32_t eventId = 0;
    float gaugeLevel = 0.0f;
    std::int32_t windowOffset = -1;
    const map::MapHit* source = nullptr;
};

template <class T>
using LaneValues = std::array<T, map::kLaneCount>;

struct BuildCounters {
    LaneValues<std::int32_t> triggerCount {};
    LaneValues<std::int32_t> removedCount {};
    LaneValues<std::int32_t> addedCount {};
    LaneValues<std::int32_t> belowThresholdCount {};
    std::int32_t analysedAccepted = 0;
    std::int32_t analysedRejected = 0;
    std::int32_t defaultOffsetCount = 0;
    std::int32_t analysedCount = 0;
    std::int32_t cachedCount = 0;
    std::int32_t windowOffsetCount = 0;
    std::int32_t unprofiledCount = 0;
    std::int32_t pendingCount = 0;
    // Added: hits whose match moved the sample beyond its lag search from the
    // detected attack, or started it after that attack: placed at the attack.
    std::int32_t strayMatchCount = 0;
    LaneValues<std::int32_t> voteHits {};
    LaneValues<std::int32_t> voteOtherWins {};
    LaneValues<std::int32_t> voteSetWins {};
    LaneValues<std::uint8_t> voteChecked {};
    LaneValues<std::uint8_t> voteTooFew {};
    LaneValues<std::uint8_t> voteFlipped {};
    LaneValues<std::int32_t> deferredCount {};
    LaneValues<std::int32_t> mergedCount {};
    LaneValues<std::int32_t> unsettledCount {};
    LaneValues<std::int32_t> droppedCount {};
    // Added to the block: hits given sample 0 because the lane has no usable kit
    // or its kit analysis was refused (by lane), and events skipped as bad input
    // (negative frames, frames past the track, unknown kinds, levels that are not
    // finite; total).
    LaneValues<std::int32_t> noKitCount {};
    std::int32_t badEventCount = 0;
};

struct BuildCounterSink {
    BuildCounters counters;
    LaneValues<std::vector<std::int64_t>> droppedFrames;
    LaneValues<std::int32_t> userRemovedCount {};
};

// What the first half of the build leaves for one lane.
struct WorkingList {
    std::vector<WorkingHit> hits;      // sorted by frame
    std::vector<WorkingHit> dropped;   // dropped inside settled spans (span mode 1)
    std::vector<std::int64_t> droppedFrames;
};

// The polarity vote's tally: hits with at least one accepted result, and the
// wins of each polarity (A: the lane's setting, B: the other one).
struct VoteTally {
    std::int32_t hits = 0;
    std::int32_t setWins = 0;
    std::int32_t otherWins = 0;
};

// Counts one hit's two results: a polarity wins when only it was accepted, or
// when both were and its similarity leads by 0.1 or more (within 0.1: neither).
// Any thread, wait-free.
void countVote(VoteTally& tally, const HitWindowResult& a, const HitWindowResult& b) noexcept;

// 1 (flip to the other polarity) when at least four hits counted, the other
// polarity won at least half of them and more than the lane's setting; else 0.
// Any thread, wait-free.
std::uint8_t voteDecision(const VoteTally& tally) noexcept;

// FNV-1a (32 bits) over the name's bytes, then the sample count's four bytes,
// lowest first; 0 becomes 1. The one kit key: the lane voices' kit identity and
// the poll's kit id are it too. Any thread, wait-free.
std::uint32_t kitKey(std::string_view name, std::uint32_t sampleCount) noexcept;
std::uint32_t kitKey(const Instrument& instrument) noexcept;

// 1, 2, 4 or 8: the Al6's decimation for the key. Any thread, wait-free.
std::int32_t keyDecimation(const Al6Key& key) noexcept;

// The working lists of the present lanes (lists of absent lanes stay empty),
// with their counters. `sortBuffer` is the merge buffer, sized here once.
// Message thread; allocates.
void buildWorkingLists(LaneValues<WorkingList>& out, const HitSet& set, const map::LaneInputs& inputs,
                       BuildCounters& counters, std::vector<WorkingHit>& sortBuffer);

// The duplicate rule of the working lists for a hit set and inputs.
// Any thread, wait-free.
DuplicateRule duplicateRuleFor(const HitSet& set, const map::LaneInputs& inputs) noexcept;

// Builds a new lane analysis into `out` (stored before any lane is processed,
// so a failure part-way leaves an owned, partly filled object). Writes the hit
// set's alignment caches and the inputs' hand-back slots (jobs, lane Al6).
// Only allocation failures throw. Message thread; locks (the instrument's Al6
// cache), allocates.
void buildDetectors(std::unique_ptr<map::LaneAnalysis>& out, HitSet& set, map::LaneInputs& inputs,
                    BuildCounterSink* sink);

// Stable sort of n items by `less`: insertion up to 128 items, merge sorting
// with `buffer` (grown here when smaller than n / 2 + 1; halved on allocation
// failure, falling back to merging in place) above.
// Message thread; allocates.
template <class T, class Less>
void stableSortItems(T* items, std::size_t n, Less less, std::vector<T>& buffer);

}  // namespace kv6::detect

#include "audio/detect/DetectorSort.inl"
