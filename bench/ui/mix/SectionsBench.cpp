// The strip's sections, in one run (per-section and per-row figures follow, for finding
// the cost):
// - the EQ analyser per call against one real FFT of 4096 points (the same plan);
// - the seven sections of one strip (both stages, 219 px wide) and the six zoomed
//   sections, every scope ring moving, painted into an image, against the shell
//   frame at 1480 x 920. Target: one strip's sections under 0.5 times the shell frame.
//   Each stage goes into an image of its own, as the strip shows one at a time.
//   The strip's figure comes as the steady frame (rings moving, parameters steady),
//   the frame after a parameter change, and the steady frame with a stage switch
//   before each paint;
// - the tick of every scope view with steady rings: the repaints it asks for
//   (target 0), reported as a counter.
#include "MixFixture.h"
#include "ShellFrame.h"
#include "analysis/dsp/RealFft.h"
#include "ui/mix/ChannelStrip.h"
#include "ui/mix/EqViews.h"
#include "ui/mix/MixView.h"
#include "ui/mix/ScopeViews.h"
#include "ui/mix/SectionZoom.h"
#include "ui/shell/Shell.h"
#include "ui/viz/K6VizService.h"
#include "ui/widgets/K6LookAndFeel.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace kv6::ui::mix;

struct Bench {
    juce::ScopedJuceInitialiser_GUI gui;
    kv6::ui::widgets::K6LookAndFeel lf;
    kv6::test::MixProcessor processor;
    kv6::ui::viz::K6VizService service;
    std::unique_ptr<MixView> page;
    std::unique_ptr<ChannelStrip> strip;
    std::vector<std::unique_ptr<SectionZoom>> zooms;
    std::uint32_t seed = 1;

    Bench()
    {
        juce::LookAndFeel::setDefaultLookAndFeel(&lf);
        page = std::make_unique<MixView>(&processor.state, &service);
        strip = std::make_unique<ChannelStrip>(page->adapter, 1, true, service);
        strip->setBounds(0, 0, 219, 900);
        for (int k = 0; k < 6; ++k) {
            zooms.push_back(std::make_unique<SectionZoom>(page->adapter, 1, static_cast<logic::SectionKind>(k), [] {}));
            zooms.back()->setBounds(0, 0, 1200, 700);
        }
        // Every section switched on so every scope draws.
        for (const char* id : {"snare.gate.on", "snare.eq.on", "snare.shaper.on", "snare.verb.on", "snare.preeq.on",
                               "snare.preshaper.on", "snare.synth.on"})
            processor.setRaw(id, 1.0f);
        strip->refreshHostValues();
        for (auto& z : zooms)
            z->refreshHostValues();
        move(8192);
    }
    ~Bench()
    {
        zooms.clear();
        strip.reset();
        page.reset();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }
    float next()
    {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f;
    }
    // n new values in every ring and n samples in both taps.
    void move(int n)
    {
        LaneScope& s = page->feed.lane(1);
        for (auto& ring : s.rings)
            for (int i = 0; i < n; ++i)
                ring.push(next());
        std::vector<float> samples(static_cast<std::size_t>(n));
        for (float& v : samples)
            v = 2.0f * next() - 1.0f;
        s.tapA.push(samples.data(), samples.size());
        s.tapB.push(samples.data(), samples.size());
        ++page->feed.ticks;
    }
};

Bench& bench()
{
    static Bench b;
    return b;
}

// Not inlined, so that callgrind can count instructions per frame (--toggle-collect).
[[gnu::noinline]] void paintInto(juce::Component& c, juce::Image& image)
{
    juce::Graphics g(image);
    c.paintEntireComponent(g, false);
}

void BM_RealFft4096Reference(benchmark::State& state)
{
    kv6::dsp::RealFft fft;
    fft.init(12);
    for (std::size_t i = 0; i < fft.work.size(); ++i)
        fft.work[i] = std::sin(0.01f * static_cast<float>(i));
    for (auto _ : state) {
        fft.forward();
        benchmark::DoNotOptimize(fft.work[7]);
    }
}
BENCHMARK(BM_RealFft4096Reference)->Unit(benchmark::kMicrosecond);

void BM_AnalyseSpectrum(benchmark::State& state)
{
    auto& b = bench();
    LaneSpectrum& tap = b.page->feed.lane(1).tapB;
    for (auto _ : state) {
        analyseSpectrum(tap);
        benchmark::DoNotOptimize(tap.spectrumDb[100]);
    }
}
BENCHMARK(BM_AnalyseSpectrum)->Unit(benchmark::kMicrosecond);

using kv6::bench::ShellFrame;

void BM_ShellFrameReference(benchmark::State& state)
{
    bench();
    static ShellFrame frame;
    juce::Image image(juce::Image::ARGB, 1480, 920, true);
    for (auto _ : state) {
        paintInto(*frame.shell, image);
        benchmark::DoNotOptimize(image.getPixelAt(10, 10));
    }
}
BENCHMARK(BM_ShellFrameReference)->Unit(benchmark::kMillisecond);

// The seven sections of one strip, both stages laid out once: the pre-trigger sections
// first, then the post-trigger ones.
struct StageSections {
    std::vector<StripSection*> pre, post;
};
StageSections allStripSections(Bench& b)
{
    StageSections all;
    b.strip->setPreStage(true);
    all.pre = b.strip->visibleSections();
    b.strip->setPreStage(false);
    all.post = b.strip->visibleSections();
    return all;
}

[[gnu::noinline]] void paintSections(const std::vector<StripSection*>& sections, juce::Image& image)
{
    for (StripSection* s : sections) {
        juce::Graphics g(image);
        g.setOrigin(s->getPosition());
        s->paintEntireComponent(g, false);
    }
}

// Each stage painted where it lies, into an image of its own: the strip shows one stage at
// a time over its area, so one stage's sections never paint over the other's pixels (in
// one image, each section would find the other stage's moving scopes under its corners
// at every frame, which never happens on screen).
struct StageImages {
    juce::Image pre{juce::Image::ARGB, 219, 900, true}, post{juce::Image::ARGB, 219, 900, true};
};

[[gnu::noinline]] void paintSections(const StageSections& sections, StageImages& images)
{
    paintSections(sections.pre, images.pre);
    paintSections(sections.post, images.post);
}

// The stage images in their steady state, kept across runs: painted over themselves until
// the boxes' anti-aliased corners have settled (a pixel of low coverage blended over itself
// moves by one step a paint), as the strip's panel under them keeps them on screen.
StageImages& steadyImages(const StageSections& sections)
{
    static StageImages images;
    static bool settled = false;
    for (int i = 0; !settled && i < 256; ++i)
        paintSections(sections, images);
    settled = true;
    return images;
}

// Paints of the sections' boxes answered from their kept pixels, since start-up.
std::uint64_t boxReuseCount(const StageSections& sections)
{
    std::uint64_t n = 0;
    for (const auto* stage : {&sections.pre, &sections.post})
        for (StripSection* s : *stage)
            n += s->frameReuses();
    return n;
}

// The steady frame: every ring and both analyser taps move by one tick's worth, no
// parameter changes.
void BM_StripSections(benchmark::State& state)
{
    auto& b = bench();
    const auto sections = allStripSections(b);
    StageImages& images = steadyImages(sections);
    const std::uint64_t before = boxReuseCount(sections);
    for (auto _ : state) {
        b.move(36);
        paintSections(sections, images);
        benchmark::DoNotOptimize(images.pre.getPixelAt(10, 10));
    }
    state.counters["boxReuses"] = benchmark::Counter(static_cast<double>(boxReuseCount(sections) - before),
                                                     benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StripSections)->Unit(benchmark::kMillisecond);

// The frame after a parameter change: the lane EQ's selected band gain moves (the
// curve editor's drag), the strip follows it as the page does, the rings move too.
void BM_StripSectionsAfterParameterChange(benchmark::State& state)
{
    auto& b = bench();
    const auto sections = allStripSections(b);
    StageImages& images = steadyImages(sections);
    EqView& view = *b.strip->eqView;
    const int gain = view.paramIndex(std::max(view.selectedBand(), 0), 3);
    const int before = view.curveBuilds;
    int k = 0;
    for (auto _ : state) {
        b.move(36);
        b.page->adapter.setSectionParam(1, gain, (k++ & 1) != 0 ? 3.0f : -3.0f);
        b.strip->refreshHostValues();
        paintSections(sections, images);
        benchmark::DoNotOptimize(images.pre.getPixelAt(10, 10));
    }
    state.counters["curveBuilds"] =
        benchmark::Counter(static_cast<double>(view.curveBuilds - before), benchmark::Counter::kAvgIterations);
    b.page->adapter.setSectionParam(1, gain, 0.0f);
    b.strip->refreshHostValues();
}
BENCHMARK(BM_StripSectionsAfterParameterChange)->Unit(benchmark::kMillisecond);

// As the steady frame, switching the strip between its stages before each paint (the
// earlier form of this figure).
void BM_StripSectionsSwitchingStages(benchmark::State& state)
{
    auto& b = bench();
    juce::Image image(juce::Image::ARGB, 219, 900, true);
    for (auto _ : state) {
        b.move(36);
        for (bool pre : {true, false}) {
            b.strip->setPreStage(pre);
            paintSections(b.strip->visibleSections(), image);
        }
        benchmark::DoNotOptimize(image.getPixelAt(10, 10));
    }
    b.strip->setPreStage(false);
}
BENCHMARK(BM_StripSectionsSwitchingStages)->Unit(benchmark::kMillisecond);

void BM_ZoomedSections(benchmark::State& state)
{
    auto& b = bench();
    juce::Image image(juce::Image::ARGB, 1200, 700, true);
    for (auto _ : state) {
        b.move(36);
        for (auto& z : b.zooms) {
            juce::Graphics g(image);
            z->section->paintEntireComponent(g, false);
        }
        benchmark::DoNotOptimize(image.getPixelAt(10, 10));
    }
}
BENCHMARK(BM_ZoomedSections)->Unit(benchmark::kMillisecond);

// Every scope view of the strip ticked with steady rings: no repaint.
void BM_SteadyTick(benchmark::State& state)
{
    auto& b = bench();
    LaneScope& s = b.page->feed.lane(1);
    for (auto& ring : s.rings)
        for (int i = 0; i < 8192; ++i)
            ring.push(0.25f);
    auto& st = *b.strip;
    const auto repaints = [&] {
        return st.gateView->repaints + st.preShaperCanvas->repaints + st.shaperView->repaints + st.reverbCanvas->repaints;
    };
    for (ScopeCanvas* c : {static_cast<ScopeCanvas*>(st.preShaperCanvas.get()), static_cast<ScopeCanvas*>(st.shaperView.get()),
                           static_cast<ScopeCanvas*>(st.reverbCanvas.get())})
        c->tick(0);
    st.gateView->tick(0);
    const int before = repaints();
    for (auto _ : state) {
        st.gateView->tick(0);
        st.preShaperCanvas->tick(0);
        st.shaperView->tick(0);
        st.reverbCanvas->tick(0);
    }
    state.counters["repaints"] = static_cast<double>(repaints() - before);
}
BENCHMARK(BM_SteadyTick)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {
// One strip section alone (0..2 pre-trigger, 3..6 post-trigger), for finding the cost.
void BM_OneStripSection(benchmark::State& state)
{
    auto& b = bench();
    const int k = static_cast<int>(state.range(0));
    b.strip->setPreStage(k < 3);
    StripSection* s = b.strip->visibleSections()[static_cast<std::size_t>(k < 3 ? k : k - 3)];
    juce::Image image(juce::Image::ARGB, 219, 900, true);
    state.SetLabel(s->label.toStdString());
    for (auto _ : state) {
        b.move(36);
        juce::Graphics g(image);
        s->paintEntireComponent(g, false);
        benchmark::DoNotOptimize(image.getPixelAt(10, 10));
    }
}
BENCHMARK(BM_OneStripSection)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);
}  // namespace

namespace {
// One row component of the strip's sections alone (in screen order over both stages).
void BM_OneStripRow(benchmark::State& state)
{
    auto& b = bench();
    std::vector<std::pair<bool, juce::Component*>> rows;
    for (bool pre : {true, false}) {
        b.strip->setPreStage(pre);
        for (StripSection* s : b.strip->visibleSections())
            for (const auto& r : s->rows)
                rows.emplace_back(pre, r.component);
    }
    const auto k = static_cast<std::size_t>(state.range(0));
    if (k >= rows.size()) {
        state.SkipWithError("no such row");
        return;
    }
    b.strip->setPreStage(rows[k].first);
    juce::Component& c = *rows[k].second;
    state.SetLabel(c.getName().toStdString() + " " + std::to_string(c.getWidth()) + "x" + std::to_string(c.getHeight()));
    juce::Image image(juce::Image::ARGB, 219, 900, true);
    for (auto _ : state) {
        b.move(36);
        juce::Graphics g(image);
        c.paintEntireComponent(g, false);
        benchmark::DoNotOptimize(image.getPixelAt(10, 10));
    }
}
BENCHMARK(BM_OneStripRow)->DenseRange(0, 15)->Unit(benchmark::kMicrosecond);
}  // namespace
