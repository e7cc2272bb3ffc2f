// The console frame against the shell frame, in one run: six lane strips and the
// master strip at 1480 x 920 (and 2220 x 1380, reported), every ring and meter
// changing every tick. One visualisation tick (the drain with full queues, then the
// page and every meter) plus a full repaint into an image, against the shell with
// empty pages painted into an image of the same size. Target: at most 3 times the
// shell frame. Also the tick alone with steady data.
#include "EngineRings.h"
#include "MixFixture.h"
#include "ShellFrame.h"
#include "support/StubProcessor.h"
#include "ui/mix/MixConsolePage.h"
#include "ui/mix/SessionMixBackend.h"
#include "ui/shell/Shell.h"
#include "ui/widgets/K6LookAndFeel.h"
#include "ui/widgets/PaintCache.h"
#include "ui/widgets/Painting.h"

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace {

using namespace kv6::ui::mix;
namespace render = kv6::render;

// Engine-shaped rings whose counts a "render" advances by whole queues.
struct BenchRings : kv6::bench::EngineRings {
    std::uint32_t seed = 1;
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
        advance(4096, 16384);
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
    // The shell's service: the meters, scopes and curves register with it (its timer
    // never runs here: the frame ticks them).
    kv6::ui::viz::K6VizService service;
    std::unique_ptr<MixConsolePage> page;
    Console()
    {
        juce::LookAndFeel::setDefaultLookAndFeel(&lf);
        page = std::make_unique<MixConsolePage>(&processor.state);
        page->setVizService(&service);
        page->stageMode = 2;
        page->onFocusChanged();
        page->setStagePre(false);
        page->view.setBackend(&backend);
    }
    ~Console()
    {
        service.stopTimer();
        page.reset();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }
    // One visualisation tick: the page (poll, drain) and then every client of the
    // service the strips registered with (meters, scopes, curves), as the service's
    // timer would tick them. The page's tick as MixConsolePage::tick runs it, on a clock
    // of 30 ticks a second: on the wall clock a frame slowed down by an instruction
    // counter would pass the feed's 500 ms gap, and the feed would be reset at every
    // frame.
    double clockMs = 0.0;
    void tick()
    {
        clockMs += 1000.0 / 30.0;
        page->view.tick(clockMs);
        page->master->updateMeters();
        for (auto* client : service.clients)
            if (client != page.get())
                client->tick(clockMs / 1000.0);
    }
};

Console& console()
{
    static Console c;
    return c;
}

using kv6::bench::ShellFrame;

// Not inlined, so that an instruction count can be taken per frame (callgrind's
// --toggle-collect on the frame functions, divided by their calls).
[[gnu::noinline]] void paintInto(juce::Component& c, juce::Image& image, float scale)
{
    juce::Graphics g(image);
    g.addTransform(juce::AffineTransform::scale(scale));
    c.paintEntireComponent(g, false);
}

// One shell frame, counted as the console frame is.
[[gnu::noinline]] void shellFrame(juce::Component& shell, juce::Image& image, float scale)
{
    paintInto(shell, image, scale);
}

void BM_ShellFrameReference(benchmark::State& state)
{
    console();  // the same look and feel
    static ShellFrame frame;
    const float scale = static_cast<float>(state.range(0)) / 1480.0f;
    juce::Image image(juce::Image::ARGB, static_cast<int>(state.range(0)), juce::roundToInt(920.0f * scale), true);
    paintInto(*frame.shell, image, scale);  // the first paint loads glyphs and caches
    for (auto _ : state) {
        shellFrame(*frame.shell, image, scale);
        benchmark::DoNotOptimize(image.getPixelAt(10, 10));
    }
}
BENCHMARK(BM_ShellFrameReference)->Arg(1480)->Arg(2220)->Unit(benchmark::kMillisecond);

// One console frame: a render, the tick, the full repaint.
[[gnu::noinline]] void consoleFrame(Console& c, juce::Image& image, float scale)
{
    c.backend.rings.render(true);
    c.tick();
    paintInto(*c.page, image, scale);
}

// The MIX page fills the workspace below the shell's 116 px of bars.
void BM_ConsoleFrame(benchmark::State& state)
{
    auto& c = console();
    c.backend.changing = true;
    const float scale = static_cast<float>(state.range(0)) / 1480.0f;
    c.page->setBounds(0, 0, 1480, 920 - 116);
    juce::Image image(juce::Image::ARGB, static_cast<int>(state.range(0)), juce::roundToInt(920.0f * scale), true);
    paintInto(*c.page, image, scale);  // the first paint loads glyphs and caches
    for (auto _ : state) {
        consoleFrame(c, image, scale);
        benchmark::DoNotOptimize(image.getPixelAt(10, 10));
    }
    state.counters["strips"] = static_cast<double>(c.page->strips.size());
    state.counters["clients"] = static_cast<double>(c.service.clients.size());
    // What the frame reads besides the image: the kept edge tables, widget looks and
    // kept pixels.
    state.counters["tableKB"] = static_cast<double>(kv6::ui::widgets::tight::keptBytes()) / 1024.0;
    state.counters["lookKB"] = static_cast<double>(kv6::ui::widgets::imageCacheBytes()) / 1024.0;
    state.counters["keptKB"] = static_cast<double>(kv6::ui::widgets::keptPixelBytes()) / 1024.0;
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
