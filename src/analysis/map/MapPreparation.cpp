/*
 * Moves a map session to the rate it is being prepared for. prepareSessionRate compares the
 * requested rate with those the session holds, converts timelines and hits when they differ,
 * cancels jobs and empties rate-bound caches, then writes the new rate over the old ones. All
 * comparisons need the old rates, so the order of those steps matters. Positions go through
 * rescale, which works on a reduced ratio in whole numbers, and the span and range lists are
 * tidied afterwards because rounding can empty or join entries.
 */
#include "analysis/map/MapPreparation.h"

#include "runtime/DiagLog.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kv6::map {
namespace {

constexpr std::uint32_t kLookBackFrames = 2303;

// Rounds towards minus infinity where plain division truncates: -7 / 2 gives -3 with a remainder,
// so the result becomes -4. rescale needs this to keep its remainder non-negative.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) noexcept
{
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

void cancelSessionJobs(MapSession& s)
{
    // Drops waiting finishing work and lane results along with the jobs, so nothing computed
    // before the rate change is picked up from them later.
    s.finishingQueue.clear();
    ++s.cancelGeneration;
    s.cancelLaneJobs(true);
    s.registerJobId(s.currentJobId);
}

}  // namespace

RescaleRatio rescaleRatio(std::int64_t oldRate, std::int64_t newRate) noexcept
{
    if (oldRate <= 0 || newRate <= 0)
        return {};
    // Dividing by the common divisor keeps the later products small: 44100 to 48000 has divisor
    // 300 and becomes 160 over 147.
    const std::int64_t g = std::gcd(oldRate, newRate);
    return {newRate / g, oldRate / g};
}

std::int64_t rescale(std::int64_t v, RescaleRatio ratio) noexcept
{
    const std::int64_t L = ratio.to;
    const std::int64_t M = ratio.from;
    if (v == kUnknownLength || L == M || L <= 0 || M <= 0)
        return v;
    // Splitting v into whole multiples of M and a remainder avoids forming v * L, which could
    // overflow. With 160 over 147, v = 100 gives q = 0, m = 100 and (32000 + 147) / 294 = 109; v =
    // -100 gives q = -1, m = 47 and -160 + 51 = -109.
    const std::int64_t q = floorDiv(v, M);
    const std::int64_t m = v - q * M;  // 0 <= m < M
    std::int64_t whole = 0;
    std::int64_t rest = 0;
    std::int64_t result = 0;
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

// With reduction on, 96000 gives 2 because its half is 48000, 192000 gives 4 and 384000 gives 8,
// the largest factor returned. A half of exactly 50000 still counts as low enough.
std::int32_t rateFactor(std::int32_t rate, bool reduce) noexcept
{
    if (!reduce || rate <= 50000)
        return 1;
    const float half = static_cast<float>(rate) / 2.0f;
    if (!(half > 50000.0f))
        return 2;
    const float quarter = half / 2.0f;
    return quarter > 50000.0f ? 8 : 4;
}

// Expects spans in time order and joins neighbours only when they touch and share a tag; the
// joined span keeps the first one's value.
void coalesceSpans(std::vector<TaggedSpan>& spans)
{
    std::vector<TaggedSpan> out;
    out.reserve(spans.size());
    for (const TaggedSpan& s : spans) {
        if (!(s.start < s.end))
            continue;
        if (!out.empty() && out.back().end == s.start && out.back().tag == s.tag)
            out.back().end = s.end;
        else
            out.push_back(s);
    }
    spans = std::move(out);
}

void normaliseRanges(std::vector<LaneRange>& ranges)
{
    ranges.erase(std::remove_if(ranges.begin(), ranges.end(), [](const LaneRange& r) { return !(r.start < r.end); }),
                 ranges.end());
    // Sorting by start lets one pass merge everything, since a range can then only meet the last
    // one written. The max there matters when a range lies inside its predecessor and ends
    // earlier.
    std::sort(ranges.begin(), ranges.end(), [](const LaneRange& a, const LaneRange& b) { return a.start < b.start; });
    std::vector<LaneRange> out;
    out.reserve(ranges.size());
    for (const LaneRange& r : ranges) {
        if (!out.empty() && r.start <= out.back().end)
            out.back().end = std::max(out.back().end, r.end);
        else
            out.push_back(r);
    }
    ranges = std::move(out);
}

void rescaleTimeline(Timeline& timeline, RescaleRatio ratio)
{
    timeline.length = rescale(timeline.length, ratio);
    for (auto& lane : timeline.spans) {
        std::vector<TaggedSpan> kept;
        kept.reserve(lane.size());
        for (TaggedSpan s : lane) {
            s.start = rescale(s.start, ratio);
            s.end = rescale(s.end, ratio);
            // Rounding can close a short span: halving the rate sends both ends of [1, 2) to 1.
            // Neighbours that shared a boundary still share it, because equal inputs round
            // equally.
            if (s.start < s.end)
                kept.push_back(s);
        }
        // A lane left without spans gets one of tag 0 over the whole timeline; coalesceSpans drops
        // it again if the length is not positive.
        if (kept.empty())
            kept.push_back(TaggedSpan{0, timeline.length, 0, 0});
        coalesceSpans(kept);
        lane = std::move(kept);
    }
    for (auto& lane : timeline.ranges) {
        for (LaneRange& r : lane) {
            r.start = rescale(r.start, ratio);
            r.end = rescale(r.end, ratio);
        }
        normaliseRanges(lane);
    }
}

void rescaleHits(std::array<std::vector<CommittedHit>, 6>& hits, RescaleRatio ratio, std::int32_t oldFactor,
                 std::int32_t newFactor)
{
    for (auto& lane : hits) {
        for (CommittedHit& h : lane) {
            if (h.lookBack >= kLookBackFrames) {
                h.position = rescale(h.position, ratio);
                continue;
            }
            // The stretch between window start and hit is counted in analysis frames, whose size
            // follows the rate factor, so only the window start is rescaled. From 44100 to 96000
            // with factors 1 and 2, position 14800 and look-back 2203 give 100 frames: 14700
            // becomes 32000, plus 200 is 32200.
            const std::int64_t frames = static_cast<std::int64_t>(kLookBackFrames) - h.lookBack;
            h.position = rescale(h.position - oldFactor * frames, ratio) + newFactor * frames;
        }
    }
}

std::array<float, 3> laneTuningValues(const std::array<float, 4>& stored, bool engineFlag) noexcept
{
    // NaN fails both comparisons and so takes the fallback. The 400 clamp below needs its own NaN
    // test, because std::clamp would pass NaN through.
    const auto unit = [](float v, float otherwise) { return v >= 0.0f && v <= 1.0f ? v : otherwise; };
    const float a1 = unit(stored[0], 0.187928f);
    const float a0 = std::isnan(stored[2]) ? 42.0f : std::clamp(stored[2], 0.0f, 400.0f);
    const float b0 = unit(stored[3], 0.187928f);
    const float b1 = unit(stored[1], 0.0f);
    // Maps the unit range onto 0.5 to 2.36, so 0.5 gives 1.43.
    return {engineFlag ? a1 : b0, a0, std::min(std::max(b1, 0.0f), 1.0f) * 1.86f + 0.5f};
}

void clearAnalysisQueue(AnalysisQueue& queue)
{
    {
        const std::lock_guard<std::mutex> lock(queue.mutex);
        queue.jobs.clear();
        ++queue.generation;
    }
    // Notifying after the lock is released lets a woken waiter take the mutex at once.
    queue.wake.notify_all();
}

RatePreparationResult prepareSessionRate(MapSession& s, const RatePreparation& in)
{
    RatePreparationResult result;
    const std::int32_t d = in.rate;
    result.wasPrepared = s.prepared != 0;

    if (!result.wasPrepared) {
        // A previous rate of 0 means none is recorded: it is neither logged nor counted as the
        // same rate.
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
    // Stored first because both the old and the new factor below are computed with this setting.
    const bool reduce = (s.reduceRate & 1) != 0;

    if (d == s.committedRate && d == s.timelineRate) {
        if (!result.analysisMatch) {
            cancelSessionJobs(s);
            result.cancelled = true;
        }
    } else {
        const std::int32_t oldFactor = rateFactor(s.committedRate, reduce);
        const std::int32_t newFactor = rateFactor(d, reduce);
        // The first timeline and the hits are held at committedRate, the second timeline at
        // timelineRate, so each needs its own ratio. If only timelineRate differs, this ratio is 1
        // to 1 and the hit positions stay as they are.
        const RescaleRatio ratio = rescaleRatio(s.committedRate, d);
        rescaleTimeline(s.timelines[0], ratio);
        if (s.timelineRate != d)
            rescaleTimeline(s.timelines[1], rescaleRatio(s.timelineRate, d));
        if (in.resetStoredHitTables)
            in.resetStoredHitTables(d);
        for (auto& v : s.positionVectors)
            v.clear();
        rescaleHits(s.hits, ratio, oldFactor, newFactor);

        s.analysisCache.clear();
        s.cacheVector.clear();
        for (auto& c : s.laneCaches)
            c.clear();
        // The copy lets the change counter move only when the reset really altered the pending
        // ranges.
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

    s.analysisRate = d;
    s.analysisFactor = rateFactor(d, reduce);
    s.committedRate = d;
    s.committedFactor = s.analysisFactor;
    s.seedCopy = in.baseSeed;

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
            // A session not yet prepared keeps its queue if every job already has the new rate.
            // The lock must end with this block, since clearAnalysisQueue takes the same
            // non-recursive mutex.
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

    s.timelineRate = d;
    s.timelineFactor = s.analysisFactor;
    s.timelineSeed = in.baseSeed;
    s.laneReady.fill(1);
    s.laneRates.fill(d);
    s.sampleRate = d;

    s.mapLookAhead = std::max<std::int64_t>(in.mapLookAhead, 0);
    // A new length is stored only while a request is pending; the pending flag itself is left set.
    if (s.lookAhead.pending != 0)
        s.lookAhead.length = in.lookAheadRequest;

    s.warmUp = in.warmUp;
    s.prepared = 1;

    // Must be tested before the fill below, which would hide whether either list was still
    // unmarked.
    if (s.laneListDirty[0] == 0 || s.laneListDirty[1] == 0)
        s.sharedChangeFlag = 1;
    s.laneListDirty.fill(1);
    s.stageListDirty.fill(1);
    s.renderDirty = 1;
    s.finishDirty = 1;
    s.pendingStageTime = 0.0;
    return result;
}

}  // namespace kv6::map
