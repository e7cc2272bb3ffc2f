#pragma once
// How the host transport moved since the previous block: the block cut at the
// host loop end into at most two contiguous timeline segments, a tracker that
// notices a host advancing at a rate other than one, and the play anchor the
// analysis feed starts from. All three touch only the records passed in.
#include "audio/block/BlockTransport.h"
#include "audio/block/LaneInputSet.h"
#include "audio/feed/AnalysisFeed.h"

#include <array>
#include <cstdint>
#include <limits>

namespace kv6::render {

struct SegmentCursor {
    std::uint8_t valid = 0;
    std::int64_t next = 0;  // where the next block is expected to start
};

struct BlockSegment {
    std::int64_t position = 0;
    std::int32_t length = 0;
    std::int32_t offset = 0;  // frame offset in the block
};

struct BlockSegments {
    std::uint8_t kind = 0;  // 0 continuous, 1 forward jump, 2 backward jump or loop wrap, 3 stopped
    std::int32_t count = 0;
    std::array<BlockSegment, 2> segments{};
};

struct HostRateTracker {
    std::uint8_t valid = 0;
    std::int64_t lastPosition = 0;
    std::int64_t lastLength = 0;
    std::int64_t framesBefore = 0;
    std::uint8_t candidate = 0;
    std::int64_t candidatePosition = 0;
    std::int64_t candidateFrames = 0;
    double candidateRatio = 1.0;
    std::uint8_t locked = 0;
    std::int64_t lockPosition = 0;
    std::int64_t lockFrames = 0;
    double ratio = 1.0;
    std::uint8_t holding = 0;
    std::int64_t holdRemaining = 0;
};

inline constexpr std::int64_t kNoPosition = std::numeric_limits<std::int64_t>::min();

struct HostRateReport {
    std::uint8_t state = 0;  // 0 nothing, 1 suspected, 2 locked, 3 lost and re-anchored, 4 back at rate one
    double ratio = 1.0;
    std::int64_t restartFrom = kNoPosition;
    std::int64_t restartTo = kNoPosition;
    std::uint8_t suppressMap = 0;
    std::uint8_t continuous = 0;
    std::uint8_t settled = 1;
};

// Classifies the block against the cursor and cuts it at the loop end; never
// more than two segments, none of negative length. Audio thread, wait-free.
void planBlockSegments(BlockSegments& result, SegmentCursor& cursor, const TransportRecord& transport,
                       std::int64_t frames) noexcept;

// Every field 0, the two ratios 1.0. Audio thread, wait-free.
void resetHostRate(HostRateTracker& tracker) noexcept;

// One block of the host-rate tracker: suspects a host that moves by another
// length than the block, locks when the next block confirms the ratio, and
// reports the return to rate one with a hold of `latency` frames.
// Audio thread, wait-free.
void trackHostRate(HostRateReport& report, HostRateTracker& tracker, bool playing, bool positionValid,
                   std::int64_t position, std::int64_t frames, bool continuous, bool reposition,
                   std::int64_t latency) noexcept;

// Arms every lane's anchor at `position` (kNoPosition: no segment) and takes
// each lane's start peak over its first four frames; the feed re-arms each
// lane's hold-off from them at its next block (kNoPosition: from that block's
// start). Audio thread, wait-free.
void armPlayAnchor(AnalysisFeed& feed, std::int64_t position, const LaneInputSet& inputs) noexcept;

}  // namespace kv6::render
