// The session backend's two heavy paths, each as a ratio to a reference in the same run:
// - re-detecting all six lanes of a 10-minute track at 44.1 kHz (103,368 analysis frames
//   a lane, as the map run gives them) from their stored frames, with the detection options off and all on, against
//   the whole-track map run of the same six lanes over the audio (target: at most 0.1x);
// - the trigger list of a kit lane with 10,000 kit trigger records and 10,000 saved log
//   entries, against one std::sort of those 20,000 entries (target: at most 2x).
// Both report milliseconds beside the ratio.
#include "analysis/map/session/LaneScan.h"
#include "analysis/map/session/MapSession.h"
#include "analysis/map/session/ProfileStore.h"
#include "analysis/map/signal/PcmSources.h"
#include "audio/engine/RenderEngine.h"
#include "audio/voices/LaneInstruments.h"
#include "detect/DrumTrack.h"
#include "ui/edit/BenchTiming.h"
#include "ui/session/SessionBackend.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

namespace {

namespace edit = kv6::ui::edit;
namespace map = kv6::map;

constexpr double kRate = 44100.0;
constexpr double kSeconds = 600.0;
constexpr int kBlock = 1024;

using kv6::bench::secondsOf;

const kv6::test::DrumTrack& track()
{
    // A function-local static, so the ten minutes of drums are made on the first call only; every
    // later call returns a reference to the same samples.
    static const kv6::test::DrumTrack t = [] {
        // (600 - 1) / 2 = 299.5 is cut to 299 bars; counted at two seconds each they fill 598 s,
        // so the groove ends inside the 600 s track.
        const int bars = static_cast<int>((kSeconds - 1.0) / 2.0);
        return kv6::test::makeDrumTrack(kRate, kSeconds, kv6::test::groove(0.25, bars));
    }();
    return t;
}

map::LaneScanSettings scanSettings()
{
    map::LaneScanSettings s;
    s.detector.rate = static_cast<float>(kRate);
    s.detector.adaptive = 1;
    s.detector.trackPeakOdf = 1;
    s.detector.quietBeforeCheck = 1;
    s.detector.quietBeforeStrict = 1;
    s.blockSize = kBlock;
    return s;
}

// One lane's whole-track map run over the audio; its frames are what a re-detect reads.
map::LaneScanResult scanLane(std::uint8_t lane)
{
    const auto& t = track();
    // The sample pointer stays valid for the whole scan because track() returns a static that is
    // never changed.
    map::BufferPcmSource source(t.samples.data(), nullptr, static_cast<std::int64_t>(t.samples.size()));
    // A new store for each call, so nothing that one lane's scan leaves in it can reach the next
    // lane's.
    map::ProfileStore store;
    map::LaneScanResult result;
    map::scanLaneSource(result, source, lane, scanSettings(), &store, {});
    return result;
}

struct Reference {
    double seconds = 0.0;  // the six lanes' map runs
    std::vector<map::FrameFeature> frames;
};

// Scans all six lanes once, on the first call. The runs with options off and on both divide by
// this one stored time, so their ratios can be compared with each other.
const Reference& reference()
{
    static const Reference r = [] {
        Reference out;
        const auto t0 = std::chrono::steady_clock::now();
        for (std::uint8_t lane = 0; lane < 6; ++lane) {
            map::LaneScanResult result = scanLane(lane);
            // Only lane 0's frames are moved out and kept; the other five results are freed at the
            // end of their turn of the loop.
            if (lane == 0)
                out.frames = std::move(result.frames);
        }
        out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        return out;
    }();
    return r;
}

edit::DetectSettings settings(bool options)
{
    edit::DetectSettings s;
    s.threshold = 0.187928f;
    s.detailFactor = 0.5f;
    s.retriggerMs = 42.0f;
    s.sampleRate = static_cast<std::int32_t>(kRate);
    s.adaptive = 1;
    s.trackOnsetMax = 1;
    if (options) {
        // The six flags go on together and the next line also raises detailFactor from 0.5 to 0.9,
        // so the gap between the two runs is not the cost of the flags alone.
        s.useStoredMarks = s.softOnsets = s.recheckRetriggers = s.acceptFlaggedRejects = s.usePreOnset = s.useFlagB = 1;
        s.detailFactor = 0.9f;
    }
    return s;
}

void BM_RedetectSixLanes(benchmark::State& state)
{
    const bool options = state.range(0) != 0;
    const Reference& ref = reference();
    // The session is built anew for each argument, so the run with options on does not start from
    // hits left by the run with them off.
    map::MapSession session;
    // Every lane gets its own copy of lane 0's frames, so the six re-detects read equal input of
    // equal length.
    for (auto& lane : session.featureSets[0].features)
        lane = ref.frames;
    edit::SessionBackend backend(session, nullptr);
    const edit::DetectSettings s = settings(options);
    // At 256 samples a frame, 103,368 frames end at 26,462,208, just past the track's 26,460,000
    // samples, so the range covers every frame.
    const std::int64_t end = static_cast<std::int64_t>(ref.frames.size()) * 256;
    const auto all = [&] {
        for (std::uint8_t lane = 0; lane < 6; ++lane)
            backend.redetect(lane, 0, end, s);
    };
    for (auto _ : state)
        all();
    // The ms and ratio counters come from this separate timing, not from the benchmark loop above.
    const double seconds = secondsOf(all, 3);
    std::size_t hits = 0;
    // Counted after the timed calls, so the walk over the lanes adds nothing to the measured time.
    for (const auto& l : session.mapStates[0].lanes)
        hits += l.hits.size();
    state.counters["frames"] = static_cast<double>(ref.frames.size());
    state.counters["hits"] = static_cast<double>(hits);
    state.counters["ms"] = seconds * 1000.0;
    state.counters["mapRunMs"] = ref.seconds * 1000.0;
    state.counters["ratio"] = seconds / ref.seconds;
    state.SetLabel(options ? "options on" : "options off");
}
BENCHMARK(BM_RedetectSixLanes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

constexpr int kRecords = 10000;

void BM_LaneTriggers(benchmark::State& state)
{
    map::MapSession session;
    session.fullKit = 1;  // the kit bank
    // Session and engine are declared before the backend that refers to them, so they are
    // destroyed after it.
    auto engine = std::make_unique<kv6::render::RenderEngine>();
    auto inst = std::make_unique<kv6::Instrument>();
    inst->name = "/kits/bench.zem";
    inst->sampleCount = 16;
    inst->samples.resize(16);
    kv6::voices::publishInstrument(engine->kitCells->lanes[2], std::move(inst));
    edit::SessionBackend backend(session, engine.get());
    // Read after the instrument is published to lane 2, and stamped into every record below as its
    // modelIdentity.
    const void* model = backend.laneZemModel(2);
    // The fixed seed gives the same sample numbers and priorities in every run.
    std::mt19937 random(5);
    auto log = std::make_shared<map::TriggerLog>();
    for (int i = 0; i < kRecords; ++i) {
        map::KitTriggerRecord r;
        r.hitFrame = r.triggerFrame = static_cast<std::int64_t>(i) * 4410;
        // The remainder 0 to 15 plus 1 gives 1 to 16, matching the instrument's 16 samples.
        r.sampleNumber = 1 + static_cast<std::int32_t>(random() % 16);
        r.modelIdentity = model;
        r.priority = random() % 8;
        session.editState.kitTriggers[2].push_back(r);
        map::TriggerLogEntry e;
        // Half a step after the record of the same turn: records fall at 0, 4410, 8820 and entries
        // at 2205, 6615, 11025. The two lists interleave one by one and no frame occurs twice.
        e.frame = e.key = static_cast<std::int64_t>(i) * 4410 + 2205;
        e.sampleNumber = 1 + static_cast<std::int32_t>(random() % 16);
        e.level = 0.5f;
        log->lanes[2].entries.push_back(e);
        map::MapHit h;
        // Each log entry's key gets a map hit at the very same frame in the same lane.
        h.frame = e.key;
        session.mapStates[1].lanes[2].hits.push_back(h);
    }
    session.editState.savedTriggerLog = log;
    std::size_t marks = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(marks = backend.laneTriggers(2).size());
    std::vector<edit::TriggerMark> shuffled = backend.laneTriggers(2);
    // The marks are put in random order, with a fixed seed, so that the reference sort has real
    // work to do.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(11));
    std::vector<edit::TriggerMark> work;
    const double sort = secondsOf(
        [&] {
            // Sorting works in place, so each round first restores the shuffled order; the time of
            // this copy is part of the reference.
            work = shuffled;
            std::sort(work.begin(), work.end(), [](const edit::TriggerMark& a, const edit::TriggerMark& b) { return a.offset < b.offset; });
            benchmark::DoNotOptimize(work.data());
        },
        20);
    const double triggers = secondsOf([&] { benchmark::DoNotOptimize(backend.laneTriggers(2).size()); }, 20);
    state.counters["marks"] = static_cast<double>(marks);
    state.counters["ms"] = triggers * 1000.0;
    state.counters["sortMs"] = sort * 1000.0;
    state.counters["ratio"] = sort > 0 ? triggers / sort : 0.0;
}
BENCHMARK(BM_LaneTriggers)->Unit(benchmark::kMillisecond);

}  // namespace
