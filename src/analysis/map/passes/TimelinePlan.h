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

// One lane's share of one owned timeline piece: the source range to analyse
// and what plays just before it.
struct AraPlanSegment {
    std::uint8_t lane = 0;  // 0 kick .. 5 crash
    std::int32_t sourceIndex = 0;
    std::int64_t srcStart = 0;
    std::int64_t srcEnd = 0;
    std::int64_t pieceStart = 0;
    std::int64_t pieceEnd = 0;
    std::int64_t gapBefore = 0;
    bool firstInTimeline = false;
    std::int32_t prevSourceIndex = -1;
    std::int64_t prevSrcStart = 0;
    std::int64_t prevSrcEnd = 0;
    double prevRatio = 1.0;
};

// The document's timeline cut into per-lane segments and the gaps between
// regions; length 0 when there is nothing to plan.
struct AraTimelinePlan {
    using Segment = AraPlanSegment;
    std::vector<AraPlanSegment> segments;
    std::vector<SampleRange> gaps;
    std::int64_t length = 0;
};

// The non-empty ranges sorted by start, overlapping or touching ones merged.
// Any thread; allocates.
std::vector<SampleRange> mergedRanges(std::vector<SampleRange> ranges);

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

// Drops the analysis inside the ranges (any order; empty ones ignored) on
// every lane, so that they are analysed again: the committed hits there, the
// onset entries, analysis blocks and their coverage, the profile records and
// a representative slot inside, and every span part there becomes
// Unanalysed. The user's events stay bound and are re-resolved.
// Message thread; allocates.
void invalidateRanges(map::MapSession& session, std::vector<SampleRange> ranges);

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
