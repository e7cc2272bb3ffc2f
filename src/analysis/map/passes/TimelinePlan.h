#pragma once
// Keeping the committed map (map state 0) and its span set in step with a new
// timeline plan: what the plan no longer covers is cleared before a full pass
// queues its jobs, and the plan's gaps, which hold nothing to analyse, are
// settled when the pass finishes. Also the span set's reset to one Unanalysed
// span per lane.
//
// Threads: message thread only; the session is not locked.
#include "analysis/map/records/MapRecords.h"
#include "analysis/map/records/SpanSets.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv6::map {
class MapSession;
}

namespace kv6::ara {

// A [start, end) pair of timeline samples; lists are kept sorted and merged.
struct SampleRange {
    std::int64_t start = 0;
    std::int64_t end = 0;

    bool operator==(const SampleRange&) const = default;
};

// What plan application reads of the document's timeline plan: its length,
// each lane's analysable pieces and the gaps between regions. The planner that
// cuts the document into it fills the rest of its record.
struct AraTimelinePlan {
    struct Segment {
        std::uint8_t lane = 0;
        std::int64_t pieceStart = 0;
        std::int64_t pieceEnd = 0;
    };
    std::int64_t length = 0;
    std::vector<Segment> segments;
    std::vector<SampleRange> gaps;
};

// Counts of one applyTimelinePlan.
struct ClearReport {
    std::int64_t hitsRemoved = 0;
    std::int64_t eventsRebound = 0;
    std::int64_t staleRanges = 0;
    std::int64_t effectiveLength = 0;
    std::int64_t gapsCleared = 0;
    std::int64_t gapHitsRemoved = 0;
};

// Per active lane: clears everything outside the plan's pieces and gaps
// (hits removed, the user's events there unbound, block entries, profile
// records and the representative slot) and everything inside the gaps.
// Message thread; allocates.
void applyTimelinePlan(ClearReport& report, map::MapSession& session, const AraTimelinePlan& plan,
                       std::int32_t generation);

// Stores the non-empty gaps, sorted by start, as the session's gapRanges.
// Message thread; allocates.
void installTimelineGaps(map::MapSession& session, std::vector<SampleRange> gaps);

// Settles each gap on every active lane: its Unanalysed and Stale pieces lose
// their hits and become Settled with the generation. Message thread; allocates.
void settlePassGaps(map::MapSession& session, const SampleRange* gaps, std::size_t count, std::int32_t generation);

}  // namespace kv6::ara

namespace kv6::map {

// One Unanalysed span [0, length) per lane (a length of 0 or less means
// unbounded) and empty pending lists; the lanes' on flags stay.
// Message thread; allocates.
void resetLaneRanges(LaneSpanSet& table, std::int64_t length);

}  // namespace kv6::map
