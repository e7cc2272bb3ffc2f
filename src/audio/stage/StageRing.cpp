// The stage driver's two per-segment lists that leave the lanes: the block
// ring the hit editor's live view drains, and the look-ahead of the committed
// map's hits whose voices start before their key.
#include "audio/stage/StageSegments.h"

#include "audio/feed/AnalysisFeed.h"

#include <algorithm>

namespace kv6::render {

// Leaves `enabled` and `blockTime` alone. Records still queued from the old stream stay
// distinguishable because each carries its own stream number.
void BlockRingClock::restart() noexcept
{
    blockCounter = 0;
    blockOffset = 0;
    ++streamNumber;
    total = 0;
}

void feedBlockRing(BlockHistoryRing& ring, BlockRingClock& clock, std::int32_t decimation,
                   const RingLaneBlock& lane) noexcept
{
    const std::int32_t d = std::max(1, decimation);
    // Blocks of another length would not line up with the stream's so far.
    if (ring.decimation.load(std::memory_order_relaxed) != d) {
        clock.restart();
        ring.decimation.store(d, std::memory_order_release);
    }
    // Compared on every call, not just after the restart above, so a restart made elsewhere also
    // reaches the ring with the next segment.
    if (ring.stream.load(std::memory_order_relaxed) != clock.streamNumber)
        ring.stream.store(clock.streamNumber, std::memory_order_release);
    const std::int64_t b = 256 * static_cast<std::int64_t>(d);

    for (std::int32_t i = 0; i < lane.blockCount && lane.blocks != nullptr; ++i) {
        const detect::FrameSummary& s = lane.blocks[i];
        BlockRingRecord r;
        // A block record's position is the block index, while a mark record's is a stream frame.
        r.position = clock.blockCounter;
        r.levels.values = {s.firstLevel, s.peak, s.rms};
        r.levels.words = {0u, static_cast<std::uint32_t>(summaryFlags(s)) << 24};
        for (std::size_t j = 0; j < r.bands.size(); ++j)
            r.bands[j] = unitCode(s.bins[j]);
        r.markValue = 0.0f;
        r.markDetail = -1;
        r.stream = clock.streamNumber;
        r.kind = kBlockRecord;
        r.time = clock.blockTime;
        ring.push(r);  // a full ring counts the drop
        // Maps the summary's position to the end of its block, so it must run before the counter
        // advances. With d = 1, counter 3 and a lane position of 5000, the offset is 1024 - 5000 =
        // -3976, and a mark at 4990 lands on stream frame 1014.
        clock.blockOffset = b * (clock.blockCounter + 1) - (s.position + lane.base);
        // Advances even when the push was dropped, so later blocks keep their place in the stream.
        ++clock.blockCounter;
    }

    // Runs after the blocks because marks use the offset the last block left; a segment without
    // blocks reuses the earlier one.
    for (std::int32_t i = 0; i < lane.markCount && lane.marks != nullptr; ++i) {
        const detect::DetectionRecord& e = lane.marks[i];
        if (e.triggered == 0)
            continue;
        const std::int64_t position = e.position + lane.base + clock.blockOffset;
        // The mark lies before the stream's first frame.
        if (position < 0)
            continue;
        BlockRingRecord r;
        r.position = position;
        r.markValue = std::min(1.0f, e.level);
        r.markDetail = e.onsetIndex;
        r.stream = clock.streamNumber;
        r.kind = kMarkRecord;
        r.time = -1;
        ring.push(r);
    }
    clock.total = clock.blockCounter * b;
}

namespace {

bool inRanges(const MapRangeRecord& record, std::int64_t frame) noexcept
{
    // Only the last range starting at or before the frame is tested, so ranges must be sorted and
    // must not overlap. Ends are exclusive: with (0, 100) and (200, 300), frame 100 is out and 200
    // is in. An empty list holds nothing.
    const auto& r = record.ranges;
    const auto after = std::upper_bound(r.begin(), r.end(), frame,
                                        [](std::int64_t f, const std::pair<std::int64_t, std::int64_t>& x) { return f < x.first; });
    return after != r.begin() && frame < std::prev(after)->second;
}

}  // namespace

std::int32_t lookAheadList(const map::CommittedMap& map, const std::array<std::int64_t, 6>& lookAhead,
                           const MapRangeRecord* ranges, const LookAheadWindow& window, TransportEvent* out,
                           std::int32_t capacity) noexcept
{
    if (out == nullptr || window.length <= 0 || window.position < 0)
        return 0;
    const std::int64_t p = window.position;
    const std::int64_t segmentEnd = p + window.length;
    std::int32_t count = 0;
    for (std::size_t k = 0; k < lookAhead.size() && k < map.lanes.size(); ++k) {
        const std::int64_t a = lookAhead[k];
        const map::CommittedMapLane& lane = map.lanes[k];
        if (a <= 0 || lane.hits == nullptr || lane.hitCount <= 0)
            continue;
        // A voice starts at most `a` before its key, so keys this far past the segment can still
        // start inside it.
        std::int64_t end = segmentEnd + a;
        if (window.loopEnd != kNoPosition && window.loopEnd > p)
            end = std::min(end, window.loopEnd);
        // Sorted by frame; a key lies at most the lead reach after its frame.
        const map::CommittedHit* last = lane.hits + lane.hitCount;
        const map::CommittedHit* at = std::partition_point(lane.hits, last, [&](const map::CommittedHit& h) {
            return map::scaledFrame(map, h.frame) < p - kLookAheadLeadReach;
        });
        for (; at != last; ++at) {
            const std::int64_t frame = map::scaledFrame(map, at->frame);
            // Stopping here relies on the opposite bound too: a key lies no more than the reach
            // before its frame.
            if (frame >= end + kLookAheadLeadReach)
                break;
            const std::int64_t key = map::scaledFrame(map, at->position);
            if (key < p || key >= end)
                continue;
            if (ranges != nullptr && !inRanges(*ranges, frame))
                continue;
            // With a = 512 and key 1600, frame 900 is raised to 1088, frame 1100 stays, and a
            // frame past the key falls back to 1600.
            const std::int64_t start = std::clamp(frame, key - a, key);
            // The half-open test gives a start on the boundary to the following segment alone.
            if (start < p || start >= segmentEnd)
                continue;
            if (window.notBefore != kNoPosition && start < window.notBefore)
                continue;
            // A full list ends the whole search, so later lanes get no entries.
            if (count >= capacity)
                return count;
            const bool known = at->noMapFrame != 1 && at->frame >= 0;
            TransportEvent& e = out[count++];
            e.value = static_cast<std::int32_t>(start - p);
            e.offset = key;
            e.type = static_cast<std::uint8_t>(2 | (known ? 1 : 0));
            e.key = known ? at->frame : key;
            // Points into the map's own hit array, so the event is valid only as long as that map.
            e.hit = at;
        }
    }
    return count;
}

}  // namespace kv6::render
