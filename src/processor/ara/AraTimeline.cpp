/*
 * Turns the ARA document into a list of source segments to analyse. araCollectSources flattens
 * sources, modifications and regions into records in sample positions, cutTimeline settles
 * overlaps so that each stretch has one owner or none, and planTimeline makes segments and gaps of
 * the result. Ranges are half-open throughout. Pieces point into the record array, which must stay
 * in place while they are used.
 */
#include "processor/ara/AraTimeline.h"

#include <algorithm>
#include <cmath>
#include <queue>
#include <tuple>

namespace kv6::ara {

// Appends to the vectors without clearing them; sourceIndex and order follow from their sizes at
// the time. If regions is passed, it gains one entry per record, so the two run in parallel when
// both start out empty.
void araCollectSources(const AraDocumentController6* controller, const AraScope& scope, double rate,
                       std::vector<AraRegionRecord>& records, std::vector<const AraAudioSource6*>& sources,
                       std::vector<const AraPlaybackRegion6*>* regions)
{
    if (controller == nullptr || !std::isfinite(rate) || rate <= 0.0)
        return;
    for (const AraAudioSource6* source : controller->audioSources) {
        if (source == nullptr || source->deactivated)
            continue;
        const std::int64_t index = static_cast<std::int64_t>(sources.size());
        sources.push_back(source);
        const double sourceRate = source->sampleRate;
        if (!std::isfinite(sourceRate) || sourceRate <= 0.0)
            continue;  // keeps its index; no region of it is usable
        for (const AraAudioModification6* edit : source->modifications) {
            if (edit == nullptr || edit->deactivated)
                continue;
            for (const AraPlaybackRegion6* region : edit->playbackRegions) {
                if (region == nullptr || !scope.admits(*region))
                    continue;
                AraRegionRecord r;
                r.sourceIndex = index;
                // The end is converted from the summed time, not as a rounded length added to a
                // rounded start, which could be a sample off. A region with an unusable time is
                // skipped before anything is appended for it.
                if (!roundedSample(region->startInPlaybackTime * rate, r.playStart)
                    || !roundedSample((region->startInPlaybackTime + region->durationInPlaybackTime) * rate, r.playEnd)
                    || !roundedSample(region->startInModificationTime * sourceRate, r.sourceStart)
                    || !std::isfinite(region->durationInModificationTime))
                    continue;
                r.rateRatio = sourceRate / rate;
                const double mod = region->durationInModificationTime;
                // The tolerance is one microsecond up to a duration of one second and grows in
                // proportion beyond that: 100 s allows a difference of 100 microseconds.
                r.unstretched = std::abs(region->durationInPlaybackTime - mod) <= std::max(1.0, std::abs(mod)) * 1e-6;
                // Collection order doubles as stacking order: in cutTimeline the later record wins
                // an overlap.
                r.order = static_cast<std::int64_t>(records.size());
                records.push_back(r);
                if (regions != nullptr)
                    regions->push_back(region);
            }
        }
    }
}

std::vector<TimelinePiece> cutTimeline(const AraRegionRecord* records, std::size_t count, std::int64_t length)
{
    std::vector<TimelinePiece> out;
    if (length < 1)
        return out;
    struct Interval {
        std::int64_t start, end;
        std::size_t index;
    };
    std::vector<std::int64_t> bounds{0, length};
    std::vector<Interval> intervals;
    for (std::size_t i = 0; i < count; ++i) {
        const AraRegionRecord& r = records[i];
        if (r.playStart >= r.playEnd)
            continue;
        // A region wholly outside the timeline collapses to an empty range here and adds no
        // interval, only a bound that the deduplication below removes.
        const std::int64_t a = std::clamp<std::int64_t>(r.playStart, 0, length);
        const std::int64_t b = std::clamp<std::int64_t>(r.playEnd, 0, length);
        bounds.push_back(a);
        bounds.push_back(b);
        if (a < b)
            intervals.push_back({a, b, i});
    }
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    std::sort(intervals.begin(), intervals.end(),
              [](const Interval& x, const Interval& y) { return std::tie(x.start, x.index) < std::tie(y.start, y.index); });
    // On top: the largest order, then the smaller index.
    const auto below = [records](const Interval& x, const Interval& y) {
        const std::int64_t ox = records[x.index].order;
        const std::int64_t oy = records[y.index].order;
        // The queue puts its greatest element on top, so this returns true when x lies under y.
        // For equal orders the larger index counts as lower.
        return ox != oy ? ox < oy : x.index > y.index;
    };
    std::priority_queue<Interval, std::vector<Interval>, decltype(below)> queue(below);
    std::size_t next = 0;
    for (std::size_t i = 1; i < bounds.size(); ++i) {
        const std::int64_t from = bounds[i - 1];
        // Each interval's start is among the bounds, so none begins inside the stretch being
        // handled.
        while (next < intervals.size() && intervals[next].start <= from)
            queue.push(intervals[next++]);
        // Only expired intervals at the top are removed. One buried under a live interval does no
        // harm and is dropped once it surfaces.
        while (!queue.empty() && queue.top().end <= from)
            queue.pop();
        const AraRegionRecord* owner = queue.empty() ? nullptr : &records[queue.top().index];
        // Joins stretches split only by the edge of a hidden region. If A covers [0, 100) and B
        // [20, 50), A on top gives one piece, while B on top gives A, B, A with cuts at 20 and 50.
        if (!out.empty() && out.back().end == from && out.back().owner == owner)
            out.back().end = bounds[i];
        else
            out.push_back({from, bounds[i], owner});
    }
    return out;
}

namespace {

// The piece must have an owner; gaps have to be filtered out before the call.
void sourceRangeOf(const TimelinePiece& piece, std::int64_t& srcStart, std::int64_t& srcEnd)
{
    const AraRegionRecord& o = *piece.owner;
    const double r = o.rateRatio;
    if (std::abs(r - 1.0) < 1e-9) {
        srcStart = o.sourceStart + (piece.start - o.playStart);
        srcEnd = srcStart + (piece.end - piece.start);
    } else {
        // Both ends are rounded from the region's own start, so neighbouring pieces of a region
        // meet exactly in the source. At a ratio of 0.91875, a cut 100 samples in gives 92 both as
        // one piece's end and as the next one's start.
        srcStart = o.sourceStart + static_cast<std::int64_t>(std::floor((piece.start - o.playStart) * r + 0.5));
        srcEnd = o.sourceStart + static_cast<std::int64_t>(std::floor((piece.end - o.playStart) * r + 0.5));
    }
}

}  // namespace

AraTimelinePlan planTimeline(const AraRegionRecord* records, std::size_t count, const std::array<std::uint8_t, 6>& laneOn)
{
    AraTimelinePlan plan;
    std::int64_t length = 0;
    for (std::size_t i = 0; i < count; ++i)
        if (records[i].playStart < records[i].playEnd)
            length = std::max(length, records[i].playEnd);
    plan.length = length;
    if (count == 0 || length <= 0)
        return plan;
    const std::vector<TimelinePiece> pieces = cutTimeline(records, count, length);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const TimelinePiece& piece = pieces[i];
        if (piece.owner == nullptr) {
            plan.gaps.push_back({piece.start, piece.end});
            continue;
        }
        // A stretched piece gives no segment, yet it is not a gap either: it still ends the
        // backward search of a later piece.
        if (!piece.owner->unstretched)
            continue;
        AraPlanSegment seg;
        seg.sourceIndex = static_cast<std::int32_t>(piece.owner->sourceIndex);
        seg.pieceStart = piece.start;
        seg.pieceEnd = piece.end;
        sourceRangeOf(piece, seg.srcStart, seg.srcEnd);
        std::int64_t gapTotal = 0;
        const TimelinePiece* previous = nullptr;
        // Walks back over silence to the nearest owned piece. The pieces must still be in timeline
        // order here, which is why sorting waits until the end.
        for (std::size_t k = i; k-- > 0;) {
            if (pieces[k].owner == nullptr) {
                gapTotal += pieces[k].end - pieces[k].start;
                continue;
            }
            previous = &pieces[k];
            break;
        }
        if (previous == nullptr) {
            // Nothing plays earlier, so all the time from 0 is lead-in. Otherwise only the silence
            // since the previous piece counts: owned up to 100 and again from 160 gives 60.
            seg.gapBefore = piece.start;
            seg.firstInTimeline = true;
        } else {
            seg.gapBefore = gapTotal;
            // After a stretched piece the prev fields keep their defaults, while gapBefore is
            // still set.
            if (previous->owner->unstretched && previous->owner->sourceIndex >= 0) {
                seg.prevSourceIndex = static_cast<std::int32_t>(previous->owner->sourceIndex);
                sourceRangeOf(*previous, seg.prevSrcStart, seg.prevSrcEnd);
                seg.prevRatio = previous->owner->rateRatio;
            }
        }
        // Adds one copy per lane that is on, differing only in lane. A lane counts as on only at
        // exactly 1.
        for (std::uint8_t lane = 0; lane < 6; ++lane)
            if (laneOn[lane] == 1) {
                seg.lane = lane;
                plan.segments.push_back(seg);
            }
    }
    // Groups the segments by source and ascending source position, so the list is no longer in
    // timeline order. Stability keeps the earlier placement first when the same source part plays
    // twice.
    std::stable_sort(plan.segments.begin(), plan.segments.end(), [](const AraPlanSegment& a, const AraPlanSegment& b) {
        return std::tie(a.sourceIndex, a.srcStart, a.lane) < std::tie(b.sourceIndex, b.srcStart, b.lane);
    });
    return plan;
}

}  // namespace kv6::ara
