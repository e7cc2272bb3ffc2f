/*
 * Folds reported tempo segments into a sorted, chunked timeline. mergeSegments drives the work:
 * agrees decides whether a report adds anything, then the old span is erased, the new segments go
 * in, and coalesce and dropRedundant tidy the seams. Positions come from binary searches, which
 * rely on segments staying sorted by start and on no chunk being left empty. Inserting or erasing
 * can split or join chunks, so a StorePosition taken earlier has to be looked up again afterwards.
 * sampleRate must be set before mergeSegments runs, because the conversions between beats and
 * samples depend on it.
 */
#include "midi/HostTimeStore.h"

#include <algorithm>
#include <cmath>

namespace kv6::midi {
namespace {

constexpr double kNearWindow = 8192.0;  // samples: how far ahead a neighbour still counts
constexpr double kJoinWidth = 0.1;      // bpm: the widest tempo range one merged segment covers
constexpr std::size_t kCoalesceBoundaries = 36;
constexpr std::size_t kAgreeCrossings = 4;

// The tolerance is relative to s: at 120 bpm two tempos are equal when they differ by at most
// 0.00000012 bpm.
bool sameTempo(double a, double s) noexcept { return std::fabs(a - s) <= 1e-9 * s; }

struct Interval {
    double lo = 0.0;
    double hi = 0.0;
    // The negated comparison makes a NaN bound count as empty too, not only lo above hi.
    bool empty() const noexcept { return !(lo <= hi); }
    Interval meet(Interval o) const noexcept { return {std::max(lo, o.lo), std::min(hi, o.hi)}; }
};

Interval rangeOf(const HostTempoSegment& s) noexcept { return {s.minBpm, s.maxBpm}; }

Interval unite(Interval a, Interval b) noexcept { return {std::min(a.lo, b.lo), std::max(a.hi, b.hi)}; }

// The rates that put `beats` beats within half a sample of `samples` samples.
Interval rateFit(double beats, double samples) noexcept { return {beats / (samples + 0.5), beats / (samples - 0.5)}; }

}  // namespace

bool HostTimeStore::withinHalfSample(double p, double q, double bpm) const noexcept
{
    // Converts a beat gap to samples at the given tempo. At 48000 Hz a gap of 0.00001 beat is 0.24
    // samples at 120 bpm but 0.48 at 60, so passing the slower of two tempos gives the stricter
    // test.
    return std::fabs(p - q) * sampleRate * 60.0 / bpm <= 0.5;
}

double HostTimeStore::extrapolate(const HostTempoSegment& s, double x) const noexcept
{
    // An x before s.start gives a negative distance, so the line also runs backwards from the
    // segment's start.
    return s.ppq + (x - s.start) * beatsPerSample(s.bpm);
}

StorePosition HostTimeStore::findSegment(double x) const noexcept
{
    const auto c = std::partition_point(chunks.begin(), chunks.end(),
                                        [x](const HostTempoChunkPtr& k) { return k->segments.front().start <= x; });
    // No chunk starts at or before x. Past this point the chosen chunk's first segment is at or
    // before x, so the subtraction of 1 below cannot go under zero.
    if (c == chunks.begin())
        return {};
    const auto& segs = (*(c - 1))->segments;
    const auto s = std::partition_point(segs.begin(), segs.end(), [x](const HostTempoSegment& g) { return g.start <= x; });
    return {static_cast<std::size_t>(c - chunks.begin() - 1), static_cast<std::size_t>(s - segs.begin() - 1)};
}

StorePosition HostTimeStore::lowerBound(double x) const noexcept
{
    // Searching by each chunk's last start finds the first chunk that holds a start at or after x,
    // so the inner search always ends on a real element.
    const auto c = std::partition_point(chunks.begin(), chunks.end(),
                                        [x](const HostTempoChunkPtr& k) { return k->segments.back().start < x; });
    if (c == chunks.end())
        return {chunks.size(), 0};
    const auto& segs = (*c)->segments;
    const auto s = std::partition_point(segs.begin(), segs.end(), [x](const HostTempoSegment& g) { return g.start < x; });
    return {static_cast<std::size_t>(c - chunks.begin()), static_cast<std::size_t>(s - segs.begin())};
}

StorePosition HostTimeStore::next(StorePosition p) const noexcept
{
    if (p.chunk >= chunks.size())
        return p;
    if (p.index + 1 < chunks[p.chunk]->segments.size())
        return {p.chunk, p.index + 1};
    // Stepping past a chunk's last segment gives index 0 of the following chunk; after the last
    // chunk that is exactly the end position.
    return {p.chunk + 1, 0};
}

std::vector<HostTempoSegment>& HostTimeStore::writableChunk(std::size_t i)
{
    // A count above one means a published map may hold the chunk too. The clone replaces it in the
    // store alone, so the map keeps reading the old contents. The returned reference is good only
    // until the chunk list or this vector changes.
    if (chunks[i].use_count() > 1)
        chunks[i] = std::make_shared<HostTempoChunk>(*chunks[i]);
    return chunks[i]->segments;
}

void HostTimeStore::insertSegment(StorePosition p, const HostTempoSegment& s)
{
    ++segmentCount;
    if (p.chunk < chunks.size()) {
        auto& segs = writableChunk(p.chunk);
        segs.insert(segs.begin() + static_cast<std::ptrdiff_t>(p.index), s);
        // A chunk that reaches 513 segments keeps its first 256, and the other 257 move to a new
        // chunk directly behind it, which shifts the index of each later chunk by one.
        if (segs.size() > kChunkSplit) {
            auto tail = std::make_shared<HostTempoChunk>();
            tail->segments.assign(segs.begin() + kChunkFill, segs.end());
            segs.resize(kChunkFill);
            chunks.insert(chunks.begin() + static_cast<std::ptrdiff_t>(p.chunk) + 1, std::move(tail));
        }
        return;
    }
    // At the end position the segment is appended, opening a new chunk once the last one holds
    // 256.
    if (chunks.empty() || chunks.back()->segments.size() >= kChunkFill)
        chunks.push_back(std::make_shared<HostTempoChunk>());
    writableChunk(chunks.size() - 1).push_back(s);
}

void HostTimeStore::eraseSegments(StorePosition from, StorePosition to)
{
    if (atEnd(from))
        return;
    // The range is half-open, so equal or reversed positions erase nothing. This also keeps the
    // unsigned subtraction below from wrapping.
    if (!(from.chunk < to.chunk || (from.chunk == to.chunk && from.index < to.index)))
        return;
    if (from.chunk == to.chunk) {
        auto& segs = writableChunk(from.chunk);
        segs.erase(segs.begin() + static_cast<std::ptrdiff_t>(from.index),
                   segs.begin() + static_cast<std::ptrdiff_t>(to.index));
        segmentCount -= to.index - from.index;
        rebalanceChunk(from.chunk);
        return;
    }
    std::uint64_t removed = 0;
    if (from.index == 0) {
        removed += chunks[from.chunk]->segments.size();
        // When the whole chunk goes, a fresh empty one takes its place, which spares cloning
        // shared segments only to discard them. The rebalancing at the end removes or fills it.
        chunks[from.chunk] = std::make_shared<HostTempoChunk>();
    } else {
        auto& segs = writableChunk(from.chunk);
        removed += segs.size() - from.index;
        segs.resize(from.index);
    }
    for (std::size_t c = from.chunk + 1; c < to.chunk; ++c)
        removed += chunks[c]->segments.size();
    // Whole chunks in between go, so the chunk that held `to` now sits right after from.chunk.
    // Erasing from (1, 10) to (4, 5) cuts chunk 1 to 10 segments, drops chunks 2 and 3, and takes
    // the first 5 segments off the old chunk 4, now number 2.
    chunks.erase(chunks.begin() + static_cast<std::ptrdiff_t>(from.chunk) + 1,
                 chunks.begin() + static_cast<std::ptrdiff_t>(std::min(to.chunk, chunks.size())));
    const std::size_t toChunk = from.chunk + 1;
    if (toChunk < chunks.size() && to.index > 0) {
        auto& segs = writableChunk(toChunk);
        segs.erase(segs.begin(), segs.begin() + static_cast<std::ptrdiff_t>(to.index));
        removed += to.index;
    }
    segmentCount -= removed;
    // The higher index goes first: whatever happens to that chunk, from.chunk still names the same
    // place. The other order could remove from.chunk and shift its neighbour.
    rebalanceChunk(from.chunk + 1);
    rebalanceChunk(from.chunk);
}

void HostTimeStore::rebalanceChunk(std::size_t i)
{
    if (i >= chunks.size())
        return;
    const std::size_t n = chunks[i]->segments.size();
    // The searches call front() and back() on chunks, so an empty one must not stay.
    if (n == 0) {
        chunks.erase(chunks.begin() + static_cast<std::ptrdiff_t>(i));
        return;
    }
    if (n >= kChunkJoinBelow)
        return;
    // A chunk under 64 segments joins the following chunk if both fit in 512, otherwise the
    // previous one. With 40 segments next to 480 the sum is 520, so that neighbour is passed over.
    if (i + 1 < chunks.size() && n + chunks[i + 1]->segments.size() <= kChunkSplit) {
        const HostTempoChunkPtr following = chunks[i + 1];
        auto& segs = writableChunk(i);
        segs.insert(segs.end(), following->segments.begin(), following->segments.end());
        chunks.erase(chunks.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        return;
    }
    if (i > 0 && chunks[i - 1]->segments.size() + n <= kChunkSplit) {
        const HostTempoChunkPtr moving = chunks[i];
        // Only the receiving chunk is made writable; the one being emptied is just read, so it may
        // stay shared.
        auto& segs = writableChunk(i - 1);
        segs.insert(segs.end(), moving->segments.begin(), moving->segments.end());
        chunks.erase(chunks.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void HostTimeStore::clearTimeline()
{
    // Only the store's references go. A map that holds these chunks keeps them, and sampleRate
    // stays as it was.
    chunks.clear();
    segmentCount = 0;
    meters.clear();
    covered.clear();
}

bool HostTimeStore::agrees(const HostTempoSegment& n, double a, double b) const
{
    if (segmentCount == 0)
        return false;
    StorePosition sp = findSegment(a);
    const HostTempoSegment& s = at(sp);
    const StorePosition after = next(sp);
    // True when a stored boundary falls inside the span, or when a lies before the first segment,
    // where findSegment still returns that first segment.
    const bool startsInside = s.start > a || (!atEnd(after) && at(after).start < b);
    // Quick case: one stored segment spans all of [a, b) at the same tempo, and its line passes
    // within one sample's worth of beats of n.
    if (!startsInside && s.start <= a && sameTempo(n.bpm, s.bpm)
        && std::fabs(extrapolate(s, n.start) - n.ppq) <= beatsPerSample(s.bpm))
        return true;
    if (s.start > a)
        return false;
    if (!withinHalfSample(n.ppq, extrapolate(s, n.start), std::min(n.bpm, s.bpm)))
        return false;

    // From here the tempos may differ. The two timelines must stay within half a sample of each
    // other at each boundary, and r gathers the tempo ranges the stored segments allow.
    Interval r = rangeOf(s);
    StorePosition cur = sp;
    for (std::size_t crossed = 0;; ++crossed) {
        const StorePosition nx = next(cur);
        if (atEnd(nx))
            return false;
        const HostTempoSegment& f = at(nx);
        if (f.start >= b)
            break;
        // Up to four stored starts inside the span are accepted; a fifth ends the comparison as a
        // disagreement.
        if (crossed == kAgreeCrossings)
            return false;
        const HostTempoSegment& c = at(cur);
        // Both sides of the boundary are tested, the line arriving at it and the position stored
        // there, so a jump in the stored beats is noticed.
        if (!withinHalfSample(extrapolate(n, f.start), extrapolate(c, f.start), std::min(n.bpm, c.bpm))
            || !withinHalfSample(extrapolate(n, f.start), f.ppq, std::min(n.bpm, f.bpm)))
            return false;
        r = unite(r, rangeOf(f));
        cur = nx;
    }
    const HostTempoSegment& c = at(cur);
    if (!withinHalfSample(extrapolate(n, b), extrapolate(c, b), std::min(n.bpm, c.bpm)))
        return false;
    // A stored change shortly after n's start, within 8192 samples, also lends its tempo range,
    // even when it starts at or after b.
    const StorePosition beyond = next(cur);
    if (!atEnd(beyond) && at(beyond).start - n.start <= kNearWindow)
        r = unite(r, rangeOf(at(beyond)));
    return n.bpm >= r.lo && n.bpm <= r.hi;
}

bool HostTimeStore::mergeSegments(const std::vector<HostTempoSegment>& items, double end)
{
    if (items.empty() || items.size() > kMaxMergeItems)
        return false;
    const double first = items.front().start;
    if (segmentCount == 0) {
        // The end position is recomputed for each item, because an append can add a chunk.
        for (const HostTempoSegment& s : items)
            insertSegment({chunks.size(), 0}, s);
        if (items.size() > 1)
            coalesce(first, end);
        ++revision;
        return true;
    }
    bool all = true;
    for (std::size_t i = 0; i < items.size() && all; ++i)
        all = agrees(items[i], items[i].start, i + 1 < items.size() ? items[i + 1].start : end);
    // The report repeats what is stored, so the revision stays the same.
    if (all)
        return true;
    // The sum is taken before the old span is erased, so replaced segments still count: 65,530
    // stored plus 8 new ones is refused.
    if (segmentCount + items.size() > kMaxStoredSegments)
        return false;

    // Decides whether the timeline from `end` on has to keep its old course: either a stored
    // segment starts there or later, or a covered range contains `end`.
    bool tailNeeded = last().start >= end;
    if (!tailNeeded) {
        const auto c = std::partition_point(covered.begin(), covered.end(), [end](const HostCoveredRange& r) {
            return static_cast<double>(r.start) <= end;
        });
        tailNeeded = c != covered.begin() && static_cast<double>((c - 1)->end) > end;
    }
    HostTempoSegment tail;
    if (tailNeeded) {
        // Copied before the erase below, which may remove the very segment in force at `end`. If
        // 120 bpm runs from sample 0 and beat 0 at 48000 Hz and the report covers samples 48000 to
        // 96000, the tail restarts 120 bpm at sample 96000 and beat 4.
        tail = at(findSegment(end));
        tail.ppq = extrapolate(tail, end);
        tail.start = end;
        tail.kind = kCarried;
    }

    eraseSegments(lowerBound(first), lowerBound(end));
    for (const HostTempoSegment& s : items)
        insertSegment(lowerBound(s.start), s);
    if (tailNeeded) {
        const StorePosition p = lowerBound(end);
        // A segment that already starts exactly at `end` takes the place of the tail.
        if (atEnd(p) || at(p).start != end)
            insertSegment(p, tail);
    }
    coalesce(first, end);
    ++revision;
    return true;
}

void HostTimeStore::coalesce(double a, double b)
{
    dropRedundant(a, b);
    if (segmentCount == 0)
        return;

    // Start samples are collected instead of positions, since each join below erases a segment and
    // moves the positions behind it. The first start past b is included because it can serve as T
    // for a join inside the span.
    std::vector<double> bounds;
    bounds.reserve(kCoalesceBoundaries);
    for (StorePosition p = lowerBound(a); !atEnd(p) && bounds.size() < kCoalesceBoundaries; p = next(p)) {
        bounds.push_back(at(p).start);
        if (at(p).start > b)
            break;
    }

    const double spr = 60.0 * sampleRate;
    bool joined = false;
    double earliest = a;
    for (const double x : bounds) {
        const StorePosition tp = findSegment(x);
        // The segment that started here has been absorbed, so there is no boundary left to
        // examine.
        if (segmentCount == 0 || at(tp).start != x)
            continue;
        // B and A: the two segments before T.
        const auto before = [&](StorePosition p, StorePosition& out) {
            if (p.index > 0) {
                out = {p.chunk, p.index - 1};
                return true;
            }
            if (p.chunk == 0)
                return false;
            out = {p.chunk - 1, chunks[p.chunk - 1]->segments.size() - 1};
            return true;
        };
        StorePosition bp;
        StorePosition ap;
        if (!before(tp, bp) || !before(bp, ap))
            continue;
        const HostTempoSegment& t = at(tp);
        const HostTempoSegment& bs = at(bp);
        const HostTempoSegment& as = at(ap);
        // Only a measured B is absorbed, into a measured or already merged A; a carried segment
        // stops the run.
        if (bs.kind != kMeasured || as.kind == kCarried)
            continue;
        const Interval u = unite(rangeOf(as), rangeOf(bs));
        if (u.hi - u.lo > kJoinWidth)
            continue;
        const double i = bs.ppq - as.ppq;
        if (!(i > 0.0))
            continue;
        Interval h;
        // A merged A brings the interval left over from its earlier joins. Narrowing it further
        // keeps the boundaries already absorbed within half a sample as the run grows.
        if (as.kind == kMerged) {
            h = {as.rateLo, as.rateHi};
        } else {
            const double m = i * spr / as.bpm;
            // Lengths must exceed half a sample here and below, or the divisor samples - 0.5 in
            // rateFit would be zero or negative.
            if (!(m > 0.5))
                continue;
            h = rateFit(i, m);
        }
        const double d = bs.start - as.start;
        if (!(d > 0.5))
            continue;
        Interval j = h.meet(rateFit(i, d));
        if (j.empty())
            continue;
        // e is the distance in samples from A's start to the point where B, at its own tempo,
        // reaches T's beat; k is the distance in beats from A to T.
        const double e = bs.start + (t.ppq - bs.ppq) * spr / bs.bpm - as.start;
        const double k = t.ppq - as.ppq;
        if (!(e > 0.5) || !(k > 0.0))
            continue;
        j = j.meet(rateFit(k, e));
        if (j.empty())
            continue;
        const double span = t.start - as.start;
        if (!(span > 0.0))
            continue;
        // The joined segment runs straight from A's start to T's stored position, so T needs no
        // adjustment. The join is made only if this rate meets all the half-sample limits gathered
        // in j.
        const double rate = k / span;
        const double bpm = rate * spr;
        if (!(rate >= j.lo && rate <= j.hi) || !(bpm >= 1.0 && bpm <= 1000.0))
            continue;

        HostTempoSegment joinedSeg = as;
        joinedSeg.bpm = bpm;
        joinedSeg.minBpm = u.lo;
        joinedSeg.maxBpm = u.hi;
        joinedSeg.rateLo = j.lo;
        joinedSeg.rateHi = j.hi;
        joinedSeg.kind = kMerged;
        joinedSeg.merged = 1;
        // The joined segment can begin before a, so the closing pass has to start from there.
        earliest = std::min(earliest, joinedSeg.start);
        writableChunk(ap.chunk)[ap.index] = joinedSeg;
        eraseSegments(bp, next(bp));
        joined = true;
    }
    if (joined)
        dropRedundant(earliest, b);
}

void HostTimeStore::dropRedundant(double a, double b)
{
    if (segmentCount <= 1)
        return;
    StorePosition sp = lowerBound(a);
    // Steps back one segment, so that the first one at or after a is compared with its
    // predecessor.
    if (sp.index > 0)
        sp = {sp.chunk, sp.index - 1};
    else if (sp.chunk > 0)
        sp = {sp.chunk - 1, chunks[sp.chunk - 1]->segments.size() - 1};
    else
        sp = {};

    for (;;) {
        const StorePosition tp = next(sp);
        if (atEnd(tp))
            return;
        // A copy, because the erase below can move or free the stored segment while its start is
        // still needed.
        const HostTempoSegment s = at(sp);
        const HostTempoSegment& t = at(tp);
        const bool redundant = sameTempo(t.bpm, s.bpm)
                               && std::fabs(extrapolate(s, t.start) - t.ppq) <= beatsPerSample(s.bpm);
        // Beats must not run backwards along the timeline, so a segment that starts at a lower
        // beat than its predecessor is dropped as well.
        const bool backwards = t.ppq < s.ppq;
        if (!redundant && !backwards) {
            sp = tp;
            if (t.start > b)
                return;
            continue;
        }
        if (s.merged != 0 || t.merged != 0) {
            HostTempoSegment kept = s;
            if (redundant) {
                kept.minBpm = std::min(s.minBpm, t.minBpm);
                kept.maxBpm = std::max(s.maxBpm, t.maxBpm);
            }
            // Once a merged segment is involved, the survivor becomes carried, which keeps
            // coalesce from joining across it; its rate interval says nothing about the longer
            // stretch.
            kept.kind = kCarried;
            kept.merged = 1;
            writableChunk(sp.chunk)[sp.index] = kept;
        }
        eraseSegments(tp, next(tp));
        // The erase may have joined chunks, so s is found again by its start. It is then compared
        // with the next segment, which lets a whole row of repeats collapse into it.
        sp = findSegment(s.start);
    }
}

}  // namespace kv6::midi
