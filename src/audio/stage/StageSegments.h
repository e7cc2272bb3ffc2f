#pragma once
// The pieces of the stage driver's segment loop that stand on their own: the
// passes a call makes and the lane input set moved to each.
#include "audio/block/LaneInputSet.h"
#include "audio/block/TransportSegments.h"
#include "audio/pass/LaneMeasures.h"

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
// the segment has frames, no model path runs and the ring is on; otherwise a
// positioned segment feeds the analysis feed unless the host-rate tracker is
// active. Without a ring producer (`ringProducer` false) source 1 falls back to
// the analysis feed under the same conditions as source 0.
enum class SegmentFeed : std::uint8_t { None = 0, BlockRing = 1, AnalysisFeed = 2 };
SegmentFeed segmentFeed(std::uint8_t analysisSource, std::int64_t position, std::int32_t length, bool trackerActive,
                        bool modelPath, bool ringEnabled, bool ringProducer) noexcept;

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
