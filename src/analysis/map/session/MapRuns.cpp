/*
 * Runs whole-track analysis jobs for the lanes and commits the hits they find into map state 0.
 * runLaneMap turns a lane's pending spans and settings into a job, makes it the lane's current job
 * and hands it to one of three bodies: the source's stage runner, a worker that posts its results
 * back, or an inline run. Their results meet in commitStageResult, which accepts one only while
 * its job is still current. Starting a new run sets the old job's cancel flag and takes its place,
 * so late results are dropped. Measured speeds go into one process-wide table with its own mutex.
 */
#include "analysis/map/session/MapRuns.h"

#include "analysis/map/records/HitEvents.h"
#include "analysis/map/session/MapPreparation.h"
#include "analysis/map/session/MapSession.h"
#include "analysis/map/session/PreChainSource.h"
#include "runtime/DiagLog.h"
#include "runtime/Fnv1a.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <tuple>

namespace kv6::map {
namespace {

constexpr std::uint16_t kLaneSummaryEvent = 803;
constexpr std::uint16_t kJobSummaryEvent = 806;

// Gives the hash the exact bit pattern, so 0.0 and -0.0 count as different settings. memcpy avoids
// the undefined behaviour of reading a float through an integer pointer.
std::uint32_t bitsOf(float v) noexcept
{
    std::uint32_t b = 0;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Keyed by source kind, meter (0 or 1) and rate; the value is the amount done per busy second.
// lock guards rates.
struct ThroughputTable {
    std::mutex lock;
    std::map<std::tuple<std::int32_t, int, std::int32_t>, double> rates;
};

ThroughputTable& throughputTable()
{
    // Built on first use; the language makes that initialisation thread-safe.
    static ThroughputTable table;
    return table;
}

// Expects a pointer that holds an exception, as inside a catch block, because rethrowing a null
// one is undefined. Running out of memory is told apart from other failures.
JobFailure failureOf(const std::exception_ptr& e) noexcept
{
    try {
        std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
        return JobFailure::OutOfMemory;
    } catch (...) {
        return JobFailure::Exception;
    }
}

using Handle = std::weak_ptr<MapSession*>;
using JobPtr = std::shared_ptr<MapJob>;

// The job bodies. Each catches at its own boundary: a failure is recorded in
// the job and the job still delivers its final step, so a lane never stays
// "running".
struct Runs {
    static void finishJob(MapSession& session, const JobPtr& job)
    {
        // Speed is recorded even for a job that has been superseded, since the measurement still
        // holds. Only the lane's current job clears the slot and writes the summaries.
        if (job->progress != nullptr)
            recordThroughput(job->sourceKind, job->rate, *job->progress);
        if (session.currentJob[job->lane] == job) {
            session.currentJob[job->lane].reset();
            session.logLaneSummary(job->lane);
            session.logJobSummary(*job);
        }
    }

    static void commitPosted(const Handle& handle, const JobPtr& job, const std::shared_ptr<const finish::Fst6>& result)
    {
        // The handle is weak because the session may be gone by the time the posted call runs; the
        // result is then discarded.
        const auto session = handle.lock();
        if (session == nullptr || result == nullptr)
            return;
        try {
            (*session)->commitStageResult(job, *result, true);
        } catch (...) {
            // The exception ends here and stays readable in the job, so it does not escape into
            // whatever runs the posted call.
            job->recordFailure(failureOf(std::current_exception()));
        }
    }

    static void finishPosted(const Handle& handle, const JobPtr& job)
    {
        const auto session = handle.lock();
        if (session == nullptr)
            return;
        try {
            finishJob(**session, job);
        } catch (...) {
            job->recordFailure(failureOf(std::current_exception()));
            // finishJob can throw before it clears the slot. Without this second attempt the lane
            // would look occupied and runIdleLaneMaps would skip it from then on. A newer job in
            // the slot is left alone.
            if ((*session)->currentJob[job->lane] == job)
                (*session)->currentJob[job->lane].reset();
        }
    }

    // On the executor: never touches the session; results hop back through the poster.
    static void runOnWorker(const Handle& handle, const JobPtr& job, const MapSession::JobPoster& poster)
    {
        try {
            const std::vector<SourceSegment> segments = MapSession::listRunSegments(*job);
            std::int64_t planned = 0;
            for (const SourceSegment& s : segments) {
                // Cached segments add nothing to the planned total: with segments of 1000 and 500
                // frames and the second one cached, planned grows by 1000.
                const bool cached = job->cache != nullptr &&
                                    job->cache->find(job->sourceKey, job->lane, job->settingsHash,
                                                     job->source->captureGeneration, s) != nullptr;
                if (!cached)
                    planned += s.end - s.start;
            }
            if (job->progress != nullptr)
                job->progress->planned[1].fetch_add(planned);
            for (const SourceSegment& s : segments) {
                // Cancellation is checked between segments. Results posted earlier are still
                // delivered, and commitStageResult decides about them.
                if (job->cancelled())
                    break;
                std::shared_ptr<const finish::Fst6> result = finish::runFinishStage(*job, s);
                poster([handle, job, result] { commitPosted(handle, job, result); });
            }
        } catch (...) {
            job->recordFailure(failureOf(std::current_exception()));
        }
        // A try block of its own, so the final step is posted even when the loop above failed or
        // was cancelled.
        try {
            poster([handle, job] { finishPosted(handle, job); });
        } catch (...) {
            job->recordFailure(failureOf(std::current_exception()));
        }
    }

    static void stageCompleted(MapSession& session, const JobPtr& job, const std::shared_ptr<const finish::Fst6>& result)
    {
        try {
            if (result != nullptr) {
                // Only a complete result that did not itself come from the cache is stored. It is
                // offered to the cache before the commit, so the work is not lost when the commit
                // drops it because a newer job has taken over.
                if (result->complete == 1 && result->fromCache == 0 && job->cache != nullptr)
                    job->cache->insert(job->sourceKey, job->generation, job->lane, job->settingsHash,
                                       job->source->captureGeneration, result->segment, result);
                session.commitStageResult(job, *result, true);
            }
        } catch (...) {
            job->recordFailure(failureOf(std::current_exception()));
        }
        // A null result or a failed commit counts down too; otherwise the job would stay in the
        // lane's slot for good.
        if (--job->outstanding <= 0) {
            job->outstanding = 0;
            finishJob(session, job);
        }
    }

    static void runWithStageRunner(MapSession& session, const JobPtr& job, bool rebuildAfter)
    {
        std::vector<finish::KeyedSpan> listed;
        bool committed = false;
        try {
            // A failed listing counts as no spans, so the job ends below without starting
            // anything.
            if (!job->source->listSpans(listed, *job, job->lane))
                listed.clear();
        } catch (...) {
            job->recordFailure(failureOf(std::current_exception()));
            listed.clear();
        }
        const Handle handle = session.handle();
        for (const finish::KeyedSpan& segment : listed) {
            if (job->cancelled())
                break;
            // A segment that touches no pending span is left out before it counts as a started
            // stage.
            if (clipSpans(job->pendingSpans, segment.start, segment.end).empty())
                continue;
            ++job->stagesStarted;
            try {
                const auto cached = job->cache != nullptr
                                        ? job->cache->find(job->sourceKey, job->lane, job->settingsHash,
                                                           job->source->captureGeneration, segment)
                                        : nullptr;
                if (cached != nullptr) {
                    // The cached result is shared and const, so the mark that it came from the
                    // cache goes on a copy; commitStageResult reads that mark for its statistics.
                    finish::Fst6 copy = *cached;
                    copy.fromCache = 1;
                    ++job->stagesFromCache;
                    // No rebuild for each cached segment: one at the end serves them all.
                    session.commitStageResult(job, copy, false);
                    committed = true;
                    continue;
                }
                const std::int64_t length = segment.end - segment.start;
                finish::SpanJob request;
                request.lane = job->lane;
                request.start = segment.start;
                request.end = segment.end;
                request.key = segment.key;
                request.settings = job->settings;
                request.cancel = job->cancel;
                request.progress = job->progress;
                // The callback keeps the job alive but not the session, which may be destroyed
                // before the source answers.
                request.sink = [handle, job](std::shared_ptr<const finish::Fst6> result) {
                    if (const auto s = handle.lock())
                        stageCompleted(**s, job, result);
                };
                // Both meters count the span before it is offered, and a refusal or an exception
                // takes the same length back, so the totals do not keep work that will not run.
                job->progress->planned[0].fetch_add(length);
                job->progress->planned[1].fetch_add(length);
                bool accepted = false;
                try {
                    accepted = job->source->analyseSpan(std::move(request));
                } catch (...) {
                    job->recordFailure(failureOf(std::current_exception()));
                }
                if (accepted) {
                    ++job->outstanding;
                    ++session.stageCounter;
                } else {
                    job->progress->planned[0].fetch_sub(length);
                    job->progress->planned[1].fetch_sub(length);
                }
            } catch (...) {
                job->recordFailure(failureOf(std::current_exception()));
            }
        }
        // With nothing outstanding no callback will end the job, as when every segment was cached,
        // refused or skipped, so it ends here.
        if (job->outstanding == 0)
            finishJob(session, job);
        if (committed && rebuildAfter)
            session.rebuildEngine(1, 0, 1);
    }

    // Works on the calling thread, so the call returns only when the segments are done. Results
    // are committed without a rebuild and one follows at the end if asked for. Unlike finishJob,
    // it writes a lane summary but no job summary.
    static void runInline(MapSession& session, const JobPtr& job, bool rebuildAfter)
    {
        try {
            for (const SourceSegment& s : MapSession::listRunSegments(*job)) {
                const std::shared_ptr<const finish::Fst6> result = finish::runFinishStage(*job, s);
                session.commitStageResult(job, *result, false);
            }
        } catch (...) {
            job->recordFailure(failureOf(std::current_exception()));
        }
        if (job->progress != nullptr)
            recordThroughput(job->sourceKind, job->rate, *job->progress);
        if (session.currentJob[job->lane] == job) {
            session.currentJob[job->lane].reset();
            session.logLaneSummary(job->lane);
        }
        if (rebuildAfter)
            session.rebuildEngine(1, 0, 1);
    }
};

}  // namespace

// 0 is reserved for settings with the input chain enabled, so a hash that comes out as 0 is
// returned as 1. The order of the steps is part of the result: moving one gives the same settings
// another hash.
std::uint64_t settingsHash(const LaneScanSettings& s) noexcept
{
    if (inputChainEnabled(s.filter))
        return 0;
    std::uint64_t h = 0x14650fb0739d0383ull;
    const auto step = [&h](std::uint32_t v) { h = rt::fnv1a64Mix(h, v); };
    const detect::DetectorConfig& d = s.detector;
    step(bitsOf(d.rate));
    step(bitsOf(d.minLevel));
    step(bitsOf(d.holdMs));
    step(bitsOf(d.sensitivity));
    // Detector flag bytes 1-9 as bits 0-8, the late-candidate byte as bit 9, flag
    // byte 10 as bit 10. (An indexed loop here is miscompiled by gcc 12 at -O1
    // with the undefined-behaviour sanitizer.)
    std::uint32_t mask = 0;
    // The position in this list decides the bit, so a new flag belongs at the end. With only
    // adaptive and decimate set, the mask is 1 + 4 = 5.
    std::uint32_t bit = 1;
    for (const std::uint8_t flag : {d.adaptive, d.refineAtDecimatedRate, d.decimate, d.trackPeakOdf, d.fixedLambda,
                                    d.lateCandidates, d.alignToReference, d.silenceRescue, d.quietBeforeCheck,
                                    s.keepLateCandidates, d.quietBeforeStrict}) {
        if (flag != 0)
            mask |= bit;
        bit <<= 1;
    }
    step(mask);
    step(bitsOf(s.measureThreshold));
    // Mode 0 adds no step at all, while modes 1 and 2 each mix in a value of their own.
    if (s.floorFromLane != 0)
        step(0x464c4f52u + s.floorFromLane);  // another floor, another result
    return h == 0 ? 1 : h;
}

// Keeps the latest speed for each meter, not an average: 441000 done in 0.5 busy seconds stores
// 882000.
void recordThroughput(std::int32_t sourceKind, std::int32_t rate, const finish::Fwk6& progress)
{
    ThroughputTable& table = throughputTable();
    for (int m = 0; m < 2; ++m) {
        const std::int64_t done = progress.done[static_cast<std::size_t>(m)].load();
        const double seconds = progress.busy[static_cast<std::size_t>(m)];
        // Runs under 0.05 busy seconds are too short for a useful speed and leave the earlier
        // entry in place. The test also rules out a division by zero.
        if (done > 0 && seconds >= 0.05) {
            const std::lock_guard<std::mutex> guard(table.lock);
            table.rates[{sourceKind, m, rate}] = static_cast<double>(done) / seconds;
        }
    }
}

// Gives no value until a long enough run with the same source kind, meter and rate has been
// recorded.
std::optional<double> lookupThroughput(std::int32_t sourceKind, int meter, std::int32_t rate)
{
    ThroughputTable& table = throughputTable();
    const std::lock_guard<std::mutex> guard(table.lock);
    const auto it = table.rates.find({sourceKind, meter, rate});
    if (it == table.rates.end())
        return std::nullopt;
    return it->second;
}

void clearThroughput()
{
    ThroughputTable& table = throughputTable();
    const std::lock_guard<std::mutex> guard(table.lock);
    table.rates.clear();
}

std::vector<SourceSegment> MapSession::listRunSegments(const Fjb6& job)
{
    std::vector<SourceSegment> out;
    if (job.pendingSpans.empty() || job.cancelled() || job.source == nullptr || !job.source->capturedSpans)
        return out;
    std::vector<SourceSegment> listed;
    // Wide enough for any track position, yet its length, 2^62 - 1, still fits in 64 bits.
    const FrameSpan everything{-(std::int64_t{1} << 61), (std::int64_t{1} << 61) - 1};
    // When the source reports failure, a partly filled list is discarded too.
    if (!job.source->capturedSpans(everything, listed, job.cancel.get()))
        return out;
    // Joining compares each segment with the last joined one only, so they must be in order of
    // start.
    std::sort(listed.begin(), listed.end(), [](const SourceSegment& a, const SourceSegment& b) { return a.start < b.start; });
    std::vector<SourceSegment> joined;
    for (const SourceSegment& s : listed) {
        // Only segments that touch exactly are joined: [0, 100) and [100, 250) become [0, 250),
        // while one starting at 101 stays separate.
        if (!joined.empty() && s.start == joined.back().end) {
            joined.back().end = s.end;
            // The joined key depends on both keys and their order, so the cache does not take the
            // joined segment for its first part.
            joined.back().key = joined.back().key * 1099511628211ull ^ s.key;
        } else {
            joined.push_back(s);
        }
    }
    // A segment is returned whole even if only a part of it is pending; commitStageResult clips
    // the hits to the pending part.
    for (const SourceSegment& s : joined)
        if (!clipSpans(job.pendingSpans, s.start, s.end).empty())
            out.push_back(s);
    return out;
}

void MapSession::runIdleLaneMaps(MapRunHost& host, bool aheadHold)
{
    if (enabled != 1 || holdRuns != 0 || aheadHold || !finishingStageProvider)
        return;
    // Passing true selects the first stored value as the level for every lane started here.
    const std::array<float, 3> t = laneTuningValues(tuning, true);
    for (int lane = 0; lane < kLaneCount; ++lane) {
        const auto l = static_cast<std::size_t>(lane);
        if (currentJob[l] != nullptr || pendingSpans[l].empty() || laneActive[l] != 1)
            continue;
        if (finishingStageProvider(static_cast<unsigned char>(lane)) == nullptr)
            continue;
        // The first span is enough to start the run: the job copies the lane's whole pending list,
        // so the others are covered as well.
        const FrameSpan first = pendingSpans[l].front();
        runLaneMap(host, lane, first.start, first.end, false, t[0], t[1], t[2]);
    }
}

void MapSession::runLaneMap(MapRunHost& host, int lane, std::int64_t start, std::int64_t end, bool rebuildAfter,
                            float minLevel, float holdMs, float sensitivity)
{
    // Remembered before any early return, because commitStageResult later asks this host whether
    // results are blocked. The host must therefore outlive the results.
    runHost = &host;
    if (enabled != 1 || lane < 0 || lane >= kLaneCount || !finishingStageProvider)
        return;
    const auto l = static_cast<std::size_t>(lane);
    const LaneEngineView engine = host.laneEngine(lane);
    if (laneActive[l] != 1 || engine.busy != 0)
        return;
    // While runs are held, the range is only noted as pending, and a later run picks it up.
    if (holdRuns != 0 || host.mapSpanOnly() != 0) {
        appendSpan(pendingSpans[l], start, end);
        return;
    }
    std::shared_ptr<const finish::Fsa6> source = finishingStageProvider(static_cast<unsigned char>(lane));
    const bool stageRunner = source != nullptr && source->offersStageRunner();
    // Noted before the source is checked, so the range stays pending when there is no source or it
    // can neither run stages nor be read.
    appendSpan(pendingSpans[l], start, end);
    if (!stageRunner && (source == nullptr || !source->offersReads()))
        return;
    // When results are blocked, a run could not commit, so the lane's current job is cancelled and
    // no new one starts. The range noted above remains pending.
    if ((stageRunner && stageRunnerBlocked != 0) || (host.mapResultsBlocked() & 1) != 0) {
        if (currentJob[l] != nullptr)
            currentJob[l]->cancel->store(true);
        currentJob[l].reset();
        return;
    }

    auto job = std::make_shared<Fjb6>();
    job->lane = static_cast<std::uint8_t>(lane);
    // A stage runner scans with the snapshot kept by its source. Otherwise the settings are built
    // from the lane engine's configuration, with the detector rate set to the session's sample
    // rate.
    if (stageRunner) {
        job->settings = laneScanWith(source->laneSnapshot, minLevel, holdMs, sensitivity);
    } else {
        LaneScanSettings& s = job->settings;
        s = LaneScanSettings{};
        s.detector = engine.config;
        s.detector.rate = static_cast<float>(sampleRate);
        s.detector.minLevel = minLevel;
        s.detector.holdMs = holdMs;
        s.detector.sensitivity = sensitivity;
        // An engine without the quiet check switches off both the check and its strict form,
        // whatever its configuration says.
        if (engine.quietCheck == 0) {
            s.detector.quietBeforeCheck = 0;
            s.detector.quietBeforeStrict = 0;
        }
        s.filter = source->filterSettings;
        s.measureThreshold = source->autoHatThreshold;
        s.blockSize = 1024;
        s.classIndex = -1;
        // The second value counts only when the first one is 1; otherwise late candidates are not
        // kept.
        s.keepLateCandidates = keepLatePair[0] == 1 ? keepLatePair[1] : 0;
        s.floorFromLane = floorFollowsLane(minLevel);
    }
    if (const char* why = scanRefusal(job->settings)) {
        // The range stays pending; nothing runs and nothing is committed.
        ++laneStats[l].refused;
        lastRefusal = std::string("map run refused: ") + why;
        return;
    }
    if (stageRunner && job->settings.hitList == nullptr && job->settings.classIndex >= 0) {
        // A classifier-mode pass yields its frame feed and no hits: committed, it would
        // erase every hit of the range. The range stays pending.
        ++laneStats[l].refused;
        lastRefusal = "map run refused: a pass in classifier mode finds no hits";
        return;
    }
    // Taken once the settings are final; a change after this point would make the cache key
    // describe another scan.
    job->settingsHash = settingsHash(job->settings);
    job->minLevel = minLevel;
    job->source = source;
    // A copy, so the job keeps the ranges it was started for while the session's list changes. The
    // commit intersects the two.
    job->pendingSpans = pendingSpans[l];
    job->cache = stageCache();
    job->sourceKey = cacheOwner_;
    // Read at the start and handed over with each insert, which ties a result to the cache
    // generation its job began in.
    job->generation = job->cache->generationOf(job->sourceKey);
    job->progress = std::make_shared<finish::Fwk6>();
    job->progress->clock = clock;
    job->sourceKind = source->sourceKind;
    job->rate = static_cast<std::int32_t>(std::lround(static_cast<double>(sampleRate)));
    job->startTime = job->startTime2 = job->progress->now();
    job->reportSummary = stageRunnerBlocked != 0 ? 0 : 1;
    lastActivityMs = clockSeconds() * 1000.0;

    // The old job's work may still be running and sees this flag at its next check. Its late
    // results no longer match currentJob and are dropped.
    if (currentJob[l] != nullptr)
        currentJob[l]->cancel->store(true);
    // Must be set before a body starts: inline and cached results are committed during the call
    // below, and commitStageResult drops those of a job that is not current.
    currentJob[l] = job;
    ++laneStats[l].runsStarted;

    if (stageRunner) {
        Runs::runWithStageRunner(*this, job, rebuildAfter);
    } else if (finishHook && messageHook) {
        const Handle weak = handle();
        // The worker gets copies of the poster and a weak handle, so it needs no access to the
        // session's own fields.
        JobPoster poster = messageHook;
        try {
            finishHook([weak, job, poster] { Runs::runOnWorker(weak, job, poster); });
        } catch (...) {
            // The executor would not take it: the job ends here, its range stays pending.
            job->recordFailure(failureOf(std::current_exception()));
            Runs::finishJob(*this, job);
        }
    } else {
        Runs::runInline(*this, job, rebuildAfter);
    }
}

void MapSession::commitStageResult(const std::shared_ptr<Fjb6>& job, const finish::Fst6& result, bool rebuildAfter)
{
    if (job == nullptr || job->lane >= kLaneCount)
        return;
    const std::size_t lane = job->lane;
    LaneRunStats& stats = laneStats[lane];
    const bool blocked = runHost != nullptr && (runHost->mapResultsBlocked() & 1) != 0;
    // Returns before the pending list is cut, so the range of a dropped result can be analysed
    // again.
    if (currentJob[lane] != job || blocked || enabled != 1) {
        ++stats.dropped;
        return;
    }
    if (result.fromCache == 1)
        ++stats.fromCache;
    else
        ++stats.computed;
    lastActivityMs = clockSeconds() * 1000.0;
    const std::size_t hitCount = result.hits.size();
    // Each hit needs kProfileLength floats in profiles, and a shorter array would be read past its
    // end below. An incomplete result also leaves its range pending.
    if (result.complete != 1 || result.profiles.size() < hitCount * kProfileLength) {
        ++stats.incomplete;
        return;
    }

    const SourceSegment& seg = result.segment;
    // Frames before unsettledUntil are not committed yet. For a segment [1000, 5000) and
    // unsettledUntil 1800 the commit starts at 1800 and [1000, 1800) stays pending; with 6000 the
    // start is clamped to 5000 and the range is empty.
    const std::int64_t from =
        result.unsettledUntil <= seg.start ? seg.start : std::min(result.unsettledUntil, seg.end);
    const std::int64_t to = seg.end;
    // Must come before cutSpans, which takes this range out of the same list. With [0, 200)
    // pending in both the session and the job and [100, 400) settled, c is [0, 200) and e is [100,
    // 200), the only part whose hits are replaced.
    const SpanList a = clipSpans(pendingSpans[lane], from, to);
    const SpanList b = clipSpans(job->pendingSpans, from, to);
    const SpanList c = intersectSpans(a, b);
    const SpanList d = spansWithTag(spanSets[0], static_cast<int>(lane), SpanTag::Settled);
    const SpanList e = intersectSpans(c, d);
    cutSpans(pendingSpans[lane], from, to);
    if (e.empty())
        return;

    MapStateRecord& map = mapStates[0];
    // Done before findHit looks up frames.
    for (LaneHits& l : map.lanes)
        ensureSearchable(l);
    // One revision serves all spans of this result.
    const std::int32_t revision = ++map.revision;
    bool deferredAny = false;
    std::uint64_t committed = 0;
    std::vector<MapHit> fresh;
    for (const FrameSpan& v : e) {
        fresh.clear();
        for (std::size_t i = 0; i < hitCount; ++i) {
            const MapHit& found = result.hits[i];
            // Spans are half open, so a hit exactly at v.end is left to the span that starts
            // there.
            if (found.frame < v.start || found.frame >= v.end)
                continue;
            MapHit h = found;
            const float* profile = result.profiles.data() + i * kProfileLength;
            const bool deferred = i < result.deferProfile.size() && result.deferProfile[i] == 1;
            // Points into the lane's hit list, which spliceLaneHits changes, so it is used only
            // before the splice.
            const MapHit* old = findHit(map.lanes[lane].hits, h.frame);
            if (old != nullptr && !deferred) {
                // If the stored profile of the old hit at this frame equals the new one sample for
                // sample, its classes and profile id carry over. With any difference, or no stored
                // profile, the hit keeps the values it was found with.
                if (const float* stored = profileStore.samplesOf(old->profileId, static_cast<int>(lane), old->frame)) {
                    bool equal = true;
                    for (int k = 0; k < kProfileLength && equal; ++k)
                        equal = stored[k] == profile[k];  // a NaN compares unequal
                    if (equal) {
                        h.class1 = old->class1;
                        h.class2 = old->class2;
                        h.class3 = old->class3;
                        h.profileId = old->profileId;
                    }
                }
            }
            // A negative measure means there is none, so the old hit's value is kept, even for a
            // deferred hit.
            if (old != nullptr && h.measure < 0.0f)
                h.measure = old->measure;
            // A deferred hit gets no profile here; attachHitProfiles runs for the lane once all
            // spans are in. An id other than 0 is already in place, so the profile is not stored
            // twice.
            if (deferred)
                deferredAny = true;
            else if (h.profileId == 0)
                h.profileId = profileStore.add(static_cast<int>(lane), h.frame, profile);
            fresh.push_back(h);
        }
        // Called even when fresh is empty: old hits in the span that were not found again have to
        // go.
        spliceLaneHits(map, static_cast<int>(lane), fresh.data(), fresh.size(), revision, v.start, v.end);
        committed += fresh.size();
    }
    // Waits until all spans are spliced, so events are resolved against the finished hit lists.
    resolveAllEvents(map, featureSets[0].features);
    if (deferredAny)
        attachHitProfiles(*this, static_cast<int>(lane));
    ++stats.commits;
    stats.hitsCommitted += committed;
    ++stats.commitsSinceSummary;
    stats.hitsSinceSummary += static_cast<std::uint32_t>(committed);
    ++commitCounter;
    if (rebuildAfter)
        rebuildEngine(1, 0, 1);
}

void MapSession::logLaneSummary(int lane)
{
    if (lane < 0 || lane >= kLaneCount)
        return;
    const auto l = static_cast<std::size_t>(lane);
    LaneRunStats& stats = laneStats[l];
    std::int64_t unknown = 0;
    // Counts hits with neither a known onset nor a valid stored profile.
    for (const MapHit& h : mapStates[0].lanes[l].hits)
        if (!knownOnset(h.onsetIndex) && !profileStore.isValid(h.profileId, lane, h.frame))
            ++unknown;
    // onsetsMeasured is one counter for the whole session, so this is what all lanes measured
    // since this lane's last summary: 120 now and 100 then gives 20.
    const std::uint64_t onsets = onsetsMeasured - stats.onsetsAtSummary;
    if (unknown != 0 || stats.commitsSinceSummary != 0 || onsets != 0) {
        diag::EventValues v;
        v.add(lane)
            .add(stats.commitsSinceSummary)
            .add(stats.hitsSinceSummary)
            .add(unknown)
            .add(static_cast<std::int64_t>(pendingSpans[l].size()))
            .add(static_cast<std::int64_t>(onsets));
        if (analysisLogSink)
            analysisLogSink(diag::formatEvent(kLaneSummaryEvent, v));
        stats.onsetsAtSummary = onsetsMeasured;
    }
    // Reset even when nothing was logged, so the next summary starts from zero.
    stats.commitsSinceSummary = 0;
    stats.hitsSinceSummary = 0;
}

void MapSession::logJobSummary(const Fjb6& job)
{
    if (job.reportSummary != 1 || job.progress == nullptr)
        return;
    // Read once, so both durations end at the same moment. A start at 2.0 s and now at 3.25 s
    // gives 1250 ms; a start after now gives 0.
    const double now = job.progress->now();
    const auto ms = [now](double since) { return std::max<std::int64_t>(0, std::llround((now - since) * 1000.0)); };
    diag::EventValues v;
    // A negative markTime means no mark was set and is reported as -1, which cannot be confused
    // with a duration of 0.
    v.add(job.lane)
        .add(job.sourceKind)
        .add(job.stagesStarted)
        .add(job.stagesFromCache)
        .add(job.progress->done[1].load())
        .add(ms(job.startTime))
        .add(job.markTime < 0.0 ? -1 : ms(job.markTime));
    if (analysisLogSink)
        analysisLogSink(diag::formatEvent(kJobSummaryEvent, v));
}

}  // namespace kv6::map
