// The detection edits' re-detections on the session backend over a 10-minute six-lane
// track at 44.1 kHz (103,359 analysis frames a lane, a hit every 0.4 s), each as a
// ratio to plain backend re-detects in the same run, with milliseconds beside:
// - the commit of a detection edit, all six lanes over the whole timeline, against
//   six one-lane re-detects (target: at most 1.1x);
// - a live preview's ranged re-detection of a 20 s window, against one whole-lane
//   re-detect (target: at most 0.05x). The preview re-detects all six lanes, so 120 s of
//   lane time stands against 600 s: perLaneRatio is the same figure for one lane.
#include "analysis/map/session/MapSession.h"
#include "ui/edit/model/EditViewModel.h"
#include "ui/edit/panels/PanelCommands.h"
#include "ui/session/SessionBackend.h"

#include "BenchTiming.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

namespace edit = kv6::ui::edit;
namespace map = kv6::map;

constexpr std::int64_t kRate = 44100;
constexpr std::int64_t kLength = kRate * 600;
constexpr std::size_t kFrames = static_cast<std::size_t>(kLength / 256);

using kv6::bench::secondsOf;

// Onsets every 69 steps (0.4 s) over a noise floor, each decaying over four steps.
std::vector<map::FrameFeature> onsetFrames(std::int64_t first)
{
    std::vector<map::FrameFeature> f(kFrames);
    for (auto& x : f)
        x.onsetValue = 10.0f;
    for (std::int64_t i = first; i + 6 < static_cast<std::int64_t>(kFrames); i += 69)
        for (std::int64_t k = 0; k < 4; ++k) {
            f[static_cast<std::size_t>(i + k)].onsetValue = 60000.0f - 15000.0f * static_cast<float>(k);
            f[static_cast<std::size_t>(i + k)].peak = 0.8f;
        }
    return f;
}

struct Session {
    map::MapSession session;
    std::unique_ptr<edit::SessionBackend> backend;
    edit::EditViewModel model;
    Session()
    {
        session.fullKit = 0;
        session.sampleRate = static_cast<std::int32_t>(kRate);
        session.analysisQueue.startWorker = [](map::AnalysisQueue&) {};
        for (std::size_t lane = 0; lane < 6; ++lane)
            session.featureSets[0].features[lane] = onsetFrames(20 + static_cast<std::int64_t>(lane) * 7);
        backend = std::make_unique<edit::SessionBackend>(session, nullptr);
        model.attachBackend(backend.get());
        model.setViewMode(1);
        model.timelineLengthHook = [] { return kLength; };
    }
    ~Session() { model.attachBackend(nullptr); }
};

void BM_RedetectLanesCommit(benchmark::State& state)
{
    Session s;
    const edit::DetectionParams params;
    const edit::DetectSettings settings = edit::detectSettingsFor(*s.backend, params);
    const auto commit = [&] { edit::redetectLanes(s.model, params, {}); };
    const auto six = [&] {
        for (std::uint8_t lane = 0; lane < 6; ++lane)
            s.backend->redetect(lane, 0, kLength, settings);
    };
    for (auto _ : state)
        commit();
    const double reference = secondsOf(six, 3);
    const double measured = secondsOf(commit, 3);
    std::size_t hits = 0;
    for (const auto& l : s.session.mapStates[0].lanes)
        hits += l.hits.size();
    state.counters["hits"] = static_cast<double>(hits);
    state.counters["ms"] = measured * 1000.0;
    state.counters["sixRedetectsMs"] = reference * 1000.0;
    state.counters["ratio"] = reference > 0 ? measured / reference : 0.0;
}
BENCHMARK(BM_RedetectLanesCommit)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_RangedPreview(benchmark::State& state)
{
    Session s;
    const edit::DetectionParams params;
    const edit::DetectSettings settings = edit::detectSettingsFor(*s.backend, params);
    const edit::DetectionWindow window{kRate * 300, kRate * 320, true};
    const auto preview = [&] { edit::redetectLanes(s.model, params, window); };
    const auto whole = [&] { s.backend->redetect(2, 0, kLength, settings); };
    for (auto _ : state)
        preview();
    const double reference = secondsOf(whole, 3);
    const double measured = secondsOf(preview, 20);
    state.counters["ms"] = measured * 1000.0;
    state.counters["oneLaneRedetectMs"] = reference * 1000.0;
    state.counters["ratio"] = reference > 0 ? measured / reference : 0.0;
    state.counters["perLaneRatio"] = reference > 0 ? measured / 6.0 / reference : 0.0;
}
BENCHMARK(BM_RangedPreview)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
