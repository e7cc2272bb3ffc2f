// The lane overview for six lanes of a 10-minute track at 1480 px, each as a ratio to a
// cold paint (every cache dropped) in the same run:
// - a warm paint (nothing changed; target: at most 0.15x);
// - a scroll by F/2 columns, inside the strips' margin (target: at most 0.2x);
// - a scroll by 3F columns, past it (reported; every strip restarts);
// - 1 s of appended peaks on one lane (target: at most 0.3x).
#include "ui/edit/lanes/LaneOverview.h"
#include "ui/widgets/Theme.h"

#include "BenchTiming.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

namespace edit = kv6::ui::edit;
using kv6::bench::secondsOf;

constexpr std::size_t kRecords = 112500;  // 10 minutes at 48 kHz in 256-sample records
constexpr std::int64_t kWindow = 8 * 48000;

struct Scene {
    juce::ScopedJuceInitialiser_GUI gui;
    edit::LaneOverview ov;
    juce::Image image{juce::Image::ARGB, 1480, 260, true, juce::SoftwareImageType()};

    Scene()
    {
        kv6::ui::Theme::get().setThemeIndex(0);
        ov.setBounds(0, 0, 1480, 260);
        std::mt19937 random(67);
        for (int i = 0; i < 6; ++i) {
            auto& row = ov.state.rows[static_cast<std::size_t>(i)];
            row = {"Lane " + std::to_string(i), i, i == 0};
            auto& lane = ov.state.lanes[static_cast<std::size_t>(i)];
            lane.rowA.reserve(kRecords + 100000);
            for (std::size_t b = 0; b < kRecords; ++b)
                lane.rowA.push_back(static_cast<float>(random() % 1000) / 1000.0f);
            lane.rowB = lane.rowA;
            lane.drawing = {0.95f, 0.39f};
        }
        ov.state.timelineLength = static_cast<std::int64_t>(kRecords) * 256;
        ov.state.revision = 1;
        ov.state.focusStart = 10 * 48000;
        ov.state.focusEnd = ov.state.focusStart + kWindow;
    }
    void paint()
    {
        juce::Graphics g(image);
        ov.paintEntireComponent(g, false);
    }
    void cold()
    {
        ov.backgroundValid = false;
        for (auto& s : ov.strips)
            s.exists = false;
        paint();
    }
    // Scrolls by `columns` columns and back every other call, so the window stays put.
    void scroll(int columns)
    {
        static bool out = false;
        out = !out;
        const auto lay = edit::LaneOverview::layoutOf(1480, 260, false);
        const double spc = static_cast<double>(kWindow) / lay.X;
        const auto d = static_cast<std::int64_t>(spc * columns);
        ov.state.focusStart += out ? d : -d;
        ov.state.focusEnd += out ? d : -d;
        paint();
    }
    // One second of new peaks on lane 0, the window over the data's end.
    void append()
    {
        auto& lane = ov.state.lanes[0];
        if (lane.rowA.size() + 188 > lane.rowA.capacity())
            lane.rowA.resize(kRecords);
        const auto from = static_cast<std::int64_t>(lane.rowA.size()) * 256;
        for (int i = 0; i < 188; ++i)  // 48,000 / 256
            lane.rowA.push_back(0.5f);
        lane.cache.dirtyFrom = from;
        paint();
    }
};

Scene& scene()
{
    static Scene s;
    return s;
}

void ratioAgainstCold(benchmark::State& state, const std::function<void()>& work)
{
    auto& s = scene();
    s.paint();
    for (auto _ : state)
        work();
    const auto restarts = s.ov.stripRestarts;
    const double w = secondsOf(work, 50);
    state.counters["stripRestarts"] = static_cast<double>(s.ov.stripRestarts - restarts) / 50.0;
    const double c = secondsOf([&] { s.cold(); }, 20);
    state.counters["us"] = w * 1e6;
    state.counters["coldUs"] = c * 1e6;
    state.counters["ratio"] = c > 0 ? w / c : 0.0;
}

void BM_OverviewWarm(benchmark::State& state)
{
    ratioAgainstCold(state, [] { scene().paint(); });
}
BENCHMARK(BM_OverviewWarm)->Unit(benchmark::kMicrosecond);

void BM_OverviewScrollHalfMargin(benchmark::State& state)
{
    const int F = (edit::LaneOverview::layoutOf(1480, 260, false).X + 1) / 2;
    ratioAgainstCold(state, [F] { scene().scroll(F / 2); });
}
BENCHMARK(BM_OverviewScrollHalfMargin)->Unit(benchmark::kMicrosecond);

void BM_OverviewScrollThreeMargins(benchmark::State& state)
{
    const int F = (edit::LaneOverview::layoutOf(1480, 260, false).X + 1) / 2;
    ratioAgainstCold(state, [F] { scene().scroll(3 * F); });
}
BENCHMARK(BM_OverviewScrollThreeMargins)->Unit(benchmark::kMicrosecond);

void BM_OverviewAppendOneSecond(benchmark::State& state)
{
    auto& s = scene();
    // The window over the data's end, so the new peaks fall inside the strips.
    s.ov.state.focusEnd = static_cast<std::int64_t>(kRecords) * 256 + 48000;
    s.ov.state.focusStart = s.ov.state.focusEnd - kWindow;
    ratioAgainstCold(state, [] { scene().append(); });
}
BENCHMARK(BM_OverviewAppendOneSecond)->Unit(benchmark::kMicrosecond);

}  // namespace
