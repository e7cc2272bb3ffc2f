/*
 * Keeps each lane's track as a gapless list of tagged frame spans, and each lane's feature data as
 * an unordered list of covered feature-frame ranges. Tag changes go through retagRange, which
 * splits spans at the range's bounds, rewrites the matching ones between them and joins equal
 * neighbours again. Settling and cutting are that one operation with different tags. Lookups rely
 * on spans being sorted by start, so edits must keep that order.
 */
#include "analysis/map/records/SpanSets.h"

#include "analysis/map/records/Saturating.h"

#include <algorithm>

namespace kv6::map {
namespace {

bool validLane(int lane) noexcept { return lane >= 0 && lane < kLaneCount; }

}  // namespace

void retagRange(LaneSpanSet& set, int lane, std::int64_t start, std::int64_t end, SpanTag from, SpanTag to,
                std::int32_t stamp, SpanList* changed)
{
    if (!validLane(lane))
        return;
    const std::int64_t s = std::max<std::int64_t>(start, 0);
    const std::int64_t e = std::min(end, set.length);
    if (s >= e)
        return;
    TaggedSpans& spans = set.spans[static_cast<std::size_t>(lane)];
    // After both splits each span lies wholly inside or wholly outside [s, e), so the loop can
    // test containment. With one span [0, 1000) and the range [200, 500), only the middle piece
    // can change.
    splitSpansAt(spans, s);
    splitSpansAt(spans, e);
    for (TaggedSpan& span : spans) {
        if (span.start >= s && span.end <= e && span.tag == from) {
            span.tag = to;
            span.stamp = stamp;
            // Pieces are reported before joining, so touching spans arrive separately, after
            // whatever the list already holds.
            if (changed != nullptr)
                changed->push_back({span.start, span.end});
        }
    }
    // Also undoes splits that led to no change, since both halves still share tag and stamp.
    coalesceSpans(spans);
}

void resetSpanSet(LaneSpanSet& set, std::int64_t length)
{
    set.length = length;
    for (int lane = 0; lane < kLaneCount; ++lane) {
        set.spans[static_cast<std::size_t>(lane)].assign(1, TaggedSpan{0, length, SpanTag::Unanalysed, 0});
        set.pending[static_cast<std::size_t>(lane)].clear();
    }
}

void splitSpansAt(TaggedSpans& spans, std::int64_t b)
{
    const auto next = std::upper_bound(spans.begin(), spans.end(), b,
                                       [](std::int64_t v, const TaggedSpan& s) { return v < s.start; });
    if (next == spans.begin())
        return;
    const auto before = std::prev(next);
    if (before->start < b && b < before->end) {
        // The tail is copied before the head is shortened, and insert comes last because it can
        // invalidate both iterators.
        TaggedSpan tail = *before;
        tail.start = b;
        before->end = b;
        spans.insert(next, tail);
    }
}

void tagLaneSpans(LaneSpanSet& set, int lane, std::int64_t start, std::int64_t end, std::int32_t stamp,
                  SpanList* changed)
{
    retagRange(set, lane, start, end, SpanTag::Unanalysed, SpanTag::Settled, stamp, changed);
}

void cutLaneSpans(LaneSpanSet& set, int lane, std::int64_t start, std::int64_t end, SpanList* cut)
{
    retagRange(set, lane, start, end, SpanTag::Settled, SpanTag::Stale, 0, cut);
}

SpanList cutSettledSpans(LaneSpanSet& set, std::int64_t start, std::int64_t end)
{
    SpanList result;
    for (int lane = 0; lane < kLaneCount; ++lane) {
        if (set.laneEnabled[static_cast<std::size_t>(lane)] != 1)
            continue;
        SpanList cut;
        cutLaneSpans(set, lane, start, end, &cut);
        normalizeSpans(cut);
        result.insert(result.end(), cut.begin(), cut.end());
    }
    // Lanes can be cut at overlapping places, so the combined list needs normalising again.
    normalizeSpans(result);
    return result;
}

void coalesceSpans(TaggedSpans& spans)
{
    TaggedSpans out;
    out.reserve(spans.size());
    for (const TaggedSpan& s : spans) {
        if (!(s.start < s.end))
            continue;
        if (!out.empty() && out.back().end == s.start && out.back().tag == s.tag && out.back().stamp == s.stamp)
            out.back().end = s.end;
        else
            out.push_back(s);
    }
    spans = std::move(out);
}

SpanList spansWithTag(const LaneSpanSet& set, int lane, SpanTag tag)
{
    SpanList out;
    if (!validLane(lane))
        return out;
    for (const TaggedSpan& s : set.spans[static_cast<std::size_t>(lane)])
        if (s.tag == tag)
            out.push_back({s.start, s.end});
    return out;
}

bool allSpansSettled(const LaneSpanSet& set) noexcept
{
    if (set.length == kUnknownLength)
        return false;
    for (int lane = 0; lane < kLaneCount; ++lane) {
        if (set.laneEnabled[static_cast<std::size_t>(lane)] != 1)
            continue;
        for (const TaggedSpan& s : set.spans[static_cast<std::size_t>(lane)])
            if (s.start < s.end && s.tag != SpanTag::Settled)
                return false;
    }
    return true;
}

void addLaneSpan(LaneFeatureSet& features, int lane, std::int64_t start, std::int64_t end)
{
    if (!validLane(lane) || !(start < end))
        return;
    std::int64_t s = std::max<std::int64_t>(start, 0);
    std::int64_t e = end;
    SpanList kept;
    for (const FrameSpan& span : features.covered[static_cast<std::size_t>(lane)]) {
        // Touching counts as overlap: [0, 10) plus [10, 20) becomes [0, 20). One pass is enough
        // even though s and e grow, because stored ranges neither overlap nor touch each other.
        if (span.end >= s && span.start <= e) {
            s = std::min(s, span.start);
            e = std::max(e, span.end);
        } else {
            kept.push_back(span);
        }
    }
    kept.push_back({s, e});
    features.covered[static_cast<std::size_t>(lane)] = std::move(kept);
}

void removeLaneSpan(LaneFeatureSet& features, int lane, std::int64_t start, std::int64_t end)
{
    if (!validLane(lane) || !(start < end))
        return;
    const std::int64_t s = std::max<std::int64_t>(start, 0);
    SpanList kept;
    for (const FrameSpan& span : features.covered[static_cast<std::size_t>(lane)]) {
        // A range around the cut leaves two pieces: [0, 10) minus [3, 5) keeps [0, 3) and [5, 10).
        if (span.end > s && span.start < end) {
            if (span.start < s)
                kept.push_back({span.start, s});
            if (end < span.end)
                kept.push_back({end, span.end});
        } else {
            kept.push_back(span);
        }
    }
    features.covered[static_cast<std::size_t>(lane)] = std::move(kept);
}

FrameSpan featureFrames(std::int64_t from, std::int64_t to, std::int64_t decimation) noexcept
{
    // Decimation is held to 1 to 8, so a feature frame spans 256 to 2048 track frames. Taking to -
    // 1 as the last frame rounds outward without an extra block: [300, 1000) at decimation 2 gives
    // [0, 2), and so does an end of 1024.
    const std::int64_t w = 256 * std::max<std::int64_t>(1, std::min<std::int64_t>(decimation, 8));
    return {sat::floorDiv(from, w), sat::add(sat::floorDiv(sat::sub(to, 1), w), 1)};
}

}  // namespace kv6::map
