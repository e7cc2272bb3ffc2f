#pragma once
// The live analysis feed: once per rendered segment, after the six-lane pass,
// the audio thread copies what each lane's layer engine found (frame
// summaries, gate decisions, detection windows), the extent of replayed and
// live stretches and the block's loudness track into preallocated rings. The
// map session's glue drains them on the message thread. Nothing here
// allocates, locks or blocks: a full ring drops the new record and, for most
// rings, counts it.
#include "audio/feed/FeedRing.h"
#include "audio/feed/FeedState.h"
#include "audio/feed/FrameTrack.h"
#include "audio/feed/HitCaptures.h"
#include "audio/feed/OnsetSnapshots.h"
#include "audio/hits/CandidateScoring.h"
#include "audio/hits/OnsetDetectorB.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace kv6::render {

inline constexpr std::int32_t kFeedWindowLength = 2304;

// Frame summary (isReplayLevel 0, isGate 0), gate event (0, 1) or replay
// level (1, 0) in one slot layout; fields a kind does not use stay 0.
struct FeedHitRecord {
    std::int64_t frame = 0;     // summary: frame in hops; gate and replay level: hop
    float value0 = 0.0f;        // summary: first level; gate: level; replay: peak
    float value1 = 0.0f;        // summary: peak; replay: rms
    float value2 = 0.0f;        // summary: rms
    std::uint8_t code = 0;
    std::array<std::uint16_t, 16> values{};  // summary: unit values; replay: sub-peaks
    std::uint16_t confidence = 0;
    std::uint8_t subHop = 0;
    std::uint8_t lane = 0;
    std::uint8_t isReplayLevel = 0;
    std::uint8_t isGate = 0;
};

// Detection window (end < 0) or replay segment (end >= 0).
struct FeedSpanRecord {
    std::int64_t position = 0;  // window: timeline position; segment: span start
    float level = 0.0f;
    float levelClamped = 0.0f;
    float onsetRms = 0.0f;
    std::int32_t onsetIndex = 0;
    std::uint8_t lane = 0;
    std::uint8_t windowStored = 0;
    std::uint8_t replay = 0;
    std::int64_t serial = 0;
    std::int64_t end = -1;
    std::int64_t runStart = -1;
    std::uint8_t held = 0;
    std::uint8_t inHoldOff = 0;
    std::uint8_t keepPolarity = 0;
};

struct FeedRegion {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::uint8_t lane = 0;
};

struct FeedWindow {
    std::uint8_t lane = 0;
    std::uint8_t replay = 0;
    std::uint8_t historyShort = 0;
    std::int64_t position = 0;
    std::array<float, kFeedWindowLength> samples{};
};

struct FeedSegment {
    std::int64_t runStart = -1;
    std::int64_t expectedNext = -1;
    std::int64_t serial = 0;
    std::int64_t spanStart = -1;
    std::int64_t spanEnd = -1;
};

struct FeedOpenRegion {
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool open = false;
};

struct ReplayLevelAccumulator {
    std::int64_t hop = -1;
    float peak = 0.0f;
    float sum = 0.0f;
    std::array<float, 16> subPeaks{};
    std::int32_t count = 0;
};

// What the feed reads of one lane in one block: the lane engine's switches
// and the layer engine's block results. Filled by the stage driver.
struct FeedLaneView {
    bool enabled = false;
    bool hasKit = false;  // the lane engine has a detector
    const detect::FrameSummary* frameSummaries = nullptr;
    std::int32_t frameSummaryCount = 0;
    const detect::DetectionRecord* events = nullptr;
    std::int32_t eventCount = 0;
    bool gateEnabled = false;
    bool scoringEnabled = false;
    std::int64_t hitOrigin = 0;
    float gateLevelSetting = -1.0f;  // negative: use the default
    float gateLevelDefault = 0.0f;
    std::int32_t variant = 0;        // 0 = onset detector A
    const float* analysisSamples = nullptr;  // detector A's analysis input block
    std::int32_t analysisCount = 0;
    std::int64_t analysisEnd = 0;
    // Detector A's clock: factor d, base b and offsets o1, o2.
    std::int32_t analysisFactor = 1;
    std::int64_t analysisBase = 0;
    std::int64_t analysisOffset1 = 0;
    std::int64_t analysisOffset2 = 0;
    bool snapshotOnsets = false;  // the detector settings' three snapshot switches are all on
};

// A level in [0, 1] as a 16-bit code (0 for anything not above 0, NaN too).
// Any thread, wait-free.
std::uint16_t unitCode(float v) noexcept;

// A frame summary's flag byte as the map reads it: the first flag byte times
// 4, and the second's bits 0, 1 and 2 as 16, 8 and 32. Any thread, wait-free.
std::uint8_t summaryFlags(const detect::FrameSummary& s) noexcept;

// A position relative to the engine's block positions on the lane's analysis
// clock: detector A's decimated clock, or x - hitOrigin for detector B.
// Any thread, wait-free.
std::int64_t mapToAnalysisClock(const FeedLaneView& lane, std::int64_t x) noexcept;

// Hit positions the map session wants captured for one lane, published through
// an atomically loaded pointer and only read here.
struct CaptureList {
    std::vector<std::int64_t> hitPositions;  // sorted
    std::vector<std::pair<std::int64_t, std::int64_t>> captures;  // (hit, reference), sorted by hit
    std::uint8_t forReplay = 0;
};

// The block as the feed sees it.
struct FeedBlock {
    const float* inputLeft = nullptr;
    const float* inputRight = nullptr;
    std::array<const float*, kFeedLaneCount> laneLeft{};
    std::array<const float*, kFeedLaneCount> laneRight{};
    std::int32_t n = 0;
    std::array<bool, kFeedLaneCount> laneActive{};
    bool replay = false;
    bool feedOff = false;
};

// The last 2304 analysis samples of a lane, for windows the map session asks for.
struct TailStore {
    std::array<float, kFeedWindowLength> samples{};  // indexed by analysis position mod 2304
    std::int64_t listEnd = -1;  // end of the block whose list was last processed
    std::int64_t written = 0;   // written contiguously while a list was present
    std::int64_t lastEnd = -1;
    std::int64_t filled = 0;    // contiguous analysis samples seen
};

inline constexpr std::uint32_t kDefaultSnapshotCapacity = 64;

struct AnalysisFeed {
    // Sizes the window store (rounded up to a power of two) and closes every
    // open segment. Preparation (the audio thread not running the feed); allocates.
    void prepare(std::int32_t sessionRate, std::int32_t factor, bool holdOff, std::uint32_t windowCapacity,
                 std::int32_t maxBlock, std::uint32_t snapshotCapacity = kDefaultSnapshotCapacity,
                 bool snapshots = true);

    // Empties every ring and resets the per-lane state (the map session's
    // reset). Only while the audio thread does not run the feed. Any thread, wait-free.
    void reset() noexcept;

    // Closes what the feed has half-collected, as the rings' producer: every
    // lane's replay level hop goes into the hit ring, its open replay segment
    // into the span ring and its open region into the region ring (full rings
    // drop as the feed does); captures, tail stores and snapshot trackers
    // start over. The rate, the hold-offs and the re-arm state stay.
    // Audio thread, wait-free (or while the feed does not run).
    void closePending() noexcept;

    // Drop counters, read by the timer poll. Any thread, wait-free.
    std::uint64_t droppedHitCount() const noexcept { return droppedHits.load(std::memory_order_relaxed); }
    std::uint64_t droppedSpanCount() const noexcept { return droppedSpans.load(std::memory_order_relaxed); }
    std::uint64_t droppedWindowCount() const noexcept { return droppedWindows.load(std::memory_order_relaxed); }
    std::uint64_t droppedSnapshotCount() const noexcept { return droppedSnapshots.load(std::memory_order_relaxed); }

    FeedRing<FeedHitRecord, 8192> hitRing;
    std::atomic<std::uint64_t> droppedHits{0};
    FeedRing<FeedSpanRecord, 2048> spanRing;
    std::atomic<std::uint64_t> droppedSpans{0};
    FeedRing<FeedRegion, 512> regionRing;  // drops are silent
    FeedStore<FeedWindow> windowStore;
    std::atomic<std::uint64_t> droppedWindows{0};
    FrameTrack frames;
    HitCaptures captures;
    std::array<TailStore, kFeedLaneCount> tailStores{};
    std::atomic<std::uint64_t> windowsCaptured{0};
    std::atomic<std::uint64_t> windowsHistoryShort{0};
    std::atomic<std::uint64_t> windowsDropped{0};

    std::array<FeedSegment, kFeedLaneCount> segments{};
    std::array<FeedOpenRegion, kFeedLaneCount> regions{};
    std::array<std::int64_t, kFeedLaneCount> holdUntil{-1, -1, -1, -1, -1, -1};
    std::array<bool, kFeedLaneCount> rearmPending{};
    std::array<float, kFeedLaneCount> rearmPeak{-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
    std::array<std::int64_t, kFeedLaneCount> rearmOrigin{};
    bool holdOffEnabled = false;
    std::int32_t rateFactor = 1;
    std::int32_t rate = 44100;
    std::int64_t segmentSerial = 0;
    std::array<ReplayLevelAccumulator, kFeedLaneCount> replayLevels{};

    // Onset snapshots: one tracker per lane, sized by prepare().
    std::vector<OnsetSnapshotTracker> snapshotTrackers;
    FeedStore<OnsetSnapshot> snapshotRing;
    std::atomic<std::uint64_t> droppedSnapshots{0};
    bool snapshotsEnabled = false;

    // Recent hit windows per lane, cleared by the hit table reset.
    HitTable hitTable{};
    PlayAnchor anchor{};
    // Invalidations: one pending record and a staging queue that the analysis
    // reset moves into the render engine's invalidation ring (none until the
    // pass is wired: then the reset loses and counts them).
    map::InvalidationRing* invalidationRing = nullptr;
    std::atomic<std::uint64_t> invalidationsDropped{0};
    std::uint8_t invalidationPending = 0;
    InvalidationRecord pendingInvalidation{};
    std::array<InvalidationRecord, kInvalidationStaging> staging{};
    std::uint32_t stagingWrite = 0;
    std::uint32_t stagingRead = 0;
    std::uint64_t pendingCount = 0;
    // Reset bits posted by other threads, taken by the audio thread at its next block.
    std::atomic<std::uint32_t> resetRequest{0};
};

// Stores the lane's analysis input in its tail store and, for each hit
// position of the list inside the block, publishes the 2304 analysis samples
// ending at it (at most eight per block). A null list only keeps the store.
// Audio thread, wait-free.
void captureListWindows(AnalysisFeed& feed, std::uint32_t lane, const FeedLaneView& view, std::int64_t blockStart,
                        std::int64_t laneBlockStart, const CaptureList* list) noexcept;

// The snapshot tracker of one lane for one block: picks onsets from the lane's
// frame summaries and publishes the 2304 analysis samples that end three hops
// after each. A lane that does not qualify (snapshots off, gate on, detector
// B, no analysis input, a replayed block) resets its tracker instead.
// Audio thread, wait-free.
void trackOnsetSnapshots(AnalysisFeed& feed, std::size_t lane, const FeedLaneView& view, bool replay,
                         std::int64_t blockStart, std::int64_t laneBlockStart) noexcept;

// Forgets the lane's stored analysis samples. Audio thread, wait-free.
void resetTailStore(TailStore& store) noexcept;

inline constexpr std::int64_t kRearmAtBlockStart = std::numeric_limits<std::int64_t>::min();

// Publishes one rendered segment. blockStart is the block's timeline position;
// laneBlockStart the start the lane engines ran with (their positions are
// relative to it). reference may be null; a lane at or beyond lists.size(), or
// with a null entry, has no capture list. Returns at once when n < 1.
// Audio thread, wait-free.
void analysisFeed(AnalysisFeed& feed, std::span<const FeedLaneView, kFeedLaneCount> lanes, const FeedBlock& block,
                  std::int64_t blockStart, std::int64_t laneBlockStart, const ReferenceAnalysis* reference,
                  std::span<const CaptureList* const> lists = {}) noexcept;

}  // namespace kv6::render
