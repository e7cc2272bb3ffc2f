// The edit page's refresh on a 10-minute six-lane session (48 kHz, 112,500 peak records
// a lane, 5,000 hits a lane, 2,000 edits), each as a ratio to one paint of the whole
// page into a 1480 x 804 image in the same run:
// - the light path of a poll during playback (about 250 ms of new peaks on the shown
//   lane, a new playhead; target: at most 0.1x the paint);
// - the full path after a user's change of the selected hit (target: at most 1x).
#include "support/FakeEditBackend.h"
#include "support/TableProcessor.h"
#include "ui/edit/view/EditView.h"

#include "BenchTiming.h"
#include "SixLaneSession.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

namespace edit = kv6::ui::edit;

constexpr std::size_t kRecords = 112500;
constexpr std::size_t kGrowth = 47;  // 250 ms of 256-sample records at 48 kHz
constexpr int kHits = 5000;
constexpr int kEdits = 2000;

using kv6::bench::secondsOf;

struct Session {
    juce::ScopedJuceInitialiser_GUI gui;
    kv6::test::TableProcessor processor;
    kv6::test::FakeEditBackend fake;
    std::unique_ptr<edit::EditView> page;
    juce::Image image{juce::Image::RGB, 1480, 804, true};
    std::int64_t playhead = 48000;

    Session()
    {
        kv6::bench::fillSixLanes(fake, {kRecords, 100000, kHits, 5760, kEdits}, 62);
        page = std::make_unique<edit::EditView>(processor.state);
        page->setBounds(0, 0, 1480, 804);
        page->model.attachBackend(&fake);
        page->model.setViewMode(1);
        page->model.selectLane(1);
        page->refreshFromModel();
    }
    ~Session() { page->model.attachBackend(nullptr); }

    void paint()
    {
        juce::Graphics g(image);
        page->paintEntireComponent(g, false);
    }
    // One poll during playback: new peaks on the shown lane, a new playhead.
    void lightRefresh()
    {
        auto& frames = fake.laneFrameData[1];
        if (frames.size() + kGrowth > frames.capacity())
            frames.resize(kRecords);
        fake.laneFramesSame[1] = frames.size();
        for (std::size_t i = 0; i < kGrowth; ++i)
            frames.push_back(frames[i]);
        ++fake.contentRev;
        ++fake.laneFramesRev[1];
        playhead += 12000;
        fake.playhead = playhead;
        fake.playing = true;
        page->dataProgress = true;
        page->refreshFromModel();
        page->dataProgress = false;
    }
    // A user's change: another hit selected.
    void fullRefresh()
    {
        static bool flip = false;
        flip = !flip;
        const auto& hits = fake.banks[0].hits[1].hits;
        page->model.selection = edit::HitKey{1, hits[flip ? 100 : 200].frame};
        page->refreshFromModel();
    }
};

Session& session()
{
    static Session s;
    return s;
}

void BM_PagePaint(benchmark::State& state)
{
    auto& s = session();
    for (auto _ : state)
        s.paint();
}
BENCHMARK(BM_PagePaint)->Unit(benchmark::kMicrosecond);

void refreshBench(benchmark::State& state, bool light)
{
    auto& s = session();
    for (auto _ : state)
        light ? s.lightRefresh() : s.fullRefresh();
    const auto lightBefore = s.page->lightRefreshes;
    const double refresh = secondsOf([&] { light ? s.lightRefresh() : s.fullRefresh(); }, 50);
    const double paint = secondsOf([&] { s.paint(); }, 50);
    state.counters["lightPath"] = static_cast<double>(s.page->lightRefreshes - lightBefore) / 50.0;
    state.counters["refreshUs"] = refresh * 1e6;
    state.counters["paintUs"] = paint * 1e6;
    state.counters["ratio"] = paint > 0 ? refresh / paint : 0.0;
}

void BM_RefreshLight(benchmark::State& state) { refreshBench(state, true); }
BENCHMARK(BM_RefreshLight)->Unit(benchmark::kMicrosecond);

void BM_RefreshFull(benchmark::State& state) { refreshBench(state, false); }
BENCHMARK(BM_RefreshFull)->Unit(benchmark::kMicrosecond);

}  // namespace
