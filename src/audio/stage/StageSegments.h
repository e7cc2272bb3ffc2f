#pragma once
// The pieces of the stage driver's segment loop that stand on their own: the
// passes a call makes and the lane input set moved to each.
#include "analysis/map/records/BlockHistory.h"
#include "audio/block/LaneInputSet.h"
#include "audio/block/TransportSegments.h"
#include "audio/hits/CandidateScoring.h"
#include "audio/hits/OnsetDetectorB.h"
#include "audio/pass/LaneMeasures.h"
#include "audio/pass/MapEvents.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

namespace kv6::render {

// The (start, end) engine-frame ranges the map playback is scheduled for,
// sorted by start; published to the audio thread through a slot.
struct MapRangeRecord {
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
};

// One pass of the segment loop: the timeline position (-1 none), the frames
// already processed before it and its length.
struct SegmentStep {
    std::int64_t position = -1;
    std::int32_t done = 0;
    std::int32_t length = 0;
};

// The passes of a call of n frames: one per planned segment, the last taking
// the rest of the call; one pass at position -1 for a plan without segments;
// with no plan at all (no transport step ran) one pass at `hostPosition`.
// Returns the count (0 for n <= 0). Any thread, wait-free.
std::int32_t segmentSteps(const BlockSegments* plan, std::int64_t hostPosition, std::int32_t n,
                          std::array<SegmentStep, 2>& steps) noexcept;

// The call's input set moved to a segment: every pointer advanced by `done`,
// every frame count `length`. Any thread, wait-free.
LaneInputSet segmentInputs(const LaneInputSet& inputs, std::int32_t done, std::int32_t length) noexcept;

// The stretch of a segment the committed map plays. A host-rate restart point
// after the segment start cuts `skip` frames off its front (what lies before it
// was scheduled already); in the first segment of a resumed call the frames
// before `prev` were played by the render ahead of playback, and a segment
// starting after `prev` first takes the gap [leadFrom, leadTo).
struct MapPlayWindow {
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::int32_t skip = 0;
    std::int64_t leadFrom = 0;
    std::int64_t leadTo = 0;  // leadTo > leadFrom only when there is a gap
};

// The window of a segment at `position` of `length` frames; `restartTo` is
// kNoPosition when the tracker reports none, `prev` the expected position the
// call resumed at (used only when `firstOfResumed`). Any thread, wait-free.
MapPlayWindow mapPlayWindow(std::int64_t position, std::int32_t length, std::int64_t restartTo, bool firstOfResumed,
                            std::int64_t prev) noexcept;

// Whether a segment plays the committed map at all: the map is the analysis
// source (0), the host-rate report does not suppress it and the planner gave
// the segment a position. Any thread, wait-free.
bool segmentPlaysMap(std::uint8_t analysisSource, std::uint8_t suppressMap, std::int64_t position) noexcept;

// What a segment feeds after the lane pass. Source 1 feeds the block ring when
// the segment has frames, no model path runs and the ring is on. Whatever the
// source, a positioned segment feeds the analysis feed unless the host-rate
// tracker is active: every preparation readies the lane detectors with kind 1,
// so source 1 is the Drum mode's source too, and the map's live analysis runs
// on that feed. Any thread, wait-free.
struct SegmentFeeds {
    bool blockRing = false;
    bool analysisFeed = false;
    bool operator==(const SegmentFeeds&) const = default;
};
SegmentFeeds segmentFeeds(std::uint8_t analysisSource, std::int64_t position, std::int32_t length, bool trackerActive,
                          bool modelPath, bool ringEnabled) noexcept;

// The producer side of the block ring: blocks written since the feed
// restarted, the offset from the source lane's positions to stream frames,
// the stream number the ring carries, the host block's start (steady clock,
// microseconds; -1 none) and the frames covered so far.
struct BlockRingClock {
    std::int64_t blockCounter = 0;
    std::int64_t blockOffset = 0;
    std::int32_t streamNumber = 0;
    std::uint8_t enabled = 0;
    std::int64_t total = 0;
    std::int64_t blockTime = -1;

    // A new stream: counters at 0, the stream number one on. Audio thread, or
    // while no block runs; wait-free.
    void restart() noexcept;
};

// What the block ring takes of the source lane in one segment: the
// detector's per-block records, its detection records (the triggered ones
// are hit marks) and the base that puts their positions on the lane's clock.
struct RingLaneBlock {
    const detect::FrameSummary* blocks = nullptr;
    std::int32_t blockCount = 0;
    const detect::DetectionRecord* marks = nullptr;
    std::int32_t markCount = 0;
    std::int64_t base = 0;
};

// One segment of the block ring: a block record per detector block (counted
// as dropped when the ring is full) and a mark record per hit, positioned in
// stream frames of 256 x max(1, decimation) per block. A decimation other than
// the ring's restarts the stream. Audio thread (the ring's one producer),
// wait-free.
void feedBlockRing(BlockHistoryRing& ring, BlockRingClock& clock, std::int32_t decimation,
                   const RingLaneBlock& lane) noexcept;

inline constexpr std::int32_t kLookAheadEntries = 64;
// A hit's key may lie this far after its frame and still be looked ahead.
inline constexpr std::int64_t kLookAheadLeadReach = 65536;

// The stretch a segment looks ahead over: its position and length, the loop
// end that cuts the window (kNoPosition: none) and, in the first segment of a
// resumed call, the position before which no voice starts (kNoPosition: none).
struct LookAheadWindow {
    std::int64_t position = 0;
    std::int32_t length = 0;
    std::int64_t loopEnd = kNoPosition;
    std::int64_t notBefore = kNoPosition;
};

// The committed map's hits whose voices start in the segment ahead of their
// key: for every lane with a look-ahead A above 0 (`lookAhead`, frames), the
// hits whose key lies in [position, position + length + A) (cut at the loop
// end; with `ranges`, only keys inside one of them) and whose start,
// clamp(frame, key - A, key), lies in the segment. Each becomes a transport
// event {start offset, key, flags (2, plus 1 when the hit's map frame is
// known), the map frame (the key when unknown), hit}. At most `capacity`
// (kLookAheadEntries), lanes in order. Returns the count. Audio thread,
// wait-free.
std::int32_t lookAheadList(const map::CommittedMap& map, const std::array<std::int64_t, 6>& lookAhead,
                           const MapRangeRecord* ranges, const LookAheadWindow& window, TransportEvent* out,
                           std::int32_t capacity = kLookAheadEntries) noexcept;

inline constexpr std::int64_t kRateFeedRing = 32768;
inline constexpr std::int32_t kRateFeedScratch = 16384;

// The decimated signal of the hat or tom lane for a consumer outside the
// render: one producer (the audio thread), one consumer advancing `read`. A
// full ring drops the segment's samples but still counts them as offered, so
// the consumer can see the gap.
struct RateFeed {
    std::atomic<std::uint8_t> enabled{0};
    std::vector<float> ring;  // kRateFeedRing floats once prepared
    std::atomic<std::int64_t> read{0};
    std::atomic<std::int64_t> write{0};
    std::atomic<std::int64_t> offered{0};

    // Sizes the ring and clears the indices; only while no block runs.
    // Message thread; allocates.
    void prepare();
};

// One segment of a feed: the last min(length, 16,384) samples of the lane's
// history (0 where the history does not hold them) appended when they fit.
// `scratch` holds kRateFeedScratch floats. Returns the samples appended.
// Audio thread, wait-free.
std::int32_t feedRateReduced(RateFeed& feed, const AnalysisHistory& source, std::int32_t length, float* scratch) noexcept;

}  // namespace kv6::render
