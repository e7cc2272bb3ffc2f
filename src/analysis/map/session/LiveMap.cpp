/*
 * Ties a lane's hits, the user's edit events and live detections together while audio is still
 * arriving, mostly by comparing onset frames within a small tolerance. A detection is captured
 * under the hit it is attributed to. Committing a live range then drops the hits it overrides,
 * parks the newest capture of each dropped hit whose onset is known, and queues the range for
 * analysis. Rebinding later attaches the parked captures to the hits that appear at the same
 * onsets. These steps work on entry 1 of the map states and span sets, and rely on hit lists being
 * sorted by frame.
 */
#include "analysis/map/session/LiveMap.h"

#include "analysis/map/records/HitEvents.h"
#include "analysis/map/records/Saturating.h"
#include "analysis/map/session/MapSession.h"
#include "runtime/DiagLog.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>
#include <string>
#include <utility>

namespace kv6::map {
namespace {

constexpr std::uint16_t kKeptNearEditEvent = 833;
constexpr std::uint16_t kRemovedNearEditEvent = 834;
constexpr std::uint16_t kBindingEvent = 835;

bool validLane(int lane) noexcept { return lane >= 0 && lane < kLaneCount; }

// A hundredth of the rate, which is 10 ms in frames: 441 at 44100. The floor of 1 keeps the window
// usable when the rate is 0 or very low.
std::int64_t tolerance(std::int32_t rate) noexcept { return std::max<std::int64_t>(1, rate / 100); }

// The onset frame of a hit: its own onset index, else the onset entry kept at
// its frame; none when neither holds one.
std::optional<std::int64_t> hitOnset(const LaneHits& lane, const MapHit& hit, std::int64_t d) noexcept
{
    if (knownOnset(hit.onsetIndex))
        return onsetFrameOf(hit.frame, hit.onsetIndex, d);
    // A negative stored entry counts as no onset, so callers get either a usable frame or nothing.
    const auto it = lane.onsets.find(hit.frame);
    if (it != lane.onsets.end() && it->second >= 0)
        return onsetFrameOf(hit.frame, it->second, d);
    return std::nullopt;
}

std::int64_t absDiff(std::int64_t a, std::int64_t b) noexcept
{
    // The one difference that cannot be negated in 64 bits is mapped to the largest value, so
    // extreme frames compare as very far apart instead of overflowing.
    const std::int64_t d = sat::sub(a, b);
    return d == sat::kMin ? sat::kMax : (d < 0 ? -d : d);
}

std::int64_t asValue(SourceId s) noexcept { return static_cast<std::int64_t>(s); }

}  // namespace

// --- span helpers ---

const TaggedSpan* spanContaining(const LaneSpanSet& set, int lane, std::int64_t p) noexcept
{
    if (!validLane(lane))
        return nullptr;
    const TaggedSpans& spans = set.spans[static_cast<std::size_t>(lane)];
    // Needs spans sorted by start and not overlapping, since only the last span starting at or
    // before the position is tested. Ends are exclusive: with spans 0..100 and 200..300, both 100
    // and 150 select the first span and are then turned down by its end.
    const auto next = std::upper_bound(spans.begin(), spans.end(), p,
                                       [](std::int64_t v, const TaggedSpan& s) { return v < s.start; });
    if (next == spans.begin())
        return nullptr;
    const TaggedSpan& s = *std::prev(next);
    return p >= s.start && p < s.end ? &s : nullptr;
}

void reviveStaleSpans(LaneSpanSet& set, int lane, std::int64_t start, std::int64_t end)
{
    retagRange(set, lane, start, end, SpanTag::Stale, SpanTag::Unanalysed, 0, nullptr);
}

void requeueLaneRange(LaneSpanSet& set, int lane, std::int64_t start, std::int64_t end)
{
    if (!validLane(lane) || start >= end)
        return;
    reviveStaleSpans(set, lane, start, end);
    SpanList& pending = set.pending[static_cast<std::size_t>(lane)];
    // The queued part is clipped to the session: -50..900 with a length of 800 is queued as
    // 0..800.
    pending.push_back({std::max<std::int64_t>(start, 0), std::min(end, set.length)});
    normalizeSpans(pending);
}

// --- edit events ---

void MapSession::applyHitEvents()
{
    // Works in two passes. The first hands each event to applyHitEvent; the second looks for the
    // hit each eligible event belongs to and may override that outcome. The resolved frames are
    // copied beforehand so that the second pass can still follow the binding each event had on
    // entry.
    MapStateRecord& map = mapStates[1];
    std::vector<std::int64_t> previous;
    previous.reserve(map.events.size());
    for (const HitEditEvent& e : map.events)
        previous.push_back(e.resolvedFrame);

    for (HitEditEvent& e : map.events) {
        if (e.lane >= kLaneCount || e.kind > 6) {
            // Saved state may carry anything: resolved without a feature list,
            // never used as an index.
            ++liveRejects.badEvents;
            applyHitEvent(map, e, nullptr, 0);
            continue;
        }
        const std::vector<FrameFeature>& f = featureSets[1].features[e.lane];
        applyHitEvent(map, e, f.data(), f.size());
    }

    const std::int64_t t = tolerance(map.rate);
    const std::int64_t d = map.factor();
    for (std::size_t i = 0; i < map.events.size(); ++i) {
        HitEditEvent& e = map.events[i];
        // These events keep what the first pass gave them. The lane test must stay ahead of
        // lanePresent, because saved state can hold a lane number beyond the array.
        if (e.kind == 1 || e.kind == 6 || e.kind > 6 || e.lane >= kLaneCount || map.lanePresent[e.lane] != 1 ||
            e.frame < 0 || e.frame >= map.length || e.superseded != 0 || (e.flags & kEventIgnore) != 0)
            continue;
        const LaneHits& lane = map.lanes[e.lane];
        const std::vector<MapHit>& hits = lane.hits;
        // The first pass's outcome is held only for the log line, which shows it beside the final
        // binding.
        const std::uint8_t step2Unresolved = e.unresolved;
        const std::int64_t step2Frame = e.resolvedFrame;

        std::int64_t eventOnset = -1;
        if (const auto it = lane.onsets.find(e.frame); it != lane.onsets.end())
            eventOnset = onsetFrameOf(e.frame, it->second, d);

        const MapHit* byFrame = nullptr;
        // The hit bound before this call is tried ahead of the event's own frame, so an event that
        // has moved to another hit stays with it. -1 means there was no earlier binding.
        if (previous[i] != -1)
            byFrame = findHit(hits, previous[i]);
        if (byFrame == nullptr)
            byFrame = findHit(hits, e.frame);

        int matches = 0;
        int exact = 0;
        std::int64_t nearest = -1;
        const MapHit* lastMatch = nullptr;
        const MapHit* exactMatch = nullptr;
        if (eventOnset != -1) {
            // Hits are sorted by detection frame, which can trail the onset by a whole profile
            // window, so the search runs that much further. With t = 441, a factor of 2 and an
            // onset at 10000, it covers frames 9559 up to but not including 10000 + 441 + 4608 =
            // 15049.
            const std::int64_t until = sat::add(sat::add(eventOnset, t), sat::mul(d, kProfileLength));
            for (std::size_t k = map::lowerBoundHit(hits, sat::sub(eventOnset, t)); k < hits.size() && hits[k].frame < until;
                 ++k) {
                const std::optional<std::int64_t> onset = hitOnset(lane, hits[k], d);
                // A hit without a known onset cannot take part here; findHitByOnset differs and
                // falls back to the hit's frame.
                if (!onset)
                    continue;
                const std::int64_t v = sat::sub(*onset, eventOnset);
                const std::int64_t dist = absDiff(*onset, eventOnset);
                if (nearest == -1 || dist < nearest)
                    nearest = dist;
                if (v >= -t && v <= t) {
                    ++matches;
                    lastMatch = &hits[k];
                    if (v == 0) {
                        ++exact;
                        exactMatch = &hits[k];
                    }
                }
            }
        }

        // A match by frame wins, then a lone onset match within the tolerance, then a lone exact
        // one. For an event onset of 10000, hits with onsets 10000 and 10300 give two matches but
        // one exact, so the first is chosen. Two exact matches leave the event as the first pass
        // resolved it.
        const MapHit* chosen = nullptr;
        const bool boundByFrame = byFrame != nullptr;
        if (byFrame != nullptr)
            chosen = byFrame;
        else if (eventOnset != -1 && matches == 1)
            chosen = lastMatch;
        else if (exact == 1)
            chosen = exactMatch;
        if (chosen != nullptr) {
            e.resolvedFrame = chosen->frame;
            e.unresolved = 0;
            // The mask clears bits 0, 5 and 6 and keeps the rest. An event flagged for signature
            // renewal keeps all its flags.
            if ((e.flags & kEventRenewSignature) == 0)
                e.flags &= 0x9E;
        }

        const std::pair<std::uint8_t, std::int64_t> binding{e.unresolved, e.resolvedFrame};
        const auto logged = lastLoggedBinding.find(e.sequence);
        if (logged != lastLoggedBinding.end() && logged->second == binding)
            continue;
        // Stored even when no sink is set, so a sink attached later hears only of bindings that
        // change from then on.
        lastLoggedBinding[e.sequence] = binding;
        if (!analysisLogSink)
            continue;
        diag::EventValues v;
        v.add(e.lane)
            .add(e.sequence)
            .add(e.kind)
            .add(e.frame)
            .add(eventOnset)
            .add(step2Unresolved == 0 ? 1 : 0)
            .add(step2Frame)
            .add(e.unresolved == 0 ? 1 : 0)
            .add(e.resolvedFrame)
            .add(boundByFrame ? 1 : 0)
            .add(matches)
            .add(exact)
            .add(eventOnset == -1 ? -1 : nearest)
            .add(t)
            .add(static_cast<std::int64_t>(hits.size()));
        analysisLogSink(diag::formatEvent(kBindingEvent, v));
    }

    // Forgets events that have left the map, so the table does not outgrow the event list, and a
    // sequence number that returns is logged afresh.
    for (auto it = lastLoggedBinding.begin(); it != lastLoggedBinding.end();) {
        const std::int32_t seq = it->first;
        const bool current = std::any_of(map.events.begin(), map.events.end(),
                                         [seq](const HitEditEvent& e) { return e.sequence == seq; });
        it = current ? std::next(it) : lastLoggedBinding.erase(it);
    }
}

// --- captures ---

std::int64_t MapSession::findHitByOnset(int lane, std::int64_t b) const noexcept
{
    if (!validLane(lane) || b < 0)
        return -1;
    const MapStateRecord& map = mapStates[1];
    const LaneHits& lh = map.lanes[static_cast<std::size_t>(lane)];
    const std::int64_t t = tolerance(map.rate);
    const std::int64_t d = map.factor();
    const std::int64_t until = sat::add(sat::add(b, t), sat::mul(d, kProfileLength));
    int count = 0;
    std::int64_t found = -1;
    for (std::size_t k = map::lowerBoundHit(lh.hits, sat::sub(b, t)); k < lh.hits.size() && lh.hits[k].frame <= until; ++k) {
        // A hit with no known onset is compared by its own frame, so it can still be found when it
        // lies close to the wanted position.
        const std::int64_t onset = hitOnset(lh, lh.hits[k], d).value_or(lh.hits[k].frame);
        if (absDiff(b, onset) <= t) {
            ++count;
            found = lh.hits[k].frame;
        }
    }
    // Two candidates are as bad as none: with b = 10000 and t = 441, onsets at 9800 and 10200 both
    // fit and the answer is -1, leaving the caller to use its own frame.
    return count == 1 ? found : -1;
}

std::int64_t MapSession::attributeCapture(int lane, const render::DetectionEvent& e) const noexcept
{
    const std::int64_t f = e.detectFrame;
    // Detections of kind 2 are never moved to another hit; they keep their detection frame.
    if (!validLane(lane) || e.kind == 2)
        return f;
    if (findHit(mapStates[1].lanes[static_cast<std::size_t>(lane)].hits, f) != nullptr)
        return f;
    const std::int64_t o = e.onsetFrame;
    const std::int64_t p = o >= 0 ? o : f;
    if (p < 0 || p >= spanSets[1].length)
        return f;
    const TaggedSpan* span = spanContaining(spanSets[1], lane, p);
    // Only inside a settled span is a detection moved to the hit that shares its onset. Elsewhere
    // it keeps its own frame. An unknown onset is negative, which findHitByOnset answers with -1,
    // so that case also ends at the detection frame.
    if (span != nullptr && span->tag == SpanTag::Settled) {
        const std::int64_t r = findHitByOnset(lane, o);
        if (r >= 0)
            return r;
    }
    return f;
}

void MapSession::recordHitLevel(int lane, const render::DetectionEvent& e, std::int64_t hitFrame)
{
    if (!validLane(lane))
        return;
    // The negated comparison is true for NaN as well as for negative levels. The second level is
    // consulted only while streamFlag is 1, and if it is unusable too, nothing is recorded.
    float x = e.level;
    if (!(x >= 0.0f) && streamFlag == 1)
        x = e.level2;
    if (e.kind == 2 || !(x >= 0.0f))
        return;
    hitLevels.push_back({static_cast<std::uint8_t>(lane), hitFrame, x});
    ++statCount[static_cast<std::size_t>(lane)];
    // Scoring needs a known onset and room in the queue. When the queue is over its byte limit the
    // item is dropped, but the level recorded above stays.
    if (lane == 2 && laneKernelProvider && e.onsetFrame >= 0 &&
        hatScoreQueue.size() * sizeof(HatItem) <= kHatQueueLimitBytes)
        hatScoreQueue.push_back({hitFrame, e.onsetFrame});
}

// Checks the event first, then feeds the level statistics, then stores a capture. Events with code
// 0 stop after the statistics, and captures are stored only while holdRuns is 1. A rejected event
// changes nothing but its reject counter.
void MapSession::captureDetection(int lane, const LiveLaneView* engine, std::uint8_t* glueFlag,
                                  const render::DetectionEvent& e)
{
    if (!validLane(lane)) {
        ++liveRejects.badLane;
        return;
    }
    if (std::isnan(e.level) || std::isnan(e.level2) || std::isnan(e.altValue)) {
        ++liveRejects.badLevel;
        return;
    }
    const auto l = static_cast<std::size_t>(lane);
    const MapStateRecord& map = mapStates[1];
    if (e.code != 0) {
        const std::int64_t length = spanSets[1].length;
        if (e.detectFrame < 0 || e.detectFrame >= length) {
            ++liveRejects.badFrame;
            return;
        }
        // A known onset lies inside the hit's window: index 0..2303 of the 2304
        // samples that end at the detection.
        if (e.onsetFrame >= 0) {
            // With a factor of 2, a detection at 10000 accepts onsets from 10000 - 4606 = 5394 up
            // to 10000 itself.
            const std::int64_t back = sat::sub(e.detectFrame, e.onsetFrame);
            if (back < 0 || back > sat::mul(map.factor(), kProfileLength - 1)) {
                ++liveRejects.badOnset;
                return;
            }
        }
    }

    const auto statistics = [&] {
        if (e.kind > 5)
            return;
        if (e.kind == 0 || e.kind == 3 || e.kind == 4) {
            // While holdRuns is 1 these levels are left to recordHitLevel, which files them under
            // the attributed hit frame. Taking them here as well would count them twice in
            // statCount.
            if (holdRuns == 0 && e.level >= 0.0f && e.detectFrame >= 0) {
                levelStats[0].push_back({static_cast<std::uint8_t>(lane), e.detectFrame, e.level});
                ++statCount[l];
            }
        } else if (e.kind == 2 || e.kind == 5) {
            if (e.altValue >= 0.0f && e.altFrame >= 0) {
                levelStats[1].push_back({static_cast<std::uint8_t>(lane), e.altFrame, e.altValue});
                ++statCount[l];
            }
        }
    };

    if (e.code == 0) {
        ++quietCount[l];
        if (collectLevelStats != 1)
            return;
        statistics();
        if (holdRuns == 1)
            recordHitLevel(lane, e, attributeCapture(lane, e));
        return;
    }
    if (collectLevelStats != 0)
        statistics();
    if (holdRuns != 1)
        return;
    // Tells the caller that a detection other than kind 2 was captured, even if it goes on to
    // replace an earlier entry.
    if (e.kind != 2 && glueFlag != nullptr)
        *glueFlag = 1;

    CapturedDetection c;
    c.eventFrame = e.frame;
    c.eventCode = e.code;
    c.eventValues = e.values;
    c.source = e.source;
    c.gain = e.gain;
    // The counter grows with each capture, and later code compares these numbers to decide which
    // of two captures for one hit is newer.
    c.sequence = ++captureCounter;
    c.kind = e.kind;
    c.extra = e.extra;
    c.level = e.level;
    c.code16 = e.code16;
    c.code8 = e.code8;
    c.tag32 = e.tag32;
    c.onsetFrame = e.onsetFrame;
    c.lookAhead = 0;
    // Keeps the largest look-ahead among the engine's stages, or 0 when there is no engine or no
    // stage has a value.
    if (engine != nullptr)
        for (const std::optional<std::int64_t>& v : engine->stageValues)
            if (v)
                c.lookAhead = std::max(c.lookAhead, *v);
    c.rate = map.rate;
    c.stamp = e.stamp;
    c.hitFrame = attributeCapture(lane, e);
    recordHitLevel(lane, e, c.hitFrame);

    std::vector<CapturedDetection>& list = captures[l];
    // The list stays sorted by event frame, and several entries may share a frame. One is replaced
    // only if its hit frame and source match too, so a repeated report does not pile up. Otherwise
    // the iterator has passed the equal entries, and inserting there keeps the order.
    auto it = std::lower_bound(list.begin(), list.end(), c.eventFrame,
                               [](const CapturedDetection& x, std::int64_t f) { return x.eventFrame < f; });
    bool replaced = false;
    for (; it != list.end() && it->eventFrame == c.eventFrame; ++it) {
        if (it->hitFrame == c.hitFrame && it->source == c.source) {
            *it = c;
            replaced = true;
            break;
        }
    }
    if (!replaced)
        list.insert(it, c);
    ++captureRevision;
    ++hitChangeCount;
}

void MapSession::rebindParkedCaptures(int lane, SourceId engineSource)
{
    if (!validLane(lane))
        return;
    const auto l = static_cast<std::size_t>(lane);
    // The attached set is rebuilt from nothing on each call. The old one is kept only to tell at
    // the end whether anything changed.
    const std::map<std::int64_t, CapturedDetection> old = std::exchange(attachedCaptures[l], {});
    const SourceId current = laneSource[l].source;
    std::map<std::int64_t, int> perOnset;
    // Counted before anything is dropped, so when two parked captures of the current source share
    // an onset, both see a count of 2 and neither is favoured by its place in the list.
    for (const ParkedCapture& p : parkedCaptures[l])
        if (p.sourceId == current)
            ++perOnset[p.onsetFrame];

    const MapStateRecord& map = mapStates[1];
    const LaneHits& lh = map.lanes[l];
    const std::int64_t t = tolerance(map.rate);
    const std::int64_t d = map.factor();
    const auto drop = [&](const ParkedCapture& p) {
        if (p.sourceId != current || p.capture.source != engineSource)
            return true;
        const std::int64_t b = p.onsetFrame;
        const std::int64_t until = sat::add(sat::add(b, sat::mul(d, kProfileLength)), t);
        int found = 0;
        const MapHit* h = nullptr;
        for (std::size_t k = map::lowerBoundHit(lh.hits, sat::sub(b, t)); k < lh.hits.size() && lh.hits[k].frame < until;
             ++k) {
            // Only hits recorded as coming from the lane's current source qualify; another
            // source's hit at the same onset must not receive this capture.
            const auto src = hitSources[l].find(lh.hits[k].frame);
            if (src == hitSources[l].end() || src->second != current)
                continue;
            const std::optional<std::int64_t> onset = hitOnset(lh, lh.hits[k], d);
            if (!onset || absDiff(*onset, b) > t)
                continue;
            ++found;
            h = &lh.hits[k];
        }
        if (found > 1)
            return true;
        if (perOnset[b] > 1)
            return true;
        if (h == nullptr) {
            // The audio after the onset is not committed yet: wait for it.
            if (laneSource[l].end < sat::add(b, sat::mul(d, kProfileLength))) {
                // Until then the capture stays attached at its old hit frame. For an onset of
                // 10000 and a factor of 2, it waits until the source's end reaches 14608; if no
                // hit has appeared by then, it is dropped.
                attachedCaptures[l].emplace(p.hitFrame, p.capture);
                return false;
            }
            return true;
        }
        // A later detection already captured for this hit supersedes the parked one.
        const bool newer = std::any_of(captures[l].begin(), captures[l].end(), [&](const CapturedDetection& c) {
            return c.hitFrame == h->frame && c.source == p.capture.source && c.sequence > p.capture.sequence &&
                   c.kind != 2;
        });
        if (newer)
            return true;
        // The capture also stays parked, so the next call can derive the attachment again from the
        // hits of that moment. If the hit already has an attached capture, emplace leaves that one
        // in place.
        attachedCaptures[l].emplace(h->frame, p.capture);
        return false;
    };
    std::vector<ParkedCapture>& parked = parkedCaptures[l];
    // The predicate fills attachedCaptures as it runs, so it has to visit each parked capture
    // exactly once, which remove_if guarantees.
    parked.erase(std::remove_if(parked.begin(), parked.end(), drop), parked.end());

    const std::map<std::int64_t, CapturedDetection>& now = attachedCaptures[l];
    bool changed = now.size() != old.size();
    // The sizes are equal here, so both maps can be walked in step. A different sequence number at
    // the same frame counts as a change.
    for (auto a = now.begin(), b = old.begin(); !changed && a != now.end(); ++a, ++b)
        changed = a->first != b->first || a->second.sequence != b->second.sequence;
    if (changed)
        ++hitChangeCount;
}

// --- live ranges ---

void MapSession::settleLivePending(int lane)
{
    // A report from a new source closes the lane's recording as a stop does.
    retagStopSpans(lane);
}

bool MapSession::commitLiveRange(const LiveRange& range)
{
    // The glue's boundary: an allocation failure ends this report with the hit
    // list as it was (every allocation comes before the first change of a hit).
    try {
        return commitLiveRangeUnguarded(range);
    } catch (const std::bad_alloc&) {
        ++liveCommitFailures;
        return false;
    }
}

bool MapSession::commitLiveRangeUnguarded(const LiveRange& range)
{
    // False covers both a range that cannot be committed and a commit that removed no hit; true
    // means that at least one hit went.
    if (range.lane >= kLaneCount || range.source == 0 || range.start >= range.end)
        return false;
    const int lane = range.lane;
    const auto l = static_cast<std::size_t>(lane);

    const bool excluded = std::any_of(excludedRanges.begin(), excludedRanges.end(), [&](const FrameSpan& x) {
        return x.start < range.end && range.start < x.end;
    });
    if (excluded) {
        ++splitCount;
        // Cuts the excluded parts out and commits what is left piece by piece: 0..100 with 40..60
        // excluded becomes 0..40 and 60..100. Each piece goes through the guarded call, so an
        // allocation failure in one does not stop the others.
        SpanList pieces{{range.start, range.end}};
        for (const FrameSpan& x : excludedRanges)
            cutSpans(pieces, x.start, x.end);
        // Out of the session while the pieces commit, back in even when one throws.
        struct Restore {
            SpanList& target;
            SpanList held;
            ~Restore() { target = std::move(held); }
        } restore{excludedRanges, std::exchange(excludedRanges, {})};
        bool removed = false;
        for (const FrameSpan& p : pieces) {
            LiveRange piece = range;
            piece.start = p.start;
            piece.end = p.end;
            // The call stands before the || so that it runs for each piece; the other way round,
            // the first removal would skip the remaining pieces.
            removed = commitLiveRange(piece) || removed;
        }
        return removed;
    }

    // The lane's earlier recording has to be closed before the new range is judged, because the
    // span tags decide below which hits are kept.
    if (laneSourceObject[l] != 0 && laneSourceObject[l] != range.source)
        settleLivePending(lane);

    // Decide first, without touching the session: an allocation failure here
    // leaves the map as it was.
    MapStateRecord& map = mapStates[1];
    std::vector<MapHit>& hits = map.lanes[l].hits;
    const std::size_t first = map::lowerBoundHit(hits, range.start);
    const std::size_t last = map::lowerBoundHit(hits, range.end);
    const std::int64_t d = map.factor();
    // How near an edit a hit must be to be logged: 30 ms plus one profile window, or 1323 + 4608 =
    // 5931 frames at a rate of 44100 with a factor of 2.
    const std::int64_t g =
        sat::add(static_cast<std::int64_t>(std::floor(static_cast<double>(map.rate) * 30.0 / 1000.0)),
                 sat::mul(d, kProfileLength));
    std::vector<std::int64_t> removed;
    std::vector<MapHit> kept;
    std::vector<ParkedCapture> parking;
    std::vector<std::string> lines;
    kept.reserve(last - first);
    for (std::size_t k = first; k < last; ++k) {
        const MapHit& hit = hits[k];
        const std::int64_t a = hit.frame;
        const auto src = hitSources[l].find(a);
        // Hits this source has already delivered are not overridden by its own later report.
        if (src != hitSources[l].end() && src->second == range.source) {
            kept.push_back(hit);
            continue;
        }
        if (a >= 0 && a < spanSets[1].length) {
            const TaggedSpan* span = spanContaining(spanSets[1], lane, a);
            if (span != nullptr && span->tag == SpanTag::Settled) {
                kept.push_back(hit);
                continue;
            }
        }
        // With no known onset, the hit is assumed to begin a full window before its frame. That
        // early guess makes the keepBefore test below lean towards keeping the hit.
        std::int64_t o = sat::sub(a, sat::mul(d, kProfileLength));
        bool known = false;
        if (const std::optional<std::int64_t> on = hitOnset(map.lanes[l], hit, d)) {
            o = *on;
            known = true;
        }
        // Affects logging only; whether the hit is kept or removed does not depend on it.
        const bool nearEdit = std::any_of(map.events.begin(), map.events.end(), [&](const HitEditEvent& e) {
            if (e.lane != lane || e.kind == 1 || e.kind == 6)
                return false;
            return absDiff(a, e.frame) <= g || (e.resolvedFrame != -1 && absDiff(a, e.resolvedFrame) <= g);
        });
        const std::int64_t named = src != hitSources[l].end() ? asValue(src->second) : 0;
        // The onset decides, not the hit frame: with keepBefore at 20000, a hit at 22000 whose
        // onset is 19500 stays although its frame lies inside the range.
        if (o < range.keepBefore) {
            kept.push_back(hit);
            if (nearEdit && analysisLogSink) {
                diag::EventValues v;
                v.add(lane).add(a).add(o).add(named).add(range.keepBefore).add(range.start).add(range.end);
                lines.push_back(diag::formatEvent(kKeptNearEditEvent, v));
            }
            continue;
        }
        if (nearEdit && analysisLogSink) {
            diag::EventValues v;
            v.add(lane).add(a).add(o).add(named).add(asValue(range.source)).add(range.keepBefore).add(range.start).add(
                range.end);
            lines.push_back(diag::formatEvent(kRemovedNearEditEvent, v));
        }
        removed.push_back(a);
        // Rebinding searches by onset, so a capture is worth parking only when the onset is really
        // known. The guessed one above would lead it to the wrong hit.
        if (known) {
            const CapturedDetection* latest = nullptr;
            for (const CapturedDetection& c : captures[l])
                if (c.hitFrame == a && c.kind != 2 && (latest == nullptr || c.sequence > latest->sequence))
                    latest = &c;
            // The hit may hold its capture through an earlier rebinding instead of directly;
            // whichever has the higher sequence number is parked.
            const auto attached = attachedCaptures[l].find(a);
            if (attached != attachedCaptures[l].end() &&
                (latest == nullptr || attached->second.sequence > latest->sequence))
                latest = &attached->second;
            if (latest != nullptr)
                parking.push_back({a, o, range.source, *latest});
        }
    }
    std::vector<CapturedDetection> remaining;
    if (!removed.empty()) {
        remaining.reserve(captures[l].size());
        // The removed frames were gathered while walking the sorted hit list, so they are in
        // ascending order as the binary search requires.
        for (const CapturedDetection& c : captures[l])
            if (!std::binary_search(removed.begin(), removed.end(), c.hitFrame))
                remaining.push_back(c);
        // Reserving here is what lets the push_back calls after the commit point run without
        // allocating.
        parkedCaptures[l].reserve(parkedCaptures[l].size() + parking.size());
    }
    // The range is queued for analysis even when no hit is removed. It can allocate, so it has to
    // come before the first change to the hits.
    requeueLaneRange(spanSets[1], lane, range.start, range.end);

    // From here on nothing allocates except the removed-frame record.
    laneSourceObject[l] = range.source;
    // The recorded end tells rebindParkedCaptures how far the audio reaches, and so whether a
    // parked capture should still wait.
    laneSource[l] = {range.source, range.end};
    // A listener that fails loses its line, never the commit.
    const auto emit = [this, &lines] {
        // Lines are gathered only when a sink is set, so without one this loop has nothing to
        // send.
        for (const std::string& line : lines) {
            try {
                analysisLogSink(line);
            } catch (...) {
            }
        }
    };
    if (removed.empty()) {
        emit();
        return false;
    }
    for (ParkedCapture& p : parking)
        parkedCaptures[l].push_back(std::move(p));
    for (const std::int64_t a : removed) {
        hitSources[l].erase(a);
        try {
            // This insert can run out of memory. The failure is swallowed because the hits and
            // their sources must still be removed together.
            removedHitFrames[l].insert(a);
        } catch (...) {
        }
    }
    liveScratch[l].flag = 0;
    liveScratch[l].first = -1;
    liveScratch[l].second = -1;
    liveScratch[l].count = 0;
    liveScratch[l].frames.clear();
    liveScratch[l].value = 0.0f;
    // The kept hits fit in the place of the range they came from.
    std::copy(kept.begin(), kept.end(), hits.begin() + static_cast<std::ptrdiff_t>(first));
    // With first = 10, last = 15 and three hits kept, the copy fills places 10 to 12 and the erase
    // takes out 13 and 14. Order is preserved, so the list stays sorted.
    hits.erase(hits.begin() + static_cast<std::ptrdiff_t>(first + kept.size()),
               hits.begin() + static_cast<std::ptrdiff_t>(last));
    // The remaining list is a filtered copy, so equal sizes mean that no capture was dropped and
    // the revision can stand.
    if (remaining.size() != captures[l].size()) {
        captures[l] = std::move(remaining);
        ++captureRevision;
    }
    ++hitChangeCount;
    // Sent last, so a listener that looks at the session sees the finished commit.
    emit();
    return true;
}

}  // namespace kv6::map
