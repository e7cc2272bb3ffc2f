// The detail lane's two per-update paths, each as a ratio to one pass of
// std::minmax_element over a 10-minute lane's peak records (48 kHz, 112,500 records)
// in the same run:
// - one frame of the frame driver with the lane's hit markers rebuilt, 50,000 hits
//   over the 10 minutes on a 1600 px lane showing 10 s (target: at most 0.2x the
//   pass), with the frame's time and the pixels repainted per frame (x 160 px of
//   height); once following the playhead, once repainting only the marker strip;
// - PeakCache::update for 100 ms of live growth at the lane's end with the repaint
//   span after it (target: at most 0.05x the pass), with the pixels repainted.
#include "ui/edit/lanes/DetailLaneState.h"

#include "BenchTiming.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

namespace edit = kv6::ui::edit;

constexpr int kRate = 48000;
constexpr std::int64_t kLaneSamples = std::int64_t{600} * kRate;
constexpr std::size_t kRecords = static_cast<std::size_t>(kLaneSamples / 256);
constexpr int kWidth = 1600;
constexpr int kHeight = 160;
constexpr int kHits = 50000;

using kv6::bench::secondsOf;

std::vector<edit::AnalysisFrame> laneRecords()
{
    std::mt19937 random(5);
    std::vector<edit::AnalysisFrame> r(kRecords);
    for (auto& f : r) {
        f.level = static_cast<float>(random() % 1000) / 1000.0f;
        f.rms = f.level * 0.5f;
    }
    return r;
}

double minmaxSeconds(const std::vector<edit::AnalysisFrame>& records)
{
    return secondsOf(
        [&] {
            const auto mm = std::minmax_element(records.begin(), records.end(),
                                                [](const auto& a, const auto& b) { return a.level < b.level; });
            benchmark::DoNotOptimize(mm);
        },
        50);
}

struct FrameBench {
    edit::RecordingRepaintSink sink;
    double now = 1000.0;
    edit::DetailLaneState lane;
    std::vector<edit::AnalysisFrame> records = laneRecords();

    explicit FrameBench(bool follow)
    {
        lane.sink = &sink;
        lane.clock = [this] { return now; };
        lane.widthPx = lane.layoutWidth = kWidth;
        lane.totalSamples = kLaneSamples;
        lane.visibleSamples = 10.0 * kRate;
        lane.windowValid = true;
        lane.smoothing = true;
        lane.playbackRate = kRate;
        lane.driver.follow = follow;
        lane.peaks.rebuild(records.data(), records.size(), 256, kRate);
        std::mt19937 random(9);
        std::vector<edit::LaneHit> hits;
        for (int i = 0; i < kHits; ++i) {
            const std::int64_t t = static_cast<std::int64_t>(i) * (kLaneSamples / kHits) + static_cast<std::int64_t>(random() % 200);
            hits.push_back({{2, t}, t, static_cast<float>(random() % 1000) / 1000.0f});
        }
        lane.setHits(hits);
        restart();
    }
    double playStart = 0.0;
    int frames = 0;
    // Following: the playhead starts at 9 s of the 10 s window and drags the view; on
    // the strip it starts at 0.5 s and runs to 9.5 s before the view starts again.
    std::int64_t startSample() const { return lane.driver.follow ? 9 * kRate : kRate / 2; }
    void restart()
    {
        const std::int64_t at = startSample();
        lane.viewStart = 0.0;
        lane.viewStartSample = 0;
        lane.lastReported = lane.displayed = at;
        lane.prediction = {true, static_cast<double>(at), now, now, at};
        lane.markerLayoutValid = false;
        playStart = now;
    }
    // One display refresh at 60 Hz: a playhead report every 250 ms (the editor's
    // poll), the frame, and the markers the painter then asks for.
    void frame()
    {
        now += 1000.0 / 60.0;
        if (++frames % 15 == 0)
            lane.setPlayhead(startSample() + static_cast<std::int64_t>((now - playStart) * 0.001 * kRate), false, 0.0);
        lane.onFrame(now * 0.001);
        benchmark::DoNotOptimize(lane.markerLayout().alpha);
        const std::int64_t end = lane.driver.follow ? kLaneSamples - 20 * kRate : kRate * 19 / 2;
        if (lane.displayed > end)
            restart();
    }
};

void frameBench(benchmark::State& state, bool follow)
{
    FrameBench b(follow);
    for (auto _ : state)
        b.frame();
    b.sink.areas.clear();
    b.restart();
    const auto callbacksBefore = b.lane.driver.stats.callbacks;
    const double frame = secondsOf([&] { b.frame(); }, 600);
    const double sort = minmaxSeconds(b.records);
    const auto frames = static_cast<double>(b.lane.driver.stats.callbacks - callbacksBefore);
    state.counters["px2PerFrame"] = static_cast<double>(b.sink.columnsPainted(kWidth)) * kHeight / frames;
    state.counters["markers"] = static_cast<double>(b.lane.markerLists.hitMarkers.size());
    state.counters["frameUs"] = frame * 1e6;
    state.counters["ratio"] = sort > 0 ? frame / sort : 0.0;
}

void BM_FrameFollowing(benchmark::State& state) { frameBench(state, true); }
BENCHMARK(BM_FrameFollowing)->Unit(benchmark::kMicrosecond);

void BM_FrameMarkerStrip(benchmark::State& state) { frameBench(state, false); }
BENCHMARK(BM_FrameMarkerStrip)->Unit(benchmark::kMicrosecond);

struct GrowthBench {
    edit::RecordingRepaintSink sink;
    edit::DetailLaneState lane;
    std::vector<edit::AnalysisFrame> records = laneRecords();
    std::vector<std::uint16_t> marks = std::vector<std::uint16_t>(kRecords, 1);
    std::size_t count = kRecords / 2;
    static constexpr std::size_t kStep = 19;  // 100 ms at 48 kHz: 18.75 records

    GrowthBench()
    {
        lane.sink = &sink;
        lane.widthPx = lane.layoutWidth = kWidth;
        lane.totalSamples = kLaneSamples;
        lane.visibleSamples = 10.0 * kRate;
        lane.windowValid = true;
        lane.liveEdgeEnabled = true;
        restart();
    }
    void restart()
    {
        count = kRecords / 2;
        lane.peaks.rebuild(records.data(), count, 256, kRate);
        lane.peaks.fine.assign(marks.begin(), marks.begin() + static_cast<std::ptrdiff_t>(count));
    }
    // 100 ms more of the capture with its last record rewritten; the view stays put
    // until the live edge leaves it, then starts again a tenth of a view behind the edge.
    void grow()
    {
        if (count + kStep > kRecords)
            restart();
        const std::int64_t edge = static_cast<std::int64_t>(count) * 256;
        if (static_cast<double>(edge) > lane.viewStart + lane.visibleSamples || static_cast<double>(edge) < lane.viewStart)
            lane.viewStart = static_cast<double>(edge) - 0.1 * lane.visibleSamples;
        lane.liveEdge = edge;
        const auto edgePixel = static_cast<std::int32_t>((static_cast<double>(edge) - lane.viewStart) /
                                                         (lane.visibleSamples / kWidth));
        const edit::DetailLaneState::PeakSnapshot snap{lane.peaks.updateCounter, lane.peaks.extent(), edgePixel,
                                                        lane.drawKey};
        const std::size_t first = count - 1;
        count += kStep;
        lane.liveEdge = static_cast<std::int64_t>(count) * 256;
        lane.peaks.update(records.data(), count, marks.data(), count, first, kRate, 256);
        lane.repaintPeakChange(snap);
    }
};

void BM_PeakCacheLiveGrowth(benchmark::State& state)
{
    GrowthBench b;
    for (auto _ : state)
        b.grow();
    b.restart();
    b.sink.areas.clear();
    const int rounds = 2000;
    const double update = secondsOf([&] { b.grow(); }, rounds);
    const double sort = minmaxSeconds(b.records);
    state.counters["px2PerUpdate"] = static_cast<double>(b.sink.columnsPainted(kWidth)) * kHeight / rounds;
    state.counters["ratio"] = sort > 0 ? update / sort : 0.0;
}
BENCHMARK(BM_PeakCacheLiveGrowth)->Unit(benchmark::kMicrosecond);

}  // namespace
