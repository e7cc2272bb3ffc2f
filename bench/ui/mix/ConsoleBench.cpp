// The console frame against the shell frame, in one run: six lane strips and the
// master strip at 1480 x 920 (and 2220 x 1380, reported), every ring and meter
// changing every tick. One visualisation tick (the drain with full queues, then the
// page and every meter) plus a full repaint into an image, against the shell with
// empty pages painted into an image of the same size. Target: at most 3 times the
// shell frame. Also the tick alone with steady data.
#include "MixFixture.h"
#include "support/StubProcessor.h"
#include "ui/mix/MixConsolePage.h"
#include "ui/mix/SessionMixBackend.h"
#include "ui/shell/Shell.h"
#include "ui/widgets/K6LookAndFeel.h"

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace {

using namespace kv6::ui::mix;
namespace render = kv6::render;

// Engine-shaped rings whose counts a "render" advances by whole queues.
struct BenchRings {
    std::vector<float> a = std::vector<float>(6 * 4096 * 7), b = std::vector<float>(6 * 4096 * 6);
    std::vector<float> sa = std::vector<float>(6 * 16384), sb = std::vector<float>(6 * 16384), m = std::vector<float>(4096);
    std::array<std::int64_t, 6> countA{}, countSA{}, countSB{};
    std::array<std::atomic<std::uint64_t>, 6> countB{};
    std::atomic<std::int64_t> countM{0};
    std::uint32_t seed = 1;
    render::VizQueues view()
    {
        render::VizQueues q;
        for (int k = 0; k < 6; ++k) {
            auto& l = q.lanes[size_t(k)];
            l.valuesA = {a.data() + k * 4096 * 7, 7, 7, 4096, &countA[size_t(k)], render::VizRing::Count::PlainSigned};
            l.valuesB = {b.data() + k * 4096 * 6, 6, 6, 4096, &countB[size_t(k)], render::VizRing::Count::Unsigned};
            l.samplesA = {sa.data() + k * 16384, 1, 1, 16384, &countSA[size_t(k)], render::VizRing::Count::PlainSigned};
            l.samplesB = {sb.data() + k * 16384, 1, 1, 16384, &countSB[size_t(k)], render::VizRing::Count::PlainSigned};
        }
        q.master = {m.data(), 1, 1, 4096, &countM, render::VizRing::Count::Signed};
        return q;
    }
    float next()
    {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f;
    }
    void render(bool changing)
    {
        if (changing) {
            for (float& v : m)
                v = next();
            for (float& v : a)
                v = next();
        }
        for (int k = 0; k < 6; ++k) {
            countA[size_t(k)] += 4096;
            countB[size_t(k)] += 4096;
            countSA[size_t(k)] += 16384;
            countSB[size_t(k)] += 16384;
        }
        countM += 4096;
    }
};

// A backend over the rings: meters that move with every render.
class RingBackend final : public EmptyMixBackend {
public:
    BenchRings rings;
    render::VizQueues queues = rings.view();
    VizCursors cursors;
    bool changing = true;
    float level = 0.1f;
    bool drainViz(LaneScopeSink& sink) override
    {
        drainQueues(queues, cursors, sink);
        return true;
    }
    bool pollMeters(float levels[6], float& master) override
    {
        if (changing)
            level = level > 0.9f ? 0.1f : level + 0.037f;
        for (int k = 0; k < 6; ++k)
            levels[k] = level + 0.01f * static_cast<float>(k);
        master = level;
        return true;
    }
};

struct Console {
    juce::ScopedJuceInitialiser_GUI gui;
    kv6::ui::widgets::K6LookAndFeel lf;
    kv6::test::MixProcessor processor;
    RingBackend backend;
    std::unique_ptr<MixConsolePage> page;
    Console()
    {
        juce::LookAndFeel::setDefaultLookAndFeel(&lf);
        page = std::make_unique<MixConsolePage>(&processor.state);
        page->stageMode = 2;
        page->onFocusChanged();
        page->setStagePre(false);
        page->view.setBackend(&backend);
    }
    ~Console()
    {
        page.reset();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }
    // One visualisation tick: the page (poll, drain) and then every meter.
    void tick()
    {
        page->tick(0.0);
        for (auto& s : page->strips)
            s->panFader->meter.tick(0.0);
    }
};

Console& console()
{
    static Console c;
    return c;
}

// The shell around empty pages, as the shell's own frame bench paints it.
struct ShellFrame {
    kv6::test::MixProcessor processor;
    juce::PropertySet settings;
    kv6::ui::shell::ViewState viewState{&settings};
    std::unique_ptr<kv6::ui::shell::ShellEditor> shell;
    ShellFrame()
    {
        shell = std::make_unique<kv6::ui::shell::ShellEditor>(processor.state, viewState, kv6::ui::shell::standInPages());
        shell->viz.stopTimer();
        shell->setSize(1480, 920);
    }
};

void paintInto(juce::Component& c, juce::Image& image, float scale)
{
    juce::Graphics g(image);
    g.addTransform(juce::AffineTransform::scale(scale));
    c.paintEntireComponent(g, false);
}

void BM_ShellFrameReference(benchmark::State& state)
{
    console();  // the same look and feel
    static ShellFrame frame;
    const float scale = static_cast<float>(state.range(0)) / 1480.0f;
    juce::Image image(juce::Image::ARGB, static_cast<int>(state.range(0)), juce::roundToInt(920.0f * scale), true);
    for (auto _ : state) {
        paintInto(*frame.shell, image, scale);
        benchmark::DoNotOptimize(image.getPixelAt(10, 10));
    }
}
BENCHMARK(BM_ShellFrameReference)->Arg(1480)->Arg(2220)->Unit(benchmark::kMillisecond);

// The MIX page fills the workspace below the shell's 116 px of bars.
void BM_ConsoleFrame(benchmark::State& state)
{
    auto& c = console();
    c.backend.changing = true;
    const float scale = static_cast<float>(state.range(0)) / 1480.0f;
    c.page->setBounds(0, 0, 1480, 920 - 116);
    juce::Image image(juce::Image::ARGB, static_cast<int>(state.range(0)), juce::roundToInt(920.0f * scale), true);
    for (auto _ : state) {
        c.backend.rings.render(true);
        c.tick();
        paintInto(*c.page, image, scale);
        benchmark::DoNotOptimize(image.getPixelAt(10, 10));
    }
    state.counters["strips"] = static_cast<double>(c.page->strips.size());
}
BENCHMARK(BM_ConsoleFrame)->Arg(1480)->Arg(2220)->Unit(benchmark::kMillisecond);

// Steady data: the tick alone, with nothing new to show.
void BM_ConsoleTickSteady(benchmark::State& state)
{
    auto& c = console();
    c.backend.changing = false;
    for (auto _ : state) {
        c.tick();
        benchmark::DoNotOptimize(c.page->view.feed.ticks);
    }
    c.backend.changing = true;
}
BENCHMARK(BM_ConsoleTickSteady)->Unit(benchmark::kMicrosecond);

}  // namespace
