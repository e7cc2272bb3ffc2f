#pragma once
// What the detector build makes and reads: the per-lane triggers the render
// engine plays (`LaneAnalysis`, immutable once published), the build's input
// record (`LaneInputs`), the analysis jobs it hands back, and the hit set it
// works on. The hit set wraps a committed map state with what the build needs
// besides it: the edit events with their payload, the level threshold and
// duplicate window, the sample-choice seed, and the per-hit alignment caches.
#include "analysis/map/records/MapRecords.h"
#include "analysis/map/records/SpanSets.h"
#include "analysis/map/session/ProfileStore.h"
#include "audio/detect/Al6.h"
#include "audio/snapshot/LaneSettings.h"
#include "audio/sources/SlotContracts.h"
#include "format/instruments/Instrument.h"

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace kv6::detect {

// The duplicate rule of the working lists, kept for the live side.
struct DuplicateRule {
    std::int64_t window = 0;
    std::int64_t guard = 0;
    std::int32_t decimation = 1;
    std::int64_t spanReach = 0;
    std::uint8_t spanMode = 0;
    std::int64_t tolerance = 0;
};

// A user's hit edit with its payload, as the build applies it.
struct BuildEvent {
    std::int32_t id = 0;
    std::uint8_t kind = 0;  // 0 remove near, 1 add, 2 move, 3 level, 4 sample, 5 value, 6 remove one
    std::uint8_t lane = 0;
    std::int64_t frame = 0;
    std::int64_t value = 0;  // move distance, sample id, kind-5 value
    float level = 0.0f;
    std::int64_t secondFrame = -1;  // the hit the event applies to; -1 none
    std::uint8_t marked = 0;        // 1: the audio side applies it live
    std::uint8_t flags = 0;         // 32: make an edit mark; bit 0 carried into the mark
    std::int8_t position = -1;
    float confidence = -1.0f;  // an add event's pitch
};

inline constexpr std::uint8_t kEventMakesMark = 32;
inline constexpr std::uint8_t kHitUserRemoved = 4;
inline constexpr std::uint8_t kHitCarried = 16;

// A hit's cached alignment, valid for a trigger of the same sample and lane key.
struct HitCacheEntry {
    std::int64_t frame = 0;
    std::int32_t offset = 0;
    float fraction = 0.0f;
    std::int32_t sample = 0;
    std::uint32_t key = 0;
};

// The build's hit set. The map state's hit records are read as: strength =
// level at most 1, level = level, generation = revision, pitch = measure, gauge
// level = rms, window offset = onsetIndex. Hit lists need not be sorted.
struct HitSet {
    const map::MapStateRecord* hits = nullptr;  // rate, decimation, length, lanes, lanePresent
    std::uint64_t seed = 0;
    std::uint32_t word = 0;
    float levelThreshold = 0.0f;
    float duplicateWindowMs = 0.0f;
    std::vector<BuildEvent> events;  // in the order the user made them
    // Per lane, sorted by frame; the build rewrites a lane's list after its pass.
    std::array<std::vector<HitCacheEntry>, map::kLaneCount> caches;
};

}  // namespace kv6::detect

namespace kv6::map {

struct TriggerRecord {
    std::int64_t frame = 0;
    std::int32_t alignOffset = 0;
    std::int32_t sample = 0;  // 1-based; 0 none
    float velocity = 0.0f;
    std::uint8_t lane = 0;
    float gain = 0.0f;
    float fraction = 0.0f;
    std::uint8_t added = 0;
    float eventValue = 0.0f;
    float pitch = -1.0f;
    std::int16_t column = 1;
    std::uint8_t gaugeUsed = 0;
    float level = 0.0f;
    std::int64_t recordFrame = 0;
    std::uint32_t generation = 0;
    std::uint8_t pendingCopy = 0;
    std::uint32_t reservedWord = 0;
    std::uint8_t reservedByte = 0;
    std::uint8_t carried = 0;
    std::int8_t forcedPosition = -1;
    std::int8_t position = -1;
    std::int32_t eventId = 0;
    // The frame of the hit's attack as the detector found it, moved with the
    // hit and on the timeline of startKey(); -1 for a hit without a detected
    // onset (added by an event).
    std::int64_t onset = -1;

    // The frame the sample starts at. Any thread, wait-free.
    std::int64_t startKey() const noexcept { return frame - alignOffset; }
};

struct WindowMark {
    std::int64_t frame = 0;
    std::int64_t onset = 0;
    std::uint8_t inside = 0;
};

struct EditMark {
    std::int64_t anchor = 0;
    std::int64_t frame = 0;
    std::int64_t value = 0;
    std::int32_t eventId = 0;
    float level = 0.0f;
    std::uint8_t kind = 0;
    std::int8_t position = -1;
    std::uint8_t hasOnset = 0;
    std::uint8_t flagWithoutOnset = 0;
};

// The session record copied into a lane analysis.
struct SessionTable {
    std::vector<std::int32_t> values;
    std::uint64_t word = 0;
    std::uint32_t size = 1024;
};

using LiveFrame = std::pair<std::int64_t, std::int32_t>;  // frame, generation

template <class T>
using PerLane = std::array<std::vector<T>, kLaneCount>;

struct LaneAnalysis {
    PerLane<TriggerRecord> triggers;  // sorted by frame - alignOffset
    std::int64_t rateNumerator = 1;
    std::int64_t rateDenominator = 1;
    PerLane<FrameSpan> settledSpans;
    SessionTable sessionTable;
    std::uint32_t hitSetWord = 0;
    std::int64_t commonLatency = 0;
    std::array<const Instrument*, kLaneCount> instruments {};
    PerLane<LiveFrame> liveFrames;
    PerLane<TriggerRecord> pendingTriggers;
    PerLane<WindowMark> windowMarks;
    detect::DuplicateRule duplicateRule;
    std::uint8_t duplicateRuleOn = 0;
    PerLane<std::int64_t> deferredFrames;
    std::int64_t lookAhead = 0;
    std::uint8_t keepUnmoved = 0;
    std::array<std::uint8_t, kLaneCount> polarityFlipped {};
    PerLane<EditMark> editMarks;
    PerLane<std::int64_t> removalFrames;
    std::int64_t tenMs = 0;
    std::int64_t thirtyMs = 0;
    std::int64_t windowLength = 0;
    // Set by the engine rebuild: Kit input where the committed map suppresses
    // the live triggers.
    std::uint8_t mapSuppressed = 0;
    // The Kit path's moved hits (the engine rebuild; the build leaves them
    // empty): per lane the lane's two kit keys and the onset tolerance the
    // stored results were matched with, the moved hits' key frames, and the
    // window-offset onsets of those inside settled spans, both ascending.
    std::array<std::array<std::uint32_t, 2>, kLaneCount> movedKeys {};
    std::array<std::int64_t, kLaneCount> movedTolerance {};
    PerLane<std::int64_t> movedFrames;
    PerLane<std::int64_t> movedOnsets;
};

// A profile analysis handed to the caller instead of run by the build.
struct AnalysisJob {
    std::uint8_t lane = 0;
    std::int64_t frame = 0;
    std::int32_t sample = 0;
    std::uint32_t kitKey = 0;
    std::int32_t profileId = 0;
    std::int64_t recordFrame = 0;
};
static_assert(sizeof(AnalysisJob) == 40, "the 40-byte job record");

struct LaneInputs {
    std::uint8_t deferAnalysis = 0;
    std::uint8_t liveMode = 0;
    std::uint8_t keepVoteResults = 0;
    std::uint8_t restrictToWindows = 0;
    std::array<FrameSpan, 2> windows {};
    std::uint8_t windowsPosted = 0;
    std::unique_ptr<detect::Al6>* al6Slot = nullptr;
    std::vector<AnalysisJob>* analysisJobs = nullptr;
    std::array<const Instrument*, kLaneCount> instruments {};
    std::array<render::TriggerFrontEnd, kLaneCount> choiceSettings {};
    std::int64_t commonLatency = 0;
    std::int32_t latencyAdjust = 0;
    std::int32_t sessionRate = 0;
    detect::Al6Key al6Key {};
    const ProfileStore* profileStore = nullptr;
    const LaneSpanSet* spanRecord = nullptr;
    const SessionTable* sessionTableSource = nullptr;
    std::uint32_t initialHand = 0;
    std::int32_t elapsedScale = 0;
    std::uint8_t generatorKind = 0;
    std::int32_t generatorSkip = 0;
    std::uint8_t polarityVote = 0;
    std::array<std::uint8_t, kLaneCount> polarityHeld {};
    std::array<std::uint8_t, kLaneCount> enginePolarity {};
    std::uint8_t dedupeOn = 0;
    std::uint8_t markWindows = 0;
    std::uint8_t spanMode = 0;
    std::uint8_t tenMsRule = 0;
    std::uint8_t alignEditedNow = 0;
    std::uint8_t keepUnmoved = 0;
};

// What collectLaneInputs reads from the session, the lane engines and the render
// state, as plain values (their owners fill it).
struct LaneInputSources {
    std::array<const Instrument*, kLaneCount> instruments {};
    std::array<render::TriggerFrontEnd, kLaneCount> frontGroups {};
    std::array<std::int64_t, 12> pathLatencies {};
    std::array<std::uint8_t, 12> pathSwitches {};
    std::int32_t latencyAdjust = 0;
    std::int32_t sessionRate = 0;
    detect::Al6Key detectorKey {};
    const ProfileStore* profileStore = nullptr;
    const LaneSpanSet* spanRecord = nullptr;
    const SessionTable* sessionTable = nullptr;
    std::uint32_t initialHand = 0;
    std::int32_t elapsedScale = 0;
    std::uint8_t generatorKind = 0;
    std::int32_t generatorSkip = 0;
    std::uint8_t polarityVote = 0;      // session byte
    std::uint8_t wholeTrack = 0;        // session byte
    std::uint8_t renderLiveBlock = 0;   // the render-state byte that also turns live mode off
    std::uint8_t windowsPosted = 0;
    std::uint8_t duplicateSwitch = 0;
    std::uint8_t markSwitch = 0;
    std::uint8_t spanSwitch = 0;
    std::uint8_t unmovedSwitch = 0;
    std::array<std::uint8_t, kLaneCount> polarityHoldBytes {};
    std::array<std::uint8_t, kLaneCount> polarityBytes {};
};

// Fills the build's input record: zeroes it, then copies and derives every field
// collected from the sources. Message thread, wait-free.
void collectLaneInputs(LaneInputs& out, const LaneInputSources& sources) noexcept;

// The slot a lane analysis is published through, with its retire list.
using AnalysisSlot = PublishSlot<LaneAnalysis>;

// Swaps the new analysis in with one atomic exchange and retires the previous
// one with the slot's epoch; publishing into an empty slot retires nothing.
// True when something was retired. The caller holds the hand-over mutex.
// Message thread; allocates.
bool publishAnalysis(AnalysisSlot& slot, std::unique_ptr<LaneAnalysis> next);

// Adds the marked hit events and remove-near frames of the hit set to the
// analysis when bit 0 of the switch word is set.
// Message thread; allocates.
void markEdits(std::uint32_t switchWord, const detect::HitSet& set, const LaneSpanSet* spans,
               LaneAnalysis& analysis);

// Empties the six vectors and appends every span of each lane of the record.
// Message thread; allocates.
void copyTaggedSpans(std::array<TaggedSpans, kLaneCount>& out, const LaneSpanSet& record);

// Move-assigns six per-lane vectors, lane 0 first. Message thread, wait-free.
template <class T>
void moveLaneVectors(PerLane<T>& target, PerLane<T>& source) noexcept
{
    for (int lane = 0; lane < kLaneCount; ++lane)
        target[static_cast<std::size_t>(lane)] = std::move(source[static_cast<std::size_t>(lane)]);
}

}  // namespace kv6::map

namespace kv6::detect {

struct OnsetQuery {
    const map::MapStateRecord* committed = nullptr;
    int lane = 0;
    std::int64_t centre = 0;
    std::int64_t tolerance = 0;
};

// How many of the frames belong to a committed hit of the lane whose onset lies
// within the tolerance of the centre. Message thread, wait-free.
std::int32_t countOnsetsNear(const std::int64_t* frames, std::size_t count, const OnsetQuery& query) noexcept;

}  // namespace kv6::detect
