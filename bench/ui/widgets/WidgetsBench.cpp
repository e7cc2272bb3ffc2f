// A page-sized grid of 200 knobs and 50 faders painted into an image, once per frame.
// Target: under 4 ms on one core (a quarter of a 60 Hz frame), so pages can repaint at
// display rate.
#include "ui/widgets/K6Fader.h"
#include "ui/widgets/K6Knob.h"
#include "ui/widgets/K6LookAndFeel.h"

#include <benchmark/benchmark.h>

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

void BM_PaintKnobAndFaderPage(benchmark::State& state)
{
    static Page page;
    for (auto _ : state) {
        juce::Graphics g(page.image);
        page.page.paintEntireComponent(g, false);
        benchmark::DoNotOptimize(page.image.getPixelAt(10, 10));
    }
    state.counters["widgets"] = 250;
}
BENCHMARK(BM_PaintKnobAndFaderPage)->Unit(benchmark::kMillisecond)->MinTime(2.0);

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
