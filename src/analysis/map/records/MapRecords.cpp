/*
 * Implements the span list operations and the searches, merges and repairs of a lane's hits. Hit
 * searches are binary and depend on strictly rising frames: repairLaneHits establishes that order,
 * ensureSearchable checks it, and spliceLaneHits runs the check before merging and keeps the order
 * in its result. Frame distances use saturating arithmetic, so extreme frames clamp instead of
 * wrapping.
 */
#include "analysis/map/records/MapRecords.h"

#include "analysis/map/records/Saturating.h"

#include <algorithm>

namespace kv6::map {

void normalizeSpans(SpanList& spans)
{
    spans.erase(std::remove_if(spans.begin(), spans.end(), [](const FrameSpan& s) { return !(s.start < s.end); }),
                spans.end());
    // Once sorted by start, a span can only join the last one in out, so a single pass is enough.
    std::sort(spans.begin(), spans.end(), [](const FrameSpan& a, const FrameSpan& b) { return a.start < b.start; });
    SpanList out;
    out.reserve(spans.size());
    for (const FrameSpan& s : spans) {
        // The strict comparison joins touching spans: [0, 10) and [10, 20) become [0, 20). Taking
        // the larger end below keeps [0, 100) whole when [20, 30) follows.
        if (out.empty() || out.back().end < s.start)
            out.push_back(s);
        else
            out.back().end = std::max(out.back().end, s.end);
    }
    spans = std::move(out);
}

void appendSpan(SpanList& out, const SpanList& spans, std::int64_t start, std::int64_t end)
{
    SpanList next(spans);
    if (start < end)
        next.push_back({start, end});
    normalizeSpans(next);
    out = std::move(next);
}

SpanList clipSpans(const SpanList& spans, std::int64_t start, std::int64_t end)
{
    SpanList out;
    for (const FrameSpan& s : spans) {
        // A span outside the range ends up with start >= end and is dropped. [10, 20) clipped to
        // [15, 30) gives [15, 20).
        const FrameSpan c{std::max(s.start, start), std::min(s.end, end)};
        if (c.start < c.end)
            out.push_back(c);
    }
    return out;
}

SpanList intersectSpans(const SpanList& a, const SpanList& b)
{
    SpanList out;
    for (const FrameSpan& s : b) {
        const SpanList part = clipSpans(a, s.start, s.end);
        out.insert(out.end(), part.begin(), part.end());
    }
    // Overlapping spans in b can yield the same part of a twice, and the parts follow b's order;
    // normalising settles both.
    normalizeSpans(out);
    return out;
}

void cutSpans(SpanList& spans, std::int64_t from, std::int64_t to)
{
    if (!(from < to))
        return;
    SpanList out;
    out.reserve(spans.size() + 1);
    for (const FrameSpan& s : spans) {
        if (s.end <= from || s.start >= to) {
            out.push_back(s);
            continue;
        }
        // Both conditions can hold for one span: cutting [40, 60) out of [0, 100) leaves [0, 40)
        // and [60, 100).
        if (s.start < from)
            out.push_back({s.start, from});
        if (to < s.end)
            out.push_back({to, s.end});
    }
    spans = std::move(out);
}

std::size_t lowerBoundHit(const std::vector<MapHit>& hits, std::int64_t frame) noexcept
{
    const auto it = std::lower_bound(hits.begin(), hits.end(), frame,
                                     [](const MapHit& h, std::int64_t f) { return h.frame < f; });
    return static_cast<std::size_t>(it - hits.begin());
}

MapHit* findHit(std::vector<MapHit>& hits, std::int64_t frame) noexcept
{
    const std::size_t p = lowerBoundHit(hits, frame);
    return p < hits.size() && hits[p].frame == frame ? &hits[p] : nullptr;
}

const MapHit* findHit(const std::vector<MapHit>& hits, std::int64_t frame) noexcept
{
    const std::size_t p = lowerBoundHit(hits, frame);
    return p < hits.size() && hits[p].frame == frame ? &hits[p] : nullptr;
}

std::int32_t spliceLaneHits(MapStateRecord& map, int lane, const MapHit* newHits, std::size_t count,
                            std::int32_t revision, std::int64_t start, std::int64_t end)
{
    if (lane < 0 || lane >= kLaneCount)
        return 0;
    LaneHits& target = map.lanes[static_cast<std::size_t>(lane)];
    // The merge below walks the kept hits in frame order, so an unsorted lane has to be repaired
    // first.
    ensureSearchable(target);
    std::vector<MapHit> kept;
    kept.reserve(target.hits.size() + count);
    for (const MapHit& h : target.hits)
        if (!(h.frame >= start && h.frame < end))
            kept.push_back(h);

    std::vector<MapHit> incoming(newHits, newHits + (newHits != nullptr ? count : 0));
    // Stable, so among new hits with equal frames the first one passed in wins.
    std::stable_sort(incoming.begin(), incoming.end(), [](const MapHit& a, const MapHit& b) { return a.frame < b.frame; });

    // A merge of two sorted lists; a new hit whose frame is already taken (by an
    // old hit or an earlier new one) is skipped.
    std::vector<MapHit> merged;
    merged.reserve(kept.size() + incoming.size());
    std::int32_t lastOnset = 0;
    std::size_t k = 0;
    for (MapHit h : incoming) {
        while (k < kept.size() && kept[k].frame < h.frame)
            merged.push_back(kept[k++]);
        // New hits are not tested against [start, end), so one outside that range can meet a kept
        // hit, and the kept hit stays.
        if ((k < kept.size() && kept[k].frame == h.frame) || (!merged.empty() && merged.back().frame == h.frame))
            continue;
        h.lane = static_cast<std::uint8_t>(lane);
        h.revision = revision;
        merged.push_back(h);
        // Onset entries of the hits replaced above are not erased; a new hit overwrites only the
        // entry at its own frame.
        if (h.frame >= 0 && h.frame != sat::kMax && knownOnset(h.onsetIndex)) {
            target.onsets[h.frame] = h.onsetIndex;
            lastOnset = h.onsetIndex;
        }
    }
    merged.insert(merged.end(), kept.begin() + static_cast<std::ptrdiff_t>(k), kept.end());
    target.hits = std::move(merged);
    return lastOnset;
}

// Here a is the frame, b the minimum gap and c the largest snap distance. A hit exactly at a is
// measured against its two neighbours. Otherwise the nearest hit within c counts as the one meant,
// and no other hit may lie closer than b. With hits at 1000 and 1500, a = 1010 and b = 100, c = 20
// passes because 1000 is exempt, while c = 5 fails.
bool hitHasClearance(const MapHit* begin, const MapHit* end, std::int64_t a, std::int64_t b, std::int64_t c) noexcept
{
    if (begin == nullptr || begin == end)
        return true;
    const MapHit* p = std::lower_bound(begin, end, a, [](const MapHit& h, std::int64_t f) { return h.frame < f; });
    if (p != end && p->frame == a) {
        if (p != begin && sat::sub(a, (p - 1)->frame) < b)
            return false;
        if (p + 1 == end)
            return true;
        return sat::sub((p + 1)->frame, a) >= b;
    }
    const MapHit* r = p;
    // The list is not empty here, so p - 1 exists. At equal distances the later hit is taken.
    if (p == end)
        r = p - 1;
    else if (p != begin && sat::sub(a, (p - 1)->frame) < sat::sub(p->frame, a))
        r = p - 1;
    const std::int64_t distance = r->frame > a ? sat::sub(r->frame, a) : sat::sub(a, r->frame);
    const MapHit* snapped = distance <= c ? r : nullptr;
    const std::int64_t low = sat::sub(a, b);
    const std::int64_t high = sat::add(a, b);
    // Both bounds are exclusive: a hit exactly b away from a does not block.
    for (const MapHit* q = std::upper_bound(begin, end, low, [](std::int64_t f, const MapHit& h) { return f < h.frame; });
         q != end && q->frame < high; ++q) {
        if (q != snapped)
            return false;
    }
    return true;
}

std::size_t repairLaneHits(LaneHits& lane)
{
    // The stable sort puts the earliest listed hit first among equal frames, and unique keeps that
    // one.
    std::stable_sort(lane.hits.begin(), lane.hits.end(), [](const MapHit& a, const MapHit& b) { return a.frame < b.frame; });
    const std::size_t before = lane.hits.size();
    lane.hits.erase(std::unique(lane.hits.begin(), lane.hits.end(),
                                [](const MapHit& a, const MapHit& b) { return a.frame == b.frame; }),
                    lane.hits.end());
    for (MapHit& h : lane.hits)
        if (!knownOnset(h.onsetIndex))
            h.onsetIndex = -1;
    for (auto it = lane.onsets.begin(); it != lane.onsets.end();)
        it = knownOnset(it->second) ? std::next(it) : lane.onsets.erase(it);
    return before - lane.hits.size();
}

void ensureSearchable(LaneHits& lane)
{
    // Equal neighbours also trigger the repair. A list already in order returns untouched,
    // including any onset index outside the window.
    for (std::size_t i = 1; i < lane.hits.size(); ++i) {
        if (!(lane.hits[i - 1].frame < lane.hits[i].frame)) {
            repairLaneHits(lane);
            return;
        }
    }
}

std::int64_t onsetFrameOf(std::int64_t frame, std::int32_t onsetIndex, std::int64_t factor) noexcept
{
    // The window's last index, 2303, falls on the hit's frame. With frame 10000, factor 2 and
    // onset index 2203 the onset lies 100 samples earlier, at frame 9800.
    return sat::sub(frame, sat::mul(factor, kProfileLength - 1 - onsetIndex));
}

}  // namespace kv6::map

namespace kv6 {

const map::MapHit* findLaneEntry(const map::MapStateRecord& map, int lane, std::int64_t frameKey) noexcept
{
    if (lane < 0 || lane >= map::kLaneCount)
        return nullptr;
    return map::findHit(map.lanes[static_cast<std::size_t>(lane)].hits, frameKey);
}

}  // namespace kv6
