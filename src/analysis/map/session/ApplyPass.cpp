/*
 * Runs the map session's periodic pass: it drains the audio thread's rings, applies queued
 * invalidations and re-detections, follows the measured pitch, handles transport start, stop and
 * idle, and requests engine rebuilds where something changed. The helpers share their state
 * through the session's fields, while the host supplies transport, pitch and detector services.
 * Start and stop are found by comparing the current play state with wasPlaying, which is stored
 * only after both have been handled. Several flags are likewise consumed late, so the order of
 * steps matters.
 */
#include "analysis/map/session/ApplyPass.h"

#include "analysis/map/session/MapPreparation.h"
#include "analysis/map/session/MapSession.h"
#include "runtime/DiagLog.h"

#include <algorithm>
#include <cmath>

namespace kv6::map {
namespace {

inline constexpr std::uint16_t kInvalidationEvent = 0x0304;
inline constexpr std::uint16_t kCommitDedupeEvent = 0x0305;
inline constexpr std::uint16_t kProfilesAttachedEvent = 0x0322;
inline constexpr std::uint16_t kSettledDropsEvent = 0x0344;
// A stopped transport lets go of the session's cached map results after this
// long without a map run.
inline constexpr double kIdleCacheReleaseMs = 30000.0;
inline constexpr std::uint8_t kMoveEventKind = 2;
inline constexpr int kPickReason = 2;

bool laneOn(const MapSession& s, std::size_t lane) { return s.laneEnabled[lane] == 1; }

// Spans sorted by start, disjoint (normalised).
bool inSpans(const SpanList& spans, std::int64_t frame)
{
    // The last span starting at or before the frame is the only one that can hold it. With [0,
    // 100) and [200, 300), frame 150 picks the first span and fails its end test.
    const auto it = std::upper_bound(spans.begin(), spans.end(), frame,
                                     [](std::int64_t f, const FrameSpan& s) { return f < s.start; });
    return it != spans.begin() && frame < std::prev(it)->end;
}

void send(const MapSession& s, std::uint16_t code, const diag::EventValues& v)
{
    if (s.analysisLogSink)
        s.analysisLogSink(diag::formatEvent(code, v));
}

// The rebuild every step asks for unless it says otherwise.
void rebuild(MapSession& s) { s.rebuildEngine(1, 0, 1); }

// The live hits, onset entries and feature blocks of one lane inside the
// spans go, and the lane's edit events there are marked.
void dropLiveInside(MapSession& s, std::size_t lane, const SpanList& spans)
{
    MapStateRecord& live = s.liveSet;
    const std::int32_t d = std::max(1, s.decimation);
    LaneHits& hits = live.lanes[lane];
    for (const FrameSpan& span : spans) {
        // Both bounds are lower bounds, so a hit at span.start goes and one at span.end stays.
        // This needs the hits sorted by frame.
        hits.hits.erase(hits.hits.begin() + static_cast<std::ptrdiff_t>(lowerBoundHit(hits.hits, span.start)),
                        hits.hits.begin() + static_cast<std::ptrdiff_t>(lowerBoundHit(hits.hits, span.end)));
        hits.onsets.erase(hits.onsets.lower_bound(span.start), hits.onsets.lower_bound(span.end));
        // The block range is rounded outward, so a block only partly inside the span loses its
        // coverage too. At a decimation of 1, [300, 600) becomes blocks [1, 3), which stand for
        // frames 256 to 767.
        const FrameSpan blocks = featureFrames(span.start, span.end, d);
        removeLaneSpan(s.featureSets[0], static_cast<int>(lane), blocks.start, blocks.end);
    }
    for (HitEditEvent& e : live.events) {
        // Events already marked are skipped, so overlapping invalidations count each event once.
        if (e.marked != 0 || e.lane != lane || !inSpans(spans, e.frame))
            continue;
        e.marked = 1;
        ++s.invalidatedEventCount;
    }
}

// Step 5, one record: the settled spans of the committed map inside the range
// become due again; the live hits, feature blocks and edit events inside them go.
void applyInvalidation(MapSession& s, const InvalidationRecord& r)
{
    ++s.invalidationCount;
    // This is the union over all enabled lanes. Every enabled lane then drops its live data in the
    // whole union, even where only another lane was settled.
    const SpanList spans = cutSettledSpans(s.mapSpanRecord, r.start, r.end);
    if (s.analysisLogSink) {
        // The logged total is the length of the union, so frames cut in several lanes count once.
        std::int64_t total = 0;
        for (const FrameSpan& span : spans)
            total += span.end - span.start;
        diag::EventValues v;
        invalidationEventValues(r, total, v);
        send(s, kInvalidationEvent, v);
    }
    for (std::size_t lane = 0; lane < kLaneCount; ++lane)
        if (laneOn(s, lane))
            dropLiveInside(s, lane, spans);
}

// The re-detections the lane commits queued: each lane's settled spans of the
// committed map inside its range become due again, and what the live map
// held there goes.
void applyRedetections(MapSession& s)
{
    if (s.redetections.empty())
        return;
    for (const MapSession::RedetectionRange& r : s.redetections) {
        if (!laneOn(s, r.lane))
            continue;
        // Unlike an invalidation, a re-detection drops live data only where this same lane was
        // cut. A repeated range finds its spans already Stale, cuts nothing and so drops nothing.
        SpanList cut;
        cutLaneSpans(s.mapSpanRecord, r.lane, r.start, r.end, &cut);
        normalizeSpans(cut);
        dropLiveInside(s, r.lane, cut);
    }
    s.redetections.clear();
    // One rebuild serves the whole batch, and the early return above avoids one when nothing was
    // queued.
    rebuild(s);
}

void applyInvalidations(MapSession& s)
{
    if (s.rangeInvalidations.empty())
        return;
    for (const InvalidationRecord& r : s.rangeInvalidations)
        applyInvalidation(s, r);
    s.rangeInvalidations.clear();
    // Invalidations also clear the analysis queue, which re-detections leave alone.
    clearAnalysisQueue(s.analysisQueue);
    rebuild(s);
}

// Step 6.
void followReferencePitch(MapSession& s, ApplyPassHost& host)
{
    const float m = host.measuredPitch();
    // A NaN measurement fails both this test and the one for zero or less, so it changes nothing.
    // Infinity is remembered as 0 and leaves the reference pitch as it was.
    if (m > 0.0f) {
        const float v = std::isinf(m) ? 0.0f : m;
        // Only a changed measurement replaces the reference, so a referencePitch set elsewhere
        // stands while the same value keeps coming in. A reading of zero or less resets the
        // memory, after which the old value counts as new.
        if (!(v == s.lastMeasuredPitch)) {
            s.lastMeasuredPitch = v;
            if (std::isfinite(m))
                s.referencePitch = m;
        }
    } else if (m <= 0.0f) {
        s.lastMeasuredPitch = 0.0f;
    }
    const float p = s.referencePitch;
    // The host is told on every pass; 0 stands for no usable pitch.
    host.setAcceptedPitch(std::isfinite(p) && p > 0.0f ? p : 0.0f);
}

double nowMs(const MapSession& s) { return s.clockSeconds() * 1000.0; }

// Step 8: a start abandons the lanes' jobs and their cached results; a long
// stop lets go of the cached results.
void transportStartOrIdle(MapSession& s, bool playing)
{
    const std::shared_ptr<MapSession::Fkp6>& cache = s.stageCache();
    if (playing && s.wasPlaying == 0) {
        s.cancelLaneJobs(false);
        cache->dropOwner(s.cacheOwner());
    } else if (!playing && nowMs(s) - s.lastActivityMs > kIdleCacheReleaseMs) {
        // Once the idle time is over this branch is reached on every stopped pass, so the size
        // check avoids dropping an owner that holds nothing.
        if (cache->ownerBytes(s.cacheOwner()) != 0)
            cache->dropOwner(s.cacheOwner());
    }
}

// Arms the detectors' window request from lane 0's incoming settings and asks
// the pending-rebuild service; true when it re-prepared the detectors.
bool armAndService(MapSession& s, ApplyPassHost& host)
{
    // The request is armed before the host is asked. If it is still pending afterwards, applyPass
    // asks again on later stopped passes.
    s.lookAhead.pending = 1;
    s.lookAhead.length = host.detectorWindowLength();
    return host.servicePendingRebuild(s.lookAhead);
}

bool hasEventOfKind(const MapStateRecord& m, std::uint8_t kind)
{
    return std::any_of(m.events.begin(), m.events.end(), [kind](const HitEditEvent& e) { return e.kind == kind; });
}

std::uint64_t runsStarted(const MapSession& s)
{
    std::uint64_t sum = 0;
    for (const LaneRunStats& st : s.laneStats)
        sum += st.runsStarted;
    return sum;
}

// Step 9.4.6: a lane without a result of its own re-runs the settled spans that
// hold live hits never analysed. True when a run started.
bool runLaneMaps(MapSession& s, ApplyPassHost& host)
{
    MapRunHost* runs = host.mapRunHost();
    if (s.laneResultsInstalled != 1 || !s.laneResultProvider || runs == nullptr)
        return false;
    // Comparing the sum of started runs before and after shows whether any call below really began
    // a run.
    const std::uint64_t before = runsStarted(s);
    const std::array<float, 3> tuning = laneTuningValues(s.tuning, true);
    for (std::size_t lane = 0; lane < kLaneCount; ++lane) {
        // A lane that already has spans pending is left alone, so its queue is not mixed with the
        // ones collected here.
        if (!laneOn(s, lane) || !s.pendingSpans[lane].empty())
            continue;
        const std::shared_ptr<const finish::Fst6> result = s.laneResultProvider(static_cast<int>(lane));
        if (result != nullptr && !result->hits.empty())
            continue;
        const SpanList settled = MapSession::collectTaggedSpans(s.mapSpanRecord, static_cast<int>(lane), SpanTag::Settled);
        // This is a reference into the session, so the spans appended below are queued there and
        // not just held for this call.
        SpanList& wanted = s.pendingSpans[lane];
        for (const MapHit& h : s.liveSet.lanes[lane].hits) {
            // A non-negative onset index marks a hit that needs no new run.
            if (h.onsetIndex >= 0)
                continue;
            const auto it = std::upper_bound(settled.begin(), settled.end(), h.frame,
                                             [](std::int64_t f, const FrameSpan& sp) { return f < sp.start; });
            // The whole settled span around the hit is requested, not just the hit's surroundings.
            if (it != settled.begin() && h.frame < std::prev(it)->end)
                appendSpan(wanted, std::prev(it)->start, std::prev(it)->end);
        }
        // Only the first collected span is passed as the range to run.
        if (!wanted.empty())
            s.runLaneMap(*runs, static_cast<int>(lane), wanted.front().start, wanted.front().end, false, tuning[0],
                         tuning[1], tuning[2]);
    }
    return runsStarted(s) != before;
}

// Step 9: the transport stopped since the last pass.
void transportStop(MapSession& s, ApplyPassHost& host)
{
    // Remembers which lanes had a source, so that the pick refresh in either branch below works on
    // the lanes just retagged.
    std::array<std::uint8_t, kLaneCount> stopLanes{};
    for (std::size_t lane = 0; lane < kLaneCount; ++lane) {
        if (s.laneSourceObject[lane] == 0)
            continue;
        s.retagStopSpans(static_cast<int>(lane));
        stopLanes[lane] = 1;
    }
    s.blockedSpans.clear();

    for (std::size_t lane = 0; lane < kLaneCount; ++lane) {
        // These are references, so zeroing them after the event starts a fresh count for the next
        // stop.
        std::int32_t& hits = s.droppedHitCounts[lane];
        std::int32_t& blocks = s.droppedBlockCounts[lane];
        if (hits == 0 && blocks == 0)
            continue;
        diag::EventValues v;
        v.add(static_cast<std::int64_t>(lane)).add(hits).add(blocks);
        send(s, kSettledDropsEvent, v);
        hits = 0;
        blocks = 0;
    }

    if (s.kitInputMode == 1) {
        s.resetLaneIndexes();
        s.refreshStopPicks(stopLanes, true);
        s.commitLiveHits();
        // Called outside the condition below, because short-circuit evaluation could otherwise
        // skip arming the request and servicing it.
        const bool reprepared = armAndService(s, host);
        if (reprepared || (s.mapSuppression == 1 && s.mapChanged == 1) || s.measurementsChanged != 0 ||
            hasEventOfKind(s.mapSet, kMoveEventKind))
            rebuild(s);
    } else {
        s.refreshStopPicks(stopLanes, false);
        bool changed = s.commitLiveHits();
        if (s.liveStopPicks == 1 && s.liveCapture == 1) {
            // Read once after the commit, so that all lanes pick against the same revision.
            const std::int32_t generation = s.liveSet.revision;
            // Only enabled lanes without a valid current profile in slot 0 try a pick, and only a
            // successful pick is logged.
            for (std::size_t lane = 0; lane < kLaneCount; ++lane)
                if (laneOn(s, lane) && s.laneProfiles.current[lane][0].valid == 0 &&
                    s.pickReferenceHit(static_cast<int>(lane), 0, generation))
                    s.logLaneEvent(static_cast<int>(lane), 0, kPickReason);
        }
        for (std::size_t lane = 0; lane < kLaneCount; ++lane) {
            std::int32_t& attached = s.attachedProfileCounts[lane];
            if (attached == 0)
                continue;
            diag::EventValues v;
            v.add(static_cast<std::int64_t>(lane)).add(attached);
            send(s, kProfilesAttachedEvent, v);
            attached = 0;
            // Profiles attached since the last report are reason enough for a rebuild, even when
            // the commit changed nothing.
            changed = true;
        }
        const bool reprepared = armAndService(s, host);
        // Both calls finish before the rebuild decision, so the detectors are serviced and lane
        // runs started whatever the other flags say.
        const bool runsChanged = runLaneMaps(s, host);
        if (changed || reprepared || runsChanged || s.measurementsChanged == 1)
            rebuild(s);
        if (s.commitDedupe == 1) {
            for (std::size_t lane = 0; lane < kLaneCount; ++lane) {
                const std::int64_t duplicates = s.duplicateCounts[lane];
                const std::array<std::uint32_t, 2> c = s.commitCounters[lane];
                // Only the duplicate count is cleared here; the two commit counters are reported
                // as they stand. A lane with no duplicates is therefore still logged while either
                // counter is non-zero.
                s.duplicateCounts[lane] = 0;
                if (duplicates == 0 && c[0] == 0 && c[1] == 0)
                    continue;
                diag::EventValues v;
                v.add(static_cast<std::int64_t>(lane)).add(duplicates).add(c[0]).add(c[1]);
                send(s, kCommitDedupeEvent, v);
            }
        }
    }
    s.launchPendingJob();
}

// Step 10: a lane's engine published another detection decision than the
// last rebuild saw, while live hits exist to build from.
bool laneStateChanged(const MapSession& s, const ApplyPassHost& host)
{
    if (s.laneResultsInstalled != 1 || s.prepared != 1 || s.kitInputMode != 0 || s.hostedMode != 0 ||
        host.shortDetectionWindow())
        return false;
    for (std::size_t lane = 0; lane < kLaneCount; ++lane) {
        // Without live hits there is nothing to rebuild this lane from, so its decision is not
        // even queried.
        if (!laneOn(s, lane) || s.liveSet.lanes[lane].hits.empty())
            continue;
        const LaneDetectionState st = host.laneDetectionState(static_cast<int>(lane));
        // Bit 0 of valid must be set for the decision to count. Nothing here updates
        // laneStateSeen, so the difference is reported again until that field catches up.
        if ((st.valid & 1) != 0 && st.code() != s.laneStateSeen[lane])
            return true;
    }
    return false;
}

}  // namespace

// Flattens a record into a fixed layout of 33 values: five leading fields, nine for each of three
// levels, and the span length. Levels beyond levelCount are filled with -1 and eight zeros, so
// later values keep their positions.
void invalidationEventValues(const InvalidationRecord& r, std::int64_t spanLength, diag::EventValues& out) noexcept
{
    out.add(r.start).add(r.end).add(r.word1).add(r.word2).add(r.levelCount);
    const auto bytes = [&out](std::uint32_t w, bool present) {
        // Bytes go out in the order 0, 2, 1, 3 counted from the lowest, so 0x44332211 yields 0x11,
        // 0x33, 0x22, 0x44.
        for (const int b : {0, 2, 1, 3})
            out.add(present ? static_cast<std::int64_t>((w >> (8 * b)) & 0xFFu) : 0);
    };
    for (int i = 0; i < 3; ++i) {
        const bool present = r.levelCount > i;
        const auto k = static_cast<std::size_t>(i);
        out.add(present ? r.levelPositions[k] : -1);
        bytes(r.firstWords[k], present);
        bytes(r.secondWords[k], present);
    }
    out.add(spanLength);
}

void MapSession::applyPass(ApplyPassHost& processor)
{
    const bool playing = (processor.transportPlaying() & 1) != 0;
    if (playing)
        playSeen = 1;

    // A settings change asks for a re-detection: while the live input plays,
    // the windows follow the pending position first.
    if (windowRequest == 1) {
        // The windows are computed before the rebuild request so that it already finds the new
        // ones.
        if (playing && kitInputMode == 0)
            computeLiveWindows();
        rebuildEngine(1, playing ? 1 : 0, 1);
    }

    GlueRenderState rings = processor.glueRenderState();
    runAnalysisGlue(rings);

    if (referencePicks == 1 && kitInputMode == 1 && playing)
        refreshMapCandidates();

    applyInvalidations(*this);
    applyRedetections(*this);
    followReferencePitch(*this, processor);

    if (rebuildRequested == 1) {
        // Cleared before the checks, so a request that arrives while the session is unprepared or
        // in another input mode is dropped, not kept for later.
        rebuildRequested = 0;
        if (prepared == 1 && kitInputMode == 0)
            rebuild(*this);
    }

    transportStartOrIdle(*this, playing);
    // This has to precede the handling of mapChanged below, because transportStop reads that flag
    // to decide on its own rebuild.
    if (!playing && wasPlaying == 1)
        transportStop(*this, processor);

    // Passing lastRebuildPlaying repeats the play state of the previous rebuild instead of taking
    // the current one.
    if (laneStateChanged(*this, processor))
        rebuildEngine(1, lastRebuildPlaying, 1);
    if (measurementsChanged == 1 && !playing && prepared == 1)
        rebuild(*this);
    if (mapChanged == 1) {
        // The flag is consumed even when the conditions for a rebuild do not hold.
        mapChanged = 0;
        if (prepared == 1 && kitInputMode == 1 && mapSuppression == 1)
            rebuild(*this);
    } else if (!playing && lookAhead.pending == 1 && processor.servicePendingRebuild(lookAhead)) {
        // Reached only while stopped and on a pass without a map change; a pending window request
        // otherwise waits for a later pass.
        rebuild(*this);
    }

    // Stored after the start and stop steps, which both compare against the previous pass. Setting
    // it earlier would hide the transition from them.
    wasPlaying = playing ? 1 : 0;
    if (profilesAttached == 1 && kitInputMode == 0 && holdPublication == 0)
        rebuildEngine(1, lastRebuildPlaying, 1);

    processor.publishSuppressedFrames();
    // Retired objects are reclaimed only while publication is not held, whereas suppressed frames
    // are published on every pass.
    if (holdPublication == 0)
        processor.reclaimRetired();
}

}  // namespace kv6::map
