// A page-sized grid of 200 knobs and 50 faders painted into an image, once per frame.
// Target: under 4 ms on one core (a quarter of a 60 Hz frame), so pages can repaint at
// display rate. Every frame paints all 250 widgets into the image; a widget draws from
// the image of its look only while every input of that look is unchanged, so frames in
// which values change are measured as well.
#include "ui/widgets/K6Fader.h"
#include "ui/widgets/K6Knob.h"
#include "ui/widgets/K6LookAndFeel.h"
#include "ui/widgets/PaintCache.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace kv6::ui::widgets;

struct Page {
    juce::ScopedJuceInitialiser_GUI gui;
    K6LookAndFeel lf;
    juce::Component page;
    std::vector<std::unique_ptr<K6Knob>> knobs;
    std::vector<std::unique_ptr<K6Fader>> faders;
    juce::Image image{juce::Image::ARGB, 1600, 1000, true};

    Page()
    {
        page.setLookAndFeel(&lf);
        page.setBounds(0, 0, 1600, 1000);
        for (int i = 0; i < 200; ++i) {
            auto knob = std::make_unique<K6Knob>();
            knob->label = "GAIN";
            knob->unit = i % 3 == 0 ? "dB" : "%";
            knob->bipolar = i % 4 == 0;
            knob->laneIndex = i % 6;
            knob->setRange(-50.0, 50.0);
            knob->setValue(static_cast<double>(i % 101) - 50.0, juce::dontSendNotification);
            page.addAndMakeVisible(*knob);
            knob->setBounds((i % 25) * 62, (i / 25) * 74, 56, 70);
            knobs.push_back(std::move(knob));
        }
        for (int i = 0; i < 50; ++i) {
            auto fader = std::make_unique<K6Fader>("Fader");
            fader->setRange(-60.0, 6.0);
            fader->setValue(-60.0 + i, juce::dontSendNotification);
            fader->laneIndex = i % 6;
            page.addAndMakeVisible(*fader);
            fader->setBounds(i * 32, 600, 30, 200);
            faders.push_back(std::move(fader));
        }
    }
    ~Page() { page.setLookAndFeel(nullptr); }
};

// One frame: `changing` of the 250 widgets (knobs first, then faders) move from their
// first setting (frame 0) to a value none of them had in the frame before, then the whole
// page paints into the image. A changed widget draws directly; the others draw their
// unchanged look from its image.
void paintFrame(Page& page, int changing, int frame)
{
    // Far enough that every changed look changes too: a knob shows the same shortest arc
    // and the same text within about 1 % of the start of its arc.
    const double step = frame == 0 ? 0.0 : 1.5 + 0.01 * (frame % 40);
    for (int i = 0; i < changing; ++i) {
        if (i < 200) {
            auto& knob = *page.knobs[static_cast<std::size_t>(i)];
            const double base = static_cast<double>(i % 101) - 50.0;
            const double up = knob.bipolar && base < 0.0 ? -step : step;  // bipolar: away from the centre
            const double value = std::abs(base + up) <= 50.0 ? base + up : base - up;
            knob.setValue(value, juce::dontSendNotification);
        } else {
            page.faders[static_cast<std::size_t>(i - 200)]->setValue(-60.0 + (i - 200) + step,
                                                                     juce::dontSendNotification);
        }
    }
    juce::Graphics g(page.image);
    page.page.paintEntireComponent(g, false);
}

// Arg: how many widgets change value between frames: none (a page redrawn as it was),
// a tenth (a few controls moving), all of them. The target is for the page as it was.
void BM_PaintKnobAndFaderPage(benchmark::State& state)
{
    static Page page;
    const int changing = static_cast<int>(state.range(0));
    // Settle every look: each widget at its first setting for three frames.
    for (int i = 0; i < 3; ++i)
        paintFrame(page, 250, 0);
    const auto renders = imageCacheRenders();
    int frame = 0;
    for (auto _ : state) {
        paintFrame(page, changing, ++frame);
        benchmark::DoNotOptimize(page.image.getPixelAt(10, 10));
    }
    state.counters["widgets"] = 250;
    state.counters["changing"] = changing;
    state.counters["renders"] = static_cast<double>(imageCacheRenders() - renders);
    state.counters["cacheBytes"] = static_cast<double>(imageCacheBytes());
}
BENCHMARK(BM_PaintKnobAndFaderPage)->Arg(0)->Arg(25)->Arg(250)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The parts, to see where a frame goes: the 200 knobs, then the 50 faders, each
// painted straight into the image at its place.
void BM_PaintParts(benchmark::State& state)
{
    static Page page;
    const bool knobs = state.range(0) == 0;
    for (auto _ : state) {
        juce::Graphics g(page.image);
        if (knobs) {
            for (auto& k : page.knobs) {
                juce::Graphics::ScopedSaveState save(g);
                g.setOrigin(k->getPosition());
                k->paint(g);
            }
        } else {
            for (auto& f : page.faders) {
                juce::Graphics::ScopedSaveState save(g);
                g.setOrigin(f->getPosition());
                f->paint(g);
            }
        }
    }
}
BENCHMARK(BM_PaintParts)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The knobs alone, each repainted as after a value change (value text laid out anew).
void BM_PaintOneKnob(benchmark::State& state)
{
    static Page page;
    auto& knob = *page.knobs.front();
    juce::Image image(juce::Image::ARGB, 56, 70, true);
    double v = 0.0;
    for (auto _ : state) {
        knob.setValue(v = v > 49.0 ? -50.0 : v + 1.0, juce::dontSendNotification);
        juce::Graphics g(image);
        knob.paint(g);
    }
}
BENCHMARK(BM_PaintOneKnob)->Unit(benchmark::kMicrosecond);


}  // namespace
