#pragma once
// The pieces of the stage driver's segment loop that stand on their own: the
// passes a call makes and the lane input set moved to each.
#include "audio/block/LaneInputSet.h"
#include "audio/block/TransportSegments.h"
#include "audio/render/LaneMeasures.h"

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
