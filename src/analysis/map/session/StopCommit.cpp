/*
 * Turns pending live analysis into committed state. commitLiveHits tags the pending spans with the
 * next revision, tests each lane's candidates against one another and against the hits outside
 * those spans, splices the survivors in, and then renews events and picks. commitWindow derives
 * the distances for that duplicate test from the settings, and commitDuplicate offers the test for
 * a single pair. retagStopSpans tags the spans of the other record, trimming them when suppression
 * is on. Sums with the window length saturate, since that setting may be infinite.
 */
#include "analysis/map/session/StopCommit.h"

#include "analysis/map/records/HitEvents.h"
#include "analysis/map/records/Saturating.h"
#include "analysis/map/session/MapSession.h"

#include <algorithm>
#include <bit>

namespace kv6::map {
namespace {

bool validLane(int lane) noexcept { return lane >= 0 && lane < kLaneCount; }

// Truncates toward zero like a cast, but a value beyond the 64-bit range (an
// infinite or absurd window setting) saturates instead of being undefined.
std::int64_t truncateFrames(float v) noexcept
{
    // NaN is unequal to itself. It would slip past both range tests below and reach the cast.
    if (!(v == v))
        return 0;
    // The limit lies a little under 2 to the 63rd, about 9.223e18, so whatever passes fits the
    // cast.
    if (v >= 9.2e18f)
        return sat::kMax;
    if (v <= -9.2e18f)
        return sat::kMin;
    return static_cast<std::int64_t>(v);
}

// True when p lies in one of the sorted, disjoint spans.
bool inSpans(const SpanList& spans, std::int64_t p) noexcept
{
    // Finds the first span starting after p, which leaves the one before it as the only span that
    // can hold p. With spans 0 to 100 and 200 to 300, 250 is inside and 100 is not, as ends are
    // exclusive.
    const auto next = std::upper_bound(spans.begin(), spans.end(), p,
                                       [](std::int64_t v, const FrameSpan& s) { return v < s.start; });
    return next != spans.begin() && p < std::prev(next)->end;
}

// Adds frame ranges to a block table's span list, in blocks, when the lane's
// table holds entries.
void addBlockSpans(LaneFeatureSet& table, int lane, const SpanList& ranges, std::int64_t decimation)
{
    if (table.features[static_cast<std::size_t>(lane)].empty())
        return;
    for (const FrameSpan& r : ranges) {
        if (!(r.start < r.end))
            continue;
        const FrameSpan blocks = featureFrames(r.start, r.end, decimation);
        addLaneSpan(table, lane, blocks.start, blocks.end);
    }
}

// A hit's onset as the duplicate test sees it: an offset outside the window
// (read unsigned, so also a negative one) puts the onset a whole window back.
struct OnsetPlace {
    std::int64_t frame = 0;
    std::int64_t distance = 0;  // 2303 - offset
    std::int64_t onset = 0;
};

OnsetPlace onsetPlace(std::int64_t frame, std::int32_t offset, std::int64_t factor) noexcept
{
    // At factor 1, frame 10000 with offset 2000 has distance 303 and onset 9697; offset -1 becomes
    // a huge unsigned value, so the distance is 2303 and the onset 7697.
    const std::int64_t d = static_cast<std::uint32_t>(offset) > kProfileLength - 1 ? kProfileLength - 1
                                                                                     : kProfileLength - 1 - offset;
    return {frame, d, sat::sub(frame, sat::mul(d, factor))};
}

std::int64_t absDiff(std::int64_t a, std::int64_t b) noexcept { return a > b ? sat::sub(a, b) : sat::sub(b, a); }

// Whether y is a duplicate of the candidate x.
bool duplicates(const CommitWindow& w, const OnsetPlace& x, const OnsetPlace& y) noexcept
{
    if (w.fixed) {
        // Fixed mode first wants the frames within 768 times the factor of each other, then close
        // onsets. At factor 1 a distance of 2303 says nothing exact about the onset, so closeness
        // of the frames is enough.
        const std::int64_t whole = sat::sub(sat::mul(kProfileLength, w.factor), 1);
        return absDiff(y.frame, x.frame) <= sat::mul(768, w.factor) &&
               (sat::mul(y.distance, w.factor) == whole || sat::mul(x.distance, w.factor) == whole ||
                absDiff(y.onset, x.onset) < w.window);
    }
    // Both branches ask the same thing: does the later frame, less the guard, fall before the
    // earlier onset plus the window? With guard 512, window 960 and an earlier onset at 10000, a
    // later frame of 11471 is a duplicate and 11472 is not. Equal frames take the second branch.
    if (x.frame < y.frame)
        return sat::sub(y.frame, w.guard) < sat::add(w.window, x.onset);
    return !(sat::add(y.onset, w.window) <= sat::sub(x.frame, w.guard));
}

// A hit accepted by this commit, for the duplicate test of later candidates.
struct Accepted {
    OnsetPlace place;
    std::size_t index = 0;  // into the lane's new hits
    bool weak = false;
};

}  // namespace

bool commitDuplicate(const CommitWindow& w, std::int64_t frame, std::int32_t windowOffset, std::int64_t keptFrame,
                     std::int32_t keptOffset) noexcept
{
    // A window below 1 switches the test off.
    return w.window >= 1 && duplicates(w, onsetPlace(frame, windowOffset, w.factor), onsetPlace(keptFrame, keptOffset, w.factor));
}

CommitWindow commitWindow(std::uint8_t dedupe, std::uint8_t fixedWindow, float windowMs, std::int32_t rate,
                          std::int32_t decimation) noexcept
{
    CommitWindow w;
    if (dedupe == 1) {
        w.factor = std::max<std::int32_t>(1, decimation);
        const float r = static_cast<float>(rate < 1 ? 44100 : rate);
        const float k = static_cast<float>(w.factor);
        w.fixed = fixedWindow == 1;
        // A setting below 20 ms counts as 20, and so does NaN, because std::max keeps its first
        // argument when the comparison fails. At rate 48000 and factor 1, the fixed 0.02 s come to
        // about 960 frames.
        const float seconds = w.fixed ? 0.02f : std::max(20.0f, windowMs) / 1000.0f;
        w.window = sat::mul(truncateFrames(seconds / (1.0f / (r / k))), w.factor);
        w.guard = 512 * w.factor;
    }
    w.analysis = kProfileLength * w.factor;
    // Bounds the search for duplicates: neither mode can match frames further apart than this.
    // With factor 1 and a window of 960 it is 512 + 960 + 2304 = 3776.
    w.reach = sat::add(sat::add(w.guard, w.window), w.analysis);
    return w;
}

void MapSession::retagStopSpans(int lane)
{
    if (!validLane(lane))
        return;
    const auto l = static_cast<std::size_t>(lane);
    // Suppression trims a hundredth of a second from the start of a span and a tenth from its end.
    // At 48000, the span 10000 to 20000 becomes 10480 to 15200, and one of 5280 frames or fewer
    // vanishes.
    const std::int64_t head = mapSuppression == 1 ? sampleRate / 100 : 0;
    const std::int64_t tail = mapSuppression == 1 ? sampleRate / 10 : 0;
    SpanList changed;
    for (const FrameSpan& p : liveSpanRecord.pending[l]) {
        const std::int64_t f = head >= 1 ? sat::add(p.start, head) : p.start;
        const std::int64_t g = sat::sub(p.end, std::max<std::int64_t>(tail, 0));
        if (f < g)
            tagLaneSpans(liveSpanRecord, lane, f, g, mapGeneration, &changed);
    }
    // Spans trimmed to nothing are dropped too, so they do not come back at the next stop.
    liveSpanRecord.pending[l].clear();
    normalizeSpans(changed);
    if (!changed.empty())
        mapChanged = 1;
    addBlockSpans(featureSets[1], lane, changed, decimation);
    stopMarkers[l] = 0;
}

SpanList MapSession::collectTaggedSpans(const LaneSpanSet& record, int lane, SpanTag tag)
{
    SpanList out;
    if (!validLane(lane))
        return out;
    for (const TaggedSpan& s : record.spans[static_cast<std::size_t>(lane)]) {
        if (s.tag != tag)
            continue;
        // Joins neighbours that touch, so 0 to 100 and 100 to 250 come out as 0 to 250. Only the
        // last span is compared, which relies on the record being in frame order.
        if (!out.empty() && out.back().end == s.start)
            out.back().end = s.end;
        else
            out.push_back({s.start, s.end});
    }
    return out;
}

// Returns false when no lane had a span to commit; the set's revision, events and picks then stay
// as they were. The candidates are used up either way.
bool MapSession::commitLiveHits()
{
    // Added as unsigned because signed overflow is undefined; the largest revision wraps to the
    // smallest.
    const auto n = static_cast<std::int32_t>(static_cast<std::uint32_t>(liveSet.revision) + 1u);
    const CommitWindow w = commitWindow(commitDedupe, commitFixedWindow, dedupeWindowMs, liveSet.rate, liveSet.decimation);
    const bool fixedCommit = commitDedupe == 1 && commitFixedWindow == 1;
    bool committed = false;

    for (int lane = 0; lane < kLaneCount; ++lane) {
        const auto l = static_cast<std::size_t>(lane);
        std::vector<LiveCandidate>& candidates = liveCandidates[l];
        SpanList& pending = mapSpanRecord.pending[l];
        if (laneEnabled[l] != 1) {
            candidates.clear();
            pending.clear();
            continue;
        }
        SpanList ranges;
        // Only what tagLaneSpans reports in ranges is committed below, so candidates and splices
        // are bound to these ranges and not to the raw pending spans.
        for (const FrameSpan& p : pending)
            if (p.start < p.end)
                tagLaneSpans(mapSpanRecord, lane, p.start, p.end, n, &ranges);
        pending.clear();
        normalizeSpans(ranges);
        if (ranges.empty()) {
            candidates.clear();
            continue;
        }

        const std::vector<MapHit>& existing = liveSet.lanes[l].hits;
        std::vector<MapHit> fresh;
        std::vector<std::uint8_t> replaced;  // per new hit: a stronger duplicate took its place
        std::vector<Accepted> accepted;      // sorted by frame, equal frames in arrival order
        fresh.reserve(candidates.size());
        replaced.reserve(candidates.size());
        for (const LiveCandidate& c : candidates) {
            // Weak candidates take part in a fixed-window commit only.
            if (c.skip != 0 || !inSpans(ranges, c.frame) || (c.weak == 1 && !fixedCommit))
                continue;
            const bool weak = c.weak == 1;
            const OnsetPlace x = onsetPlace(c.frame, c.windowOffset, w.factor);
            if (w.window >= 1) {
                const std::int64_t low = sat::sub(c.frame, w.reach);
                const std::int64_t high = sat::add(c.frame, w.reach);
                bool duplicate = false;
                std::ptrdiff_t replace = -1;  // index into accepted
                // accepted is sorted by frame, so the scan can start at the lower bound and stop
                // past the upper one.
                const auto first = std::lower_bound(accepted.begin(), accepted.end(), low,
                                                    [](const Accepted& a, std::int64_t f) { return a.place.frame < f; });
                for (auto a = first; a != accepted.end() && a->place.frame <= high; ++a) {
                    if (!duplicates(w, x, a->place))
                        continue;
                    // The first match in frame order settles the case: a weak hit gives way to a
                    // candidate that is not weak, and in any other pairing the earlier arrival
                    // stays.
                    if (a->weak && !weak)
                        replace = a - accepted.begin();
                    else
                        duplicate = true;
                    break;
                }
                for (std::size_t i = map::lowerBoundHit(existing, low);
                     !duplicate && i < existing.size() && existing[i].frame <= high; ++i) {
                    const MapHit& y = existing[i];
                    // Existing hits inside the ranges are ignored, because the splice below
                    // rewrites those ranges. Without this test a hit found again would be rejected
                    // as a duplicate of its own old version.
                    if (!inSpans(ranges, y.frame) && duplicates(w, x, onsetPlace(y.frame, y.onsetIndex, w.factor)))
                        duplicate = true;
                }
                if (duplicate) {
                    duplicateCounts[l] = sat::add(duplicateCounts[l], 1);
                    duplicateTotals[l] = sat::add(duplicateTotals[l], 1);
                    continue;
                }
                // Done only after the existing hits raised no objection; otherwise the weak hit
                // would be lost and its replacement rejected as well. The hit is marked and not
                // erased from fresh, as the indices held in accepted would shift.
                if (replace >= 0) {
                    replaced[accepted[static_cast<std::size_t>(replace)].index] = 1;
                    accepted.erase(accepted.begin() + replace);
                }
            }

            MapHit h;
            h.frame = c.frame;
            h.level = c.q;
            h.peak = c.p;
            h.lane = static_cast<std::uint8_t>(lane);
            h.flags = 0;
            if (c.hasProfile == 1) {
                const auto found = liveProfileIndex.find(liveProfileKey(lane, c.frame));
                const std::int32_t id = found != liveProfileIndex.end() ? found->second : 0;
                const ProfileStore::Entry* slot = id != 0 ? profileStore.entryOf(id) : nullptr;
                // The entry must still carry the id that was asked for. If it does not, or no id
                // was found, the hit is kept but flagged as having a stale profile.
                if (slot != nullptr && slot->id == id)
                    h.profileId = id;
                else
                    h.flags = kHitProfileStale;
            }
            if (fixedCommit)
                h.flags |= kHitFixedWindow;
            if (c.carried != 0)
                h.flags |= kHitCarried;
            h.measure = c.pitch;
            // Carries the bit pattern over without converting the number.
            h.rms = std::bit_cast<float>(c.r);
            h.onsetIndex = c.windowOffset;
            fresh.push_back(h);
            replaced.push_back(0);
            if (w.window >= 1) {
                const auto at = std::upper_bound(accepted.begin(), accepted.end(), c.frame,
                                                 [](std::int64_t f, const Accepted& a) { return f < a.place.frame; });
                accepted.insert(at, Accepted{x, fresh.size() - 1, weak});
            }
        }

        std::vector<MapHit> kept;
        kept.reserve(fresh.size());
        for (std::size_t i = 0; i < fresh.size(); ++i)
            if (replaced[i] == 0)
                kept.push_back(fresh[i]);
        // The ranges are disjoint and each kept hit lies in one of them, so a hit is spliced
        // exactly once. A range without new hits is spliced as well, with a count of 0.
        for (const FrameSpan& r : ranges) {
            std::vector<MapHit> inside;
            for (const MapHit& h : kept)
                if (h.frame >= r.start && h.frame < r.end)
                    inside.push_back(h);
            spliceLaneHits(liveSet, lane, inside.data(), inside.size(), n, r.start, r.end);
        }
        addBlockSpans(featureSets[0], lane, ranges, decimation);
        candidates.clear();
        committed = true;
    }

    ++liveRevision;
    // The index serves the profile lookups in the loop above, so it can be emptied only after the
    // last lane, and is emptied even when nothing was committed.
    liveProfileIndex.clear();
    if (!committed)
        return false;

    liveSet.revision = n;
    resolveAllEvents(liveSet, featureSets[0].features);
    // Runs after the tagging above, so the tags it reads include this commit. Events already
    // marked, in disabled lanes or outside the record's length are left alone.
    for (HitEditEvent& e : liveSet.events) {
        if (e.marked != 0 || e.lane >= kLaneCount || laneEnabled[e.lane] != 1 || e.frame < 0 ||
            e.frame >= mapSpanRecord.length)
            continue;
        const TaggedSpan* span = spanContaining(mapSpanRecord, e.lane, e.frame);
        if (span != nullptr && span->tag == SpanTag::Stale)
            e.marked = 1;
    }
    // Picks come last because they choose among the hits just spliced in and are stamped with the
    // new revision.
    for (int lane = 0; lane < kLaneCount; ++lane)
        if (laneEnabled[static_cast<std::size_t>(lane)] == 1 && pickReferenceHit(lane, 0, n))
            logLaneEvent(lane, 0, 2);
    return true;
}

}  // namespace kv6::map
