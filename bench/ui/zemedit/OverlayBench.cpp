// The kit editor overlay at 1480 x 920 on a generated kit of 2,000 samples (four groups),
// each figure as a ratio to a bare fillAll of an image of the same size in the same run:
// - painting the whole overlay (target: at most 8x);
// - one visualisation tick with the visible chips and 64 triggers (target: at most 0.5x).
// Gestures, on eight groups of 2,000 samples: one boundary-drag move event (the chips
// re-synced within the 256-chip budget, then the layout) against the refresh after a
// mute of the same overlay in the same run (target: at most 2x).
#include "ui/zemedit/ZemEditOverlay.h"
#include "ui/zemedit/ZemKits.h"
#include "../edit/BenchTiming.h"

#include <benchmark/benchmark.h>

namespace {

namespace zem = kv6::ui::zemedit;
namespace kit = kv6::test::zem;

using kv6::bench::secondsOf;

constexpr int kW = 1480, kH = 920;

// A kit of 2,000 samples spread over the groups.
std::string writeKit(std::vector<kv6::fmt::DynamicsEntry> groups)
{
    kit::KitSpec spec;
    spec.layers = {kit::layer(1, std::string("Direct"), 0)};
    spec.articulations = {kit::articulation(1, std::string("Center"))};
    const auto n = static_cast<int>(groups.size());
    spec.dynamics = std::move(groups);
    for (int i = 0; i < 2000; ++i) {
        kit::KitSample s;
        s.band = static_cast<std::uint64_t>(i % n + 1);
        s.frames = 16;
        spec.samples.push_back(s);
    }
    return kit::writeZemKitToTempFile(spec);
}

const std::string& kitPath()
{
    static const std::string path = writeKit(kit::fourGroups());
    return path;
}

// Eight groups of equal width.
const std::string& eightGroupKitPath()
{
    static const std::string path = [] {
        std::vector<kv6::fmt::DynamicsEntry> groups;
        for (int k = 0; k < 8; ++k) {
            const double centre = (2.0 * k + 1.0) / 16.0;
            groups.push_back(
                kit::group(static_cast<std::uint64_t>(k + 1), "Group " + std::to_string(k + 1), centre, centre));
        }
        return writeKit(std::move(groups));
    }();
    return path;
}

double fillSeconds()
{
    juce::Image image(juce::Image::ARGB, kW, kH, true);
    return secondsOf(
        [&] {
            juce::Graphics g(image);
            g.fillAll(juce::Colours::black);
        },
        50);
}

int visibleChips(const zem::ZemEditOverlay& o)
{
    int n = 0;
    for (const auto& c : o.bandColumns)
        for (const auto& chip : c->chips)
            n += chip->isVisible() ? 1 : 0;
    return n;
}

// The overlay on the kit at the bench's size.
std::unique_ptr<zem::ZemEditOverlay> overlayOn(const std::string& path)
{
    zem::ZemEditDeps deps;
    deps.kitPath = path;
    auto overlay = std::make_unique<zem::ZemEditOverlay>(std::move(deps));
    overlay->setSize(kW, kH);
    return overlay;
}

void BM_PaintOverlay(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const auto shown = overlayOn(kitPath());
    zem::ZemEditOverlay& overlay = *shown;
    juce::Image image(juce::Image::ARGB, kW, kH, true);
    const auto paint = [&] {
        juce::Graphics g(image);
        overlay.paintEntireComponent(g, false);
    };
    for (auto _ : state)
        paint();
    const double painted = secondsOf(paint, 5);
    const double fill = fillSeconds();
    state.counters["chips"] = visibleChips(overlay);
    state.counters["fillMs"] = fill * 1e3;
    state.counters["ratio"] = fill > 0 ? painted / fill : 0.0;
}
BENCHMARK(BM_PaintOverlay)->Unit(benchmark::kMillisecond);

void BM_VizTick(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    zem::ZemEditDeps deps;
    deps.kitPath = kitPath();
    int next = 0;
    deps.readPlayedFeed = [&next](int* out, int capacity) {
        const int n = std::min(capacity, 64);
        for (int i = 0; i < n; ++i)
            out[i] = 1 + (next++ * 37) % 2000;
        return n;
    };
    zem::ZemEditOverlay overlay(std::move(deps));
    overlay.setSize(kW, kH);
    std::uint32_t now = 0;
    overlay.flashClock = [&now] { return now += 33; };
    const auto tick = [&] { overlay.tick(0.0); };
    for (auto _ : state)
        tick();
    const double ticked = secondsOf(tick, 50);
    const double fill = fillSeconds();
    state.counters["chips"] = visibleChips(overlay);
    state.counters["fillMs"] = fill * 1e3;
    state.counters["ratio"] = fill > 0 ? ticked / fill : 0.0;
}
BENCHMARK(BM_VizTick)->Unit(benchmark::kMicrosecond);

void BM_BoundaryDragMove(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const auto shown = overlayOn(eightGroupKitPath());
    zem::ZemEditOverlay& overlay = *shown;
    auto& m = overlay.viewModel.model;
    if (m.boundaries.size() != 7) {
        state.SkipWithError("the kit has no eight groups");
        return;
    }
    const std::int32_t low = m.boundaries[2] + 6, high = m.boundaries[4] - 6;
    overlay.beginBoundaryDrag(3);
    std::int32_t v = low;
    const auto move = [&] {
        overlay.dragBoundary(3, v);
        v = v >= high ? low : v + 1;
    };
    for (auto _ : state)
        move();
    const double moved = secondsOf(move, 50);
    overlay.commitBoundaryDrag(3);
    const std::uint64_t id = m.samples.front().uid;
    bool muted = false;
    const double refreshed = secondsOf(
        [&] {
            muted = !muted;
            overlay.viewModel.setMuted(id, muted);
            overlay.refreshFromModel();
        },
        50);
    state.counters["refreshMs"] = refreshed * 1e3;
    state.counters["ratio"] = refreshed > 0 ? moved / refreshed : 0.0;
}
BENCHMARK(BM_BoundaryDragMove)->Unit(benchmark::kMicrosecond);

}  // namespace
