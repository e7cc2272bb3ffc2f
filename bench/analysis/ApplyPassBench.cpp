// The map apply pass of one timer tick with every analysis ring full: 32 hit
// profiles, 32 requests, 8,192 block values, the window and capture rings of
// 2,304-sample records, 1,024 lane events on each lane, 2,048 hits, 64
// confidences, 256 removals, 1,024 overview values, 512 span marks and 16
// range invalidations, over a 10-minute 44.1 kHz session while the transport
// plays. Reported as the share of the 33 ms timer period one pass takes
// (target: at most 10 %), with the pass on rings that hold nothing as the
// floor. Each measured pass is the second full tick of a fresh session (made
// and given its first tick outside the timing) over the same full rings.
#include "analysis/map/session/AnalysisRings.h"
#include "analysis/map/session/ApplyPass.h"
#include "analysis/map/session/MapSession.h"
#include "PlayingProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

using namespace kv6::map;

constexpr double kTimerPeriodSeconds = 0.033;
constexpr std::int32_t kRate = 44100;
constexpr std::int64_t kTrackFrames = std::int64_t{kRate} * 600;

// A hit-like window: silence, then a decaying burst from sample 1,400.
void fillWindow(std::array<float, kProfileLength>& samples, std::uint32_t seed)
{
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = i < 1400 ? 0.0 : static_cast<double>(i - 1400);
        samples[i] = i < 1400 ? 0.0f
                              : static_cast<float>(0.8 * std::exp(-t / 300.0) * std::sin(0.07 * t + seed));
    }
}

// Writes every ring to its capacity once; refill() makes them full again with
// the same records.
struct FullRings {
    AnalysisRings rings;
    std::array<std::uint32_t, 12> written{};

    FullRings()
    {
        rings.prepare();
        rings.prepareRequests(kRate, 0, kProfileLength);
        std::uint32_t n = 0;
        const auto frameOf = [](std::uint32_t i, std::uint32_t lanes) {
            return std::int64_t{kRate} * 5 + static_cast<std::int64_t>(i / lanes) * 4410;
        };
        for (n = 0; n < ProfileRing::capacity; ++n) {
            ProfileRecord r;
            r.lane = static_cast<std::uint8_t>(n % kLaneCount);
            r.frame = frameOf(n, kLaneCount);
            r.count = kProfileLength;
            fillWindow(r.values, n);
            rings.profileRing->push(r);
        }
        for (n = 0; n < AnalysisRequestRing::capacity; ++n) {
            AnalysisRequestRecord r;
            r.skip = 1;  // no analysis thread in a bench
            r.lane = static_cast<std::uint8_t>(n % kLaneCount);
            rings.analysisRequestRing.push(r);
        }
        for (n = 0; n < BlockValueRing::capacity; ++n) {
            BlockValueRecord r;
            r.block = static_cast<std::int64_t>(n / kLaneCount) + 1000;
            r.lane = static_cast<std::uint8_t>(n % kLaneCount);
            r.tableSelect = static_cast<std::uint8_t>(n & 1);
            r.g.fill(static_cast<std::uint16_t>(n));
            rings.blockValueRing.push(r);
        }
        for (n = 0; n < rings.windowRing.capacity(); ++n) {
            WindowRecord* r = rings.windowRing.claim();
            r->block = (frameOf(n, kLaneCount) - 1400) / 256;
            r->earliestBlock = 0;  // the whole look-back is there
            r->key = 1;
            r->lane = static_cast<std::uint8_t>(n % kLaneCount);
            r->hasSamples = 1;
            fillWindow(r->samples, n);
            rings.windowRing.publish();
        }
        for (n = 0; n < rings.profileCaptureRing.capacity(); ++n) {
            ProfileCaptureRecord* r = rings.profileCaptureRing.claim();
            r->lane = static_cast<std::uint8_t>(n % kLaneCount);
            r->mapFlag = static_cast<std::uint8_t>(n & 1);
            r->frame = frameOf(n, kLaneCount);
            fillWindow(r->samples, n);
            rings.profileCaptureRing.publish();
        }
        for (std::size_t lane = 0; lane < kLaneCount; ++lane) {
            for (n = 0; n < LaneEventRing::capacity; ++n) {
                LaneEventRecord e;
                e.frame = frameOf(n, 1);
                e.detectFrame = e.frame;
                e.code = 1;
                e.kind = static_cast<std::uint8_t>(lane);
                e.level = 0.5f;
                rings.laneEventRings[lane].push(e);
            }
        }
        for (n = 0; n < AnalysisHitRing::capacity; ++n) {
            AnalysisHitRecord r;
            r.frame = frameOf(n, kLaneCount);
            r.q = 0.6f;
            r.windowOffset = 1400;
            r.lane = static_cast<std::uint8_t>(n % kLaneCount);
            r.committed = 0;
            rings.hitRing.push(r);
        }
        for (n = 0; n < ConfidenceRing::capacity; ++n)
            rings.confidenceRing.push({static_cast<std::int32_t>(n), static_cast<std::uint8_t>(n % kLaneCount), frameOf(n, 6), 0.5f});
        for (n = 0; n < RemovalRing::capacity; ++n)
            rings.removalRing.push({frameOf(n, 6), static_cast<std::uint8_t>(n % kLaneCount)});
        for (n = 0; n < OverviewRing::capacity; ++n)
            rings.overviewRing.push({static_cast<std::int64_t>(n), n * 7u});
        for (n = 0; n < SpanMarkRing::capacity; ++n)
            rings.spanMarkRing.push({frameOf(n, 6), frameOf(n, 6) + 4410, static_cast<std::uint8_t>(n % kLaneCount)});
        for (n = 0; n < InvalidationRing::capacity; ++n) {
            InvalidationRecord r;
            r.start = frameOf(n, 1) * 20;
            r.end = r.start + kRate;
            r.levelCount = 1;
            rings.invalidationRing.push(r);
        }
    }

    // Full again: every slot still holds its record, so the indices are enough
    // (the skipping rings check each slot's index, which is the same again).
    void refill()
    {
        rings.profileRing->resetIndices(ProfileRing::capacity, 0);
        rings.analysisRequestRing.resetIndices(AnalysisRequestRing::capacity, 0);
        rings.blockValueRing.resetIndices(BlockValueRing::capacity, 0);
        rings.windowRing.resetIndices(rings.windowRing.capacity(), 0);
        rings.profileCaptureRing.resetIndices(rings.profileCaptureRing.capacity(), 0);
        for (LaneEventRing& r : rings.laneEventRings)
            r.resetIndices(LaneEventRing::capacity, 0);
        rings.hitRing.resetIndices(AnalysisHitRing::capacity, 0);
        rings.confidenceRing.resetIndices(ConfidenceRing::capacity, 0);
        rings.removalRing.resetIndices(RemovalRing::capacity, 0);
        rings.overviewRing.resetIndices(OverviewRing::capacity, 0);
        rings.spanMarkRing.resetIndices(SpanMarkRing::capacity, 0);
        rings.invalidationRing.resetIndices(InvalidationRing::capacity, 0);
    }
    void empty()
    {
        rings.profileRing->resetCounts();
        rings.analysisRequestRing.resetCounts();
        rings.blockValueRing.resetCounts();
        rings.windowRing.resetCounts();
        rings.profileCaptureRing.resetCounts();
        for (LaneEventRing& r : rings.laneEventRings)
            r.resetCounts();
        rings.hitRing.resetCounts();
        rings.confidenceRing.resetCounts();
        rings.removalRing.resetCounts();
        rings.overviewRing.resetCounts();
        rings.spanMarkRing.resetCounts();
        rings.invalidationRing.resetCounts();
    }
};

std::unique_ptr<MapSession> playingSession()
{
    auto s = std::make_unique<MapSession>();
    s->prepared = 1;
    s->liveCapture = 1;
    s->confidenceFill = 1;
    s->sampleRate = kRate;
    s->wasPlaying = 1;
    s->windowResultsWanted = [] { return true; };
    for (MapStateRecord& m : s->mapStates) {
        m.rate = kRate;
        m.length = kTrackFrames;
    }
    for (LaneSpanSet& set : s->spanSets) {
        resetSpanSet(set, kTrackFrames);
        for (int lane = 0; lane < kLaneCount; ++lane)
            tagLaneSpans(set, lane, 0, kTrackFrames / 2, 1);
    }
    return s;
}

void BM_ApplyPassTick(benchmark::State& state)
{
    const bool full = state.range(0) != 0;
    static FullRings rings;
    PlayingProcessor processor(rings.rings);
    double seconds = 0.0;
    double candidates = 0.0, windowResults = 0.0, invalidations = 0.0, backlog = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        // The measured tick is the session's second: the first touched its
        // stores and caches, as the ticks before any tick of a session have.
        std::unique_ptr<MapSession> s = playingSession();
        rings.refill();
        s->applyPass(processor);
        if (full)
            rings.refill();
        else
            rings.empty();
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        s->applyPass(processor);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.PauseTiming();
        candidates = windowResults = 0.0;
        for (std::size_t lane = 0; lane < kLaneCount; ++lane) {
            candidates += static_cast<double>(s->liveCandidates[lane].size());
            windowResults += static_cast<double>(s->windowResults[lane].size());
        }
        invalidations = static_cast<double>(s->invalidationCount);
        backlog = static_cast<double>(rings.rings.hitRing.size() + rings.rings.windowRing.size() +
                                      rings.rings.blockValueRing.size());
        s.reset();
        state.ResumeTiming();
    }
    const double perPass = seconds / static_cast<double>(state.iterations());
    state.counters["timerShare"] = perPass / kTimerPeriodSeconds;
    state.counters["ms"] = perPass * 1000.0;
    // What one pass took in: checks that the rings were drained and used.
    state.counters["candidates"] = candidates;
    state.counters["windowResults"] = windowResults;
    state.counters["invalidations"] = invalidations;
    state.counters["left"] = backlog;
    state.SetLabel(full ? "every ring full" : "rings empty");
}
BENCHMARK(BM_ApplyPassTick)->ArgName("full")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace
