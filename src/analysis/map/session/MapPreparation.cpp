/*
 * Converts a session's lengths, spans and hits from one sample rate to another in whole frames,
 * and empties or marks dirty what cannot be converted. prepareSessionRate drives the conversion:
 * it compares the requested rate with that of both map states, rescales what differs, and only
 * then writes the new rate into them. That order matters, because the ratios and old factors are
 * read from the rate fields it later overwrites. laneTuningValues and laneScanWith stand apart
 * from this path and turn stored tuning and thresholds into values a lane scan runs with.
 */
#include "analysis/map/session/MapPreparation.h"

#include "runtime/DiagLog.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kv6::map {
namespace {

// Rounds towards minus infinity, where C++ division truncates towards zero: for -7 / 2 the
// quotient is -3 with a remainder, the signs differ, and the result is -4. rescale relies on this
// to get a remainder that is not negative. b must not be 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) noexcept
{
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

void cancelSessionJobs(MapSession& s)
{
    s.finishingQueue.clear();
    ++s.cancelGeneration;
    s.cancelLaneJobs(true);
    // Results of jobs that started at the old rate can no longer enter the cache.
    MapSession::registerJobId(*s.stageCache(), s.cacheOwner());
}

// A hit or onset-map frame moved to the new rate by its onset when known.
std::int64_t moveFrame(std::int64_t frame, std::int32_t onsetIndex, RescaleRatio ratio, std::int32_t oldFactor,
                       std::int32_t newFactor) noexcept
{
    if (!knownOnset(onsetIndex) || onsetIndex == kProfileLength - 1)
        return rescale(frame, ratio);
    // Counts the profile steps from the onset to the last one. An onset 10 steps before the end,
    // with newFactor 2, puts the hit 20 frames after the rescaled onset.
    const std::int64_t frames = kProfileLength - 1 - onsetIndex;
    return rescale(onsetFrameOf(frame, onsetIndex, oldFactor), ratio) + newFactor * frames;
}

}  // namespace

RescaleRatio rescaleRatio(std::int64_t oldRate, std::int64_t newRate) noexcept
{
    if (oldRate <= 0 || newRate <= 0)
        return {};
    // 44100 to 48000 has g = 300 and gives 160 / 147. The reduced terms keep the products in
    // rescale small.
    const std::int64_t g = std::gcd(oldRate, newRate);
    return {newRate / g, oldRate / g};
}

// Splits v into q x M + m, so the full product v x L is never formed. With 160 / 147 and v = 1000,
// q is 6 and m is 118; whole is 960, rest is (2 x 118 x 160 + 147) / 294 = 128, and the result is
// 1088.
std::int64_t rescale(std::int64_t v, RescaleRatio ratio) noexcept
{
    const std::int64_t L = ratio.to;
    const std::int64_t M = ratio.from;
    if (v == kUnknownLength || L == M || L <= 0 || M <= 0)
        return v;
    const std::int64_t q = floorDiv(v, M);
    const std::int64_t m = v - q * M;  // 0 <= m < M
    std::int64_t whole = 0;
    std::int64_t rest = 0;
    std::int64_t result = 0;
    // The sign of q picks the end to clamp to; q cannot be 0 here, since 0 x L does not overflow.
    if (__builtin_mul_overflow(q, L, &whole))
        return q > 0 ? kUnknownLength - 1 : std::numeric_limits<std::int64_t>::min();
    if (!__builtin_mul_overflow(2 * m, L, &rest) && !__builtin_add_overflow(rest, M, &rest))
        rest /= 2 * M;
    else  // only rates far beyond any audio rate get here
        rest = static_cast<std::int64_t>(std::floor((static_cast<long double>(M) + 2.0L * m * L) / (2.0L * M)));
    // A position that would not fit stays the last representable known position.
    if (__builtin_add_overflow(whole, rest, &result) || result == kUnknownLength)
        return q > 0 ? kUnknownLength - 1 : std::numeric_limits<std::int64_t>::min();
    return result;
}

std::int32_t rateFactor(std::int32_t rate, bool reduce) noexcept
{
    if (!reduce || rate <= 50000)
        return 1;
    // 96000 halves to 48000 and gives 2; 192000 needs a second halving and gives 4; 384000 is
    // still at 96000 after two and gives 8, the largest factor whatever the rate.
    const float half = static_cast<float>(rate) / 2.0f;
    if (!(half > 50000.0f))
        return 2;
    const float quarter = half / 2.0f;
    return quarter > 50000.0f ? 8 : 4;
}

void rescaleSpanSet(LaneSpanSet& set, RescaleRatio ratio)
{
    // The length goes first, because a lane left without spans is filled below up to the new
    // length.
    set.length = rescale(set.length, ratio);
    for (auto& lane : set.spans) {
        TaggedSpans kept;
        kept.reserve(lane.size());
        for (TaggedSpan span : lane) {
            span.start = rescale(span.start, ratio);
            span.end = rescale(span.end, ratio);
            // At a lower rate both ends of a short span can round to the same frame.
            if (span.start < span.end)
                kept.push_back(span);
        }
        if (kept.empty())
            kept.push_back(TaggedSpan{0, set.length, SpanTag::Unanalysed, 0});
        coalesceSpans(kept);
        lane = std::move(kept);
    }
    for (auto& lane : set.pending) {
        for (FrameSpan& span : lane) {
            span.start = rescale(span.start, ratio);
            span.end = rescale(span.end, ratio);
        }
        normalizeSpans(lane);
    }
}

void rescaleMapHits(MapStateRecord& map, RescaleRatio ratio, std::int32_t oldFactor, std::int32_t newFactor)
{
    map.length = rescale(map.length, ratio);
    for (LaneHits& lane : map.lanes) {
        for (MapHit& h : lane.hits) {
            const std::int64_t moved = moveFrame(h.frame, h.onsetIndex, ratio, oldFactor, newFactor);
            // The flag is only added here. A hit at frame 0 without a known onset stays at 0 and
            // keeps its flags as they were.
            if (moved != h.frame)
                h.flags = static_cast<std::uint8_t>(h.flags | kHitProfileStale);
            h.frame = moved;
        }
        // The keys themselves change, so the entries go into a new map; emplace keeps the first of
        // two that land on one frame.
        std::map<std::int64_t, std::int32_t> onsets;
        for (const auto& [frame, onset] : lane.onsets)
            onsets.emplace(moveFrame(frame, onset, ratio, oldFactor, newFactor), onset);
        lane.onsets = std::move(onsets);
        // Hits with and without a known onset move by different rules, so neighbours can meet or
        // change order. The repair therefore waits until the whole lane has moved.
        repairLaneHits(lane);
    }
}

std::array<float, 3> laneTuningValues(const std::array<float, 4>& stored, bool engineFlag) noexcept
{
    // NaN fails both comparisons and takes the fallback as well.
    const auto unit = [](float v, float otherwise) { return v >= 0.0f && v <= 1.0f ? v : otherwise; };
    const float a1 = unit(stored[0], 0.187928f);
    const float a0 = std::isnan(stored[2]) ? 42.0f : std::clamp(stored[2], 0.0f, 400.0f);
    const float b0 = unit(stored[3], 0.187928f);
    const float b1 = unit(stored[1], 0.0f);
    // The order is the one runIdleLaneMaps passes on: minimum level, hold time, sensitivity. A b1
    // of 0.5 becomes 1.43, and the last value lies between 0.5 and 2.36.
    return {engineFlag ? a1 : b0, a0, std::min(std::max(b1, 0.0f), 1.0f) * 1.86f + 0.5f};
}

RatePreparationResult prepareSessionRate(MapSession& s, const RatePreparation& in)
{
    RatePreparationResult result;
    const std::int32_t d = in.rate;
    result.wasPrepared = s.prepared != 0;

    if (!result.wasPrepared) {
        const std::int32_t p = s.previousRate;
        if (p != 0 && p != d && s.analysisLogSink) {
            diag::EventValues v;
            v.add(p).add(d);
            s.analysisLogSink(diag::formatEvent(0x0311, v));
        }
        result.sameInactive = p == d && p != 0;
    } else {
        result.analysisMatch = d == s.analysisRate;
    }

    s.reduceRate = in.reduceAnalysisRate;
    s.analysisFlag = in.analysisFlag;
    const bool reduce = (s.reduceRate & 1) != 0;

    MapStateRecord& whole = s.mapStates[0];
    MapStateRecord& live = s.mapStates[1];
    if (d == whole.rate && d == live.rate) {
        // analysisMatch is set only for a session that was already prepared, so an unprepared one
        // loses its jobs here even though both maps carry the rate.
        if (!result.analysisMatch) {
            cancelSessionJobs(s);
            result.cancelled = true;
        }
    } else {
        const std::int32_t newFactor = rateFactor(d, reduce);
        // When only the live map differs, this ratio is 1:1 and rescale returns positions
        // unchanged. The session's pending spans follow map state 0 and share its ratio.
        const RescaleRatio ratio = rescaleRatio(whole.rate, d);
        rescaleSpanSet(s.spanSets[0], ratio);
        rescaleMapHits(whole, ratio, rateFactor(whole.rate, reduce), newFactor);
        for (auto& lane : s.pendingSpans) {
            for (FrameSpan& span : lane) {
                span.start = rescale(span.start, ratio);
                span.end = rescale(span.end, ratio);
            }
            normalizeSpans(lane);
        }
        // The live map can have a rate of its own, so it gets its own ratio and old factor.
        if (live.rate != d) {
            const RescaleRatio liveRatio = rescaleRatio(live.rate, d);
            rescaleSpanSet(s.spanSets[1], liveRatio);
            rescaleMapHits(live, liveRatio, rateFactor(live.rate, reduce), newFactor);
        }
        if (in.resetStoredHitTables)
            in.resetStoredHitTables(d);
        for (auto& v : s.positionVectors)
            v.clear();

        s.analysisCache.clear();
        s.cacheVector.clear();
        for (auto& c : s.laneCaches)
            c.clear();
        // The copy lets the change counter move only when the reset really altered the ranges.
        const LaneRanges before = s.pendingRanges;
        resetLaneRanges(s.pendingRanges, 0);
        if (before != s.pendingRanges)
            ++s.changeCounter;
        s.extraCache.clear();
        result.rescaled = true;
        if (!result.analysisMatch) {
            cancelSessionJobs(s);
            result.cancelled = true;
        }
    }
    // The feature lists are made at a rate of their own: every preparation empties them.
    for (LaneFeatureSet& set : s.featureSets) {
        for (auto& f : set.features)
            f.clear();
        for (auto& l : set.levels)
            l.clear();
        for (auto& c : set.covered)
            c.clear();
    }

    s.analysisRate = d;
    s.analysisFactor = rateFactor(d, reduce);
    whole.rate = d;
    whole.decimation = s.analysisFactor;
    s.seedCopy = in.baseSeed;

    // Working state survives in two cases: the session was prepared at this rate, or it was
    // unprepared and its previousRate equals it.
    if (!result.sameInactive && !result.analysisMatch) {
        s.resetLaneIndexes();
        for (auto& m : s.laneMaps)
            m.clear();
        s.finishedStages.clear();
        s.stageFlags.fill(0);
        s.stageSlots.fill(0);
        s.stageCounter = 0;
        ++s.stageGeneration;
        if (in.clearLaneIndexMaps)
            in.clearLaneIndexMaps();
        if (!result.rescaled) {
            bool clear = result.wasPrepared;
            // An unprepared session keeps its queue only if each queued job already has the new
            // rate; a single other rate empties the whole queue.
            if (!clear) {
                const std::lock_guard<std::mutex> lock(s.analysisQueue.mutex);
                for (const auto& job : s.analysisQueue.jobs)
                    clear = clear || job.rate != d;
            }
            if (clear)
                clearAnalysisQueue(s.analysisQueue);
        }
        for (auto& v : s.workingVectors)
            v.clear();
        for (auto& v : s.positionLists)
            v.clear();
        for (auto& v : s.statusLists)
            v.clear();
        s.previousRate = 0;
        s.blockRecord = MapSession::BlockRecord{};
    }

    live.rate = d;
    live.decimation = s.analysisFactor;
    // Every lane's spans cover its track, known length or not: a lane without
    // a span (a session never rescaled) starts as one unanalysed span, or the
    // live commits at the stop would find nothing to settle.
    for (LaneSpanSet& set : s.spanSets)
        for (TaggedSpans& lane : set.spans)
            if (lane.empty() && set.length > 0)
                lane.push_back(TaggedSpan{0, set.length, SpanTag::Unanalysed, 0});
    s.timelineSeed = in.baseSeed;
    s.laneReady.fill(1);
    s.laneRates.fill(d);
    s.sampleRate = d;

    s.mapLookAhead = std::max<std::int64_t>(in.mapLookAhead, 0);
    if (s.lookAhead.pending != 0)
        s.lookAhead.length = in.lookAheadRequest;

    s.warmUp = in.warmUp;
    s.prepared = 1;

    // Has to be read before the fill below sets both flags; the shared flag is raised only if one
    // of them was still 0.
    if (s.laneListDirty[0] == 0 || s.laneListDirty[1] == 0)
        s.sharedChangeFlag = 1;
    s.laneListDirty.fill(1);
    s.stageListDirty.fill(1);
    s.renderDirty = 1;
    s.finishDirty = 1;
    s.pendingStageTime = 0.0;
    return result;
}

// Takes the detector and filter setup from the snapshot but not its onsets, profile positions or
// tail references. The floor mode is derived from the new minLevel, replacing the one in the
// snapshot.
LaneScanSettings laneScanWith(const LaneScanSettings& snapshot, float minLevel, float holdMs, float sensitivity)
{
    LaneScanSettings s = snapshot;
    s.detector.minLevel = minLevel;
    s.detector.holdMs = holdMs;
    s.detector.sensitivity = sensitivity;
    s.floorFromLane = floorFollowsLane(minLevel);
    s.snapshotOnsets = 0;
    s.profilePositions.clear();
    s.tailRefs.reset();
    return s;
}

}  // namespace kv6::map
