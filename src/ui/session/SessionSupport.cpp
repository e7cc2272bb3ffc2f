/*
 * Stateless helpers that read a map session, a hit map or a path and hand plain values back to the
 * session backend. Lane audio and the idle test both go through the session's
 * finishingStageProvider, which may be empty or may give no source for a lane, so both cases are
 * tested before use. The two span functions form a chain: analysedSpans turns block ranges into
 * sorted sample ranges, and coveredSpans sweeps over that sorted list. holdLaneAnalysis is the one
 * function here that changes the session, cancelling runs on hold and starting them again on
 * release.
 */
#include "ui/session/SessionSupport.h"

#include "analysis/map/records/Saturating.h"
#include "audio/engine/RenderEngine.h"
#include "format/instruments/Instrument.h"
#include "ui/session/SessionBackend.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

namespace kv6::ui::edit {

namespace {


// An index outside the vector reads as 0, which sampleGain takes to mean that no level is there,
// so level vectors shorter than sampleCount need no check of their own.
float levelAt(const std::vector<float>& v, std::int32_t i) noexcept
{
    return i >= 0 && static_cast<std::size_t>(i) < v.size() ? v[static_cast<std::size_t>(i)] : 0.0f;
}

}  // namespace

DetectionParams sessionDetection(const map::MapSession& session) noexcept
{
    // The four tuning slots are passed by position, so their order in the session must match the
    // order DetectionParams expects.
    return sanitised({session.tuning[0], session.tuning[1], session.tuning[2], session.tuning[3]});
}

map::AnalysisKey hitFeatureKey(std::uint8_t lane, bool kitBank, std::int64_t frame, std::int64_t windowStart,
                               std::int32_t rate) noexcept
{
    // The bank is stored as exactly 0 or 1 and is part of the key, so hits that agree in lane,
    // frame, window and rate still get separate entries per bank.
    return {lane, static_cast<std::uint8_t>(kitBank ? 1 : 0), frame, windowStart, rate};
}

std::int32_t lookupHitFeatures(map::AnalysisQueue& cache, const map::AnalysisKey& key, float* out,
                               std::size_t capacity)
{
    // Both tests come before the cache is asked: a buffer that cannot hold a whole payload gets
    // the "unknown" answer, not a partial copy.
    if (key.lane >= map::kLaneCount || capacity < map::kHitPayloadFloats)
        return map::kAnalysisUnknown;
    return map::lookupAnalysis(cache, key, out, capacity);
}

bool featureQueueOpen(map::AnalysisQueue& cache) { return map::analysisQueueOpen(cache); }

std::int64_t maxEngineDelay(const render::RenderEngine* engine) noexcept
{
    std::int64_t d = 0;
    // Slots whose reported is not 1 are passed over: reported lengths 300 and 120 beside an
    // unreported 900 give 300.
    if (engine != nullptr)
        for (const render::LatencySlot& s : engine->latencyTable)
            if (s.reported == 1)
                d = std::max(d, s.length);
    return d;
}

bool laneAnalysisIdle(const map::MapSession& session, int lane)
{
    if (session.enabled != 1 || lane < 0 || lane >= map::kLaneCount || !session.finishingStageProvider)
        return false;
    if (session.finishingStageProvider(static_cast<unsigned char>(lane)) == nullptr)
        return false;
    const auto& job = session.currentJob[static_cast<std::size_t>(lane)];
    // A cancelled job may still sit in the slot; it counts as idle without waiting for the slot to
    // be emptied.
    return job == nullptr || job->cancelled();
}

std::int32_t readLaneAnalysisAudio(const map::MapSession& session, int lane, std::int64_t start, std::int64_t count,
                                   std::vector<float>& out)
{
    out.clear();
    // Counts below 1 stop here, so the doubling and the resize further down work on a positive
    // number.
    if (session.enabled != 1 || lane < 0 || lane >= map::kLaneCount || !session.finishingStageProvider || count < 1)
        return 0;
    const std::shared_ptr<const map::finish::Fsa6> source =
        session.finishingStageProvider(static_cast<unsigned char>(lane));
    if (source == nullptr || !source->readCaptured)
        return 0;
    std::vector<float> scratch;
    const int status = source->readCaptured(start, count, scratch, nullptr);
    // The source's own status goes back unchanged and out stays empty, so a caller can tell a
    // refused read from a filled one by the value 1.
    if (status != 1)
        return status;
    // The source delivers interleaved pairs, two floats a frame. A short read is refused as a
    // whole because the loop below indexes scratch up to 2 * count - 1.
    if (static_cast<std::int64_t>(scratch.size()) != 2 * count)
        return 0;
    out.resize(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = (scratch[2 * i] + scratch[2 * i + 1]) * 0.5f;
    return 1;
}

float sampleGain(const LaneGainSettings& lane, const Instrument* instrument, std::int32_t sampleNumber, bool usePeak,
                 float velocity, float altLevel) noexcept
{
    // Sample numbers count from 1 while the level vectors count from 0, hence the shift by one
    // just below.
    if (instrument == nullptr || sampleNumber <= 0 || sampleNumber > instrument->sampleCount)
        return 1.0f;
    const std::int32_t i = sampleNumber - 1;
    const float e = levelAt(instrument->measuredReference, i);  // the first-choice level
    const float f = levelAt(instrument->peakReference, i);      // the fallback level
    const float g = lane.firstLevel * (lane.useInstrumentLevel != 0 ? instrument->kitMainGain : 1.0f) * lane.secondLevel;
    const float h = lane.thirdLevel;
    float m = 1.0f;
    // Tracking blends two factors by t: at t = 1 the level divided by the reference, at t = 0 half
    // the reference's inverse. With velocity 0.4, reference 0.8 and t = 0.5 this gives 0.5 * 0.5 +
    // 1.25 * 0.5 * 0.5 = 0.5625.
    if (lane.trackingMode == 1) {
        const float t = lane.trackingAmount;
        // The reference is a divisor, so a level of zero or less is never used; when neither level
        // is positive it becomes 1.
        const float r = usePeak && e > 0.0f ? e : (f > 0.0f ? f : 1.0f);
        const float v = e > 0.0f ? velocity : (usePeak ? altLevel : velocity);
        m = (v / r) * t + (1.0f / r) * (1.0f - t) * 0.5f;
    }
    const float result = g * h * m;
    // Only the lowest bit of the engine's polarity counts. Equal polarities keep the sign and
    // different ones flip it.
    return lane.polarity != (lane.enginePolarity & 1) ? -result : result;
}

std::int64_t nextHitAfter(const HitMap& map, std::int64_t decimation, const std::set<std::int64_t>* kitModeFrames,
                          const HitKey& key, std::int64_t position) noexcept
{
    if (key.lane >= kEditLanes)
        return -1;
    const std::int64_t d = std::max<std::int64_t>(decimation, 1);
    const LaneHitTable& table = map.hits[key.lane];
    // Binary search, so table.hits must be sorted by frame.
    const auto find = [&](std::int64_t f) -> const DetectedHit* {
        const auto it = std::lower_bound(table.hits.begin(), table.hits.end(), f,
                                         [](const DetectedHit& h, std::int64_t v) { return h.frame < v; });
        return it != table.hits.end() && it->frame == f ? &*it : nullptr;
    };
    // The offset of a frame: the hit's own when it has one, else its refinement entry.
    const auto offsetOf = [&](std::int64_t f) -> std::int64_t {
        if (const DetectedHit* h = find(f); h != nullptr && h->onsetOffset < kDetectionWindow)
            return h->onsetOffset;
        if (const auto it = table.added.find(f); it != table.added.end() && it->second.onsetOffset >= 0 &&
                                                 it->second.onsetOffset < kProfileWindow)
            return it->second.onsetOffset;
        return -1;
    };
    // Turns a window offset into a position: the window ends at the hit frame and each step back
    // from its last sample is d frames. An offset 10 below the last one with d = 2 turns frame
    // 5000 into 4980.
    const auto refined = [&](std::int64_t f, std::int64_t offset) { return f - (kProfileWindow - 1 - offset) * d; };
    const std::int64_t ownOffset = offsetOf(key.frame);
    const std::int64_t own = ownOffset >= 0 ? refined(key.frame, ownOffset) : -1;
    std::int64_t best = -1;
    const auto consider = [&](std::int64_t g) {
        if (g == key.frame || (kitModeFrames != nullptr && kitModeFrames->count(g) != 0))
            return;
        const std::int64_t offset = offsetOf(g);
        if (offset < 0)
            return;
        const std::int64_t r = refined(g, offset);
        // Two frames can refine to the same position, so a hit landing on the key's own refined
        // position is skipped as well as the key's frame itself.
        if (r > position && r != own && (best < 0 || r < best))
            best = r;
    };
    // Refined positions need not follow frame order, so both tables are scanned to the end. A
    // frame found in both is weighed twice with the same result.
    for (const DetectedHit& h : table.hits)
        consider(h.frame);
    for (const auto& [frame, added] : table.added)
        consider(frame);
    return best;
}

std::string fileStem(const std::string& path)
{
    // The directory is cut off before the dot is searched, so "/kits.v2/Room" gives "Room" and not
    // "/kits".
    const std::size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot != 0)
        name.resize(dot);
    return name;
}

std::vector<CoverageSpan> analysedSpans(const std::array<map::SpanList, map::kLaneCount>& covered, int lane,
                                        std::int64_t decimation)
{
    std::vector<CoverageSpan> out;
    if (lane < 0 || lane >= map::kLaneCount)
        return out;
    // Spans count blocks of 256 analysis samples. With decimation 2 a unit is 512, so blocks 3 to
    // 5 become 1536 to 2560.
    const std::int64_t unit = map::sat::mul(256, std::max<std::int64_t>(decimation, 1));
    for (const map::FrameSpan& s : covered[static_cast<std::size_t>(lane)])
        out.push_back({map::sat::mul(s.start, unit), map::sat::mul(s.end, unit)});
    // coveredSpans moves through this list in one direction and depends on this order.
    std::sort(out.begin(), out.end(), [](const CoverageSpan& a, const CoverageSpan& b) { return a.start < b.start; });
    return out;
}

std::vector<CoverageSpan> coveredSpans(const map::LaneSpanSet& record, int lane, const std::vector<CoverageSpan>& analysed)
{
    std::vector<CoverageSpan> out;
    if (lane < 0 || lane >= map::kLaneCount)
        return out;
    const map::SpanList settled = map::MapSession::collectTaggedSpans(record, lane, map::SpanTag::Settled);
    map::SpanList spans;
    std::size_t j = 0;
    for (const map::FrameSpan& t : settled) {
        // Analysed spans that end at or before this settled span cannot meet a later one either,
        // so j never goes back. This needs both lists in ascending order.
        while (j < analysed.size() && analysed[j].end <= t.start)
            ++j;
        // k runs ahead while j stays, since one analysed span can reach into several settled ones:
        // settled 0 to 1000 and 1200 to 2000 against analysed 512 to 1536 give 512 to 1000 and
        // 1200 to 1536.
        for (std::size_t k = j; k < analysed.size() && analysed[k].start < t.end; ++k) {
            const std::int64_t a = std::max(t.start, analysed[k].start);
            const std::int64_t b = std::min(t.end, analysed[k].end);
            if (a < b)
                spans.push_back({a, b});
        }
    }
    // Pending windows go in uncut, so they count as covered even where nothing has been analysed.
    // They may overlap the pieces above, which is why the list is normalised afterwards.
    for (const map::FrameSpan& s : record.pending[static_cast<std::size_t>(lane)])
        spans.push_back(s);
    map::normalizeSpans(spans);
    out.reserve(spans.size());
    for (const map::FrameSpan& s : spans)
        out.push_back({s.start, s.end});
    return out;
}

void holdLaneAnalysis(map::MapSession& session, bool hold)
{
    if (hold == (session.holdRuns != 0))
        return;
    // The flag changes before enabled and runHost are looked at, so a release is recorded even
    // when no run can be started.
    session.holdRuns = hold ? 1 : 0;
    if (hold) {
        for (auto& job : session.currentJob) {
            if (job != nullptr && !job->cancelled()) {
                // The cancel flag is raised while the job is still reachable through the slot;
                // emptying the slot then lets a later release start a new run for the lane.
                job->cancel->store(true);
                job.reset();
            }
        }
        return;
    }
    if (session.enabled != 1 || session.runHost == nullptr)
        return;
    const DetectionParams p = sessionDetection(session);
    for (int lane = 0; lane < map::kLaneCount; ++lane) {
        const auto l = static_cast<std::size_t>(lane);
        if (session.currentJob[l] != nullptr)
            continue;  // a run that was never stopped goes on
        const map::SpanList& pending = session.pendingSpans[l];
        if (pending.empty() || session.mapStates[0].lanePresent[l] != 1 || !session.finishingStageProvider ||
            session.finishingStageProvider(static_cast<unsigned char>(lane)) == nullptr)
            continue;
        // One run covers everything from the first pending start to the last pending end, gaps
        // included: 100 to 200 and 500 to 600 become a run over 100 to 600.
        const std::int64_t start = pending.front().start, end = pending.back().end;
        // The last argument maps detail from 0..1 onto 0.5..2.36; a detail of 0.5 gives 1.43.
        session.runLaneMap(*session.runHost, lane, start, end, false, p.mapThreshold, p.retriggerMs,
                           0.5f + 1.86f * std::clamp(p.detail, 0.0f, 1.0f));
    }
}

}  // namespace kv6::ui::edit
