// Whole-track analysis with the classic detectors: a 10-minute synthetic track
// of six lanes at 44.1 kHz (each lane its own 4-sample kit, a hit every
// 0.72 s, about 5,000 hits) goes through
// - the map run: each lane's whole-track scan with the classic detector;
// - the ring drain and the apply pass: every hit found reaches the session as
//   the audio side hands hits over, a captured profile, a detection window of
//   2,304 samples and a committed hit per hit, one apply pass whenever a ring
//   is full, so the windows are refined on the way;
// - the detector build of the six lanes from the committed hits.
// Reported: seconds per stage and for the whole, and the whole as a ratio to
// real time on one core (target: at least 200, 10 minutes in 3 s). The lane
// tracks are synthesised outside the timing.
#include "analysis/map/session/LaneScan.h"
#include "analysis/map/session/MapSession.h"
#include "analysis/map/signal/PcmSources.h"
#include "audio/detect/DetectorBuild.h"
#include "audio/detect/KitSynth.h"
#include "PlayingProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

using namespace kv6;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kRate = 44100;
constexpr std::int64_t kTrackSeconds = 600;
constexpr std::int64_t kTrackFrames = kRate * kTrackSeconds;
constexpr std::int64_t kHitsPerLane = 833;
constexpr int kBlock = 1024;  // the block size of map runs

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::vector<std::vector<float>> laneSamples(int lane)
{
    std::vector<std::vector<float>> samples;
    for (int s = 0; s < 4; ++s)
        samples.push_back(test::rampHit(6000, static_cast<std::size_t>(50 + 20 * s), 16,
                                        static_cast<std::uint32_t>(lane * 10 + s + 1)));
    return samples;
}

// The lane's track: its kit's samples in turn, one every 0.72 s, at levels in steps.
void laneTrack(std::vector<float>& track, int lane, const std::vector<std::vector<float>>& samples)
{
    track.assign(static_cast<std::size_t>(kTrackFrames), 0.0f);
    const std::int64_t spacing = kTrackFrames / kHitsPerLane;
    for (std::int64_t i = 0; i < kHitsPerLane; ++i) {
        const auto& s = samples[static_cast<std::size_t>(i % 4)];
        const float gain = 0.4f + 0.5f * static_cast<float>((i * 7) % 10) / 10.0f;
        test::place(track, s.data(), s.size(), static_cast<std::size_t>(spacing * i + 4096 + 131 * lane), gain);
    }
}

map::LaneScanSettings classicScan()
{
    map::LaneScanSettings s;
    s.detector.rate = static_cast<float>(kRate);
    s.detector.adaptive = 1;
    s.detector.trackPeakOdf = 1;
    s.detector.quietBeforeCheck = 1;
    s.detector.quietBeforeStrict = 1;
    s.detector.silenceRescue = 1;
    s.blockSize = kBlock;
    return s;
}

struct Stages {
    double mapRun = 0.0;
    double drain = 0.0;
    double build = 0.0;
    std::size_t found = 0;
    std::size_t committed = 0;
    std::size_t windowResults = 0;
    std::size_t triggers = 0;
    std::size_t passes = 0;
};

// The hits of one lane's scan handed over through the rings, a pass whenever
// the window or capture ring is full.
void handOver(map::MapSession& s, map::AnalysisRings& rings, map::ApplyPassHost& processor, int lane,
              const map::LaneScanResult& scan, const map::ProfileStore& scanStore, Stages& out)
{
    const auto pass = [&] {
        s.applyPass(processor);
        ++out.passes;
    };
    for (const map::MapHit& h : scan.hits) {
        const float* profile = scanStore.samplesOf(h.profileId, lane, h.frame);
        if (profile == nullptr)
            continue;
        map::ProfileCaptureRecord* capture = rings.profileCaptureRing.claim();
        map::WindowRecord* window = rings.windowRing.claim();
        if (capture == nullptr || window == nullptr) {
            pass();
            capture = rings.profileCaptureRing.claim();
            window = rings.windowRing.claim();
        }
        capture->lane = static_cast<std::uint8_t>(lane);
        capture->mapFlag = 1;
        capture->keepFlag = 0;
        capture->frame = h.frame;
        std::copy_n(profile, map::kProfileLength, capture->samples.begin());
        rings.profileCaptureRing.publish();
        window->block = h.frame / 256;
        window->earliestBlock = 0;
        window->key = 1;
        window->lane = static_cast<std::uint8_t>(lane);
        window->hasSamples = 1;
        std::copy_n(profile, map::kProfileLength, window->samples.begin());
        rings.windowRing.publish();
        map::AnalysisHitRecord hit;
        hit.frame = h.frame;
        hit.q = h.level;
        hit.windowOffset = h.onsetIndex;
        hit.lane = static_cast<std::uint8_t>(lane);
        hit.committed = 1;
        hit.t = lane + 1;
        if (!rings.hitRing.push(hit)) {
            pass();
            rings.hitRing.push(hit);
        }
    }
    pass();
}

Stages analyseTrack(benchmark::State& state)
{
    Stages out;
    map::MapSession s;
    s.prepared = 1;
    s.sampleRate = static_cast<std::int32_t>(kRate);
    s.windowResultsWanted = [] { return true; };
    for (map::MapStateRecord& m : s.mapStates) {
        m.rate = static_cast<std::int32_t>(kRate);
        m.length = kTrackFrames;
    }
    map::AnalysisRings rings;
    rings.prepare();
    map::PlayingProcessor processor(rings);

    std::vector<std::unique_ptr<Instrument>> instruments;
    std::vector<float> track;
    for (int lane = 0; lane < map::kLaneCount; ++lane) {
        state.PauseTiming();
        const std::vector<std::vector<float>> samples = laneSamples(lane);
        laneTrack(track, lane, samples);
        auto inst = test::makeInstrument(samples);
        for (std::size_t i = 0; i < inst->selection.sampleIds.size(); ++i)
            inst->selection.sampleIds[i] = static_cast<std::int32_t>(i + 1);
        inst->name = "lane kit " + std::to_string(lane);
        instruments.push_back(std::move(inst));
        state.ResumeTiming();

        auto t0 = Clock::now();
        map::BufferPcmSource source(track.data(), nullptr, static_cast<std::int64_t>(track.size()));
        map::ProfileStore scanStore;
        map::LaneScanResult scan;
        map::scanLaneSource(scan, source, static_cast<std::uint8_t>(lane), classicScan(), &scanStore, {});
        out.mapRun += since(t0);
        out.found += scan.hits.size();

        t0 = Clock::now();
        handOver(s, rings, processor, lane, scan, scanStore, out);
        out.drain += since(t0);
    }

    const auto t0 = Clock::now();
    detect::HitSet set;
    set.hits = &s.mapSet;
    map::LaneInputs in;
    std::vector<map::AnalysisJob> jobs;
    in.profileStore = &s.profileStore;
    in.sessionRate = static_cast<std::int32_t>(kRate);
    in.analysisJobs = &jobs;
    for (int lane = 0; lane < map::kLaneCount; ++lane)
        in.instruments[static_cast<std::size_t>(lane)] = instruments[static_cast<std::size_t>(lane)].get();
    detect::BuildCounterSink sink;
    std::unique_ptr<map::LaneAnalysis> analysis;
    detect::buildDetectors(analysis, set, in, &sink);
    out.build = since(t0);

    for (std::size_t lane = 0; lane < map::kLaneCount; ++lane) {
        out.committed += s.mapSet.lanes[lane].hits.size();
        out.windowResults += s.windowResults[lane].size();
        if (analysis != nullptr)
            out.triggers += analysis->triggers[lane].size();
    }
    return out;
}

void BM_WholeTrackAnalysis(benchmark::State& state)
{
    Stages last;
    double total = 0.0;
    for (auto _ : state) {
        last = analyseTrack(state);
        total += last.mapRun + last.drain + last.build;
    }
    const double perRun = total / static_cast<double>(state.iterations());
    state.counters["xRealTime"] = static_cast<double>(kTrackSeconds) / perRun;
    state.counters["mapRunS"] = last.mapRun;
    state.counters["drainAndPassS"] = last.drain;
    state.counters["buildS"] = last.build;
    state.counters["hitsFound"] = static_cast<double>(last.found);
    state.counters["hitsCommitted"] = static_cast<double>(last.committed);
    state.counters["windowResults"] = static_cast<double>(last.windowResults);
    state.counters["triggers"] = static_cast<double>(last.triggers);
    state.counters["passes"] = static_cast<double>(last.passes);
}
BENCHMARK(BM_WholeTrackAnalysis)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
