// The engine twin (two voice renders, the spectrum, the envelope and the caption) for
// the default record at 44.1, 48 and 96 kHz, the longest in-range record at 96 kHz and
// CLUSTER with heavy noise, beside one render of the lane voice over the same frames:
// "ratio" is twin / voice (target at most 1.3) and "ms" the twin's time (target under
// 16 ms at 96 kHz default, so a drag keeps 60 Hz). Then the overlay painted at
// 1480 x 844 beside the shell frame painted at 1480 x 920 with its stand-in pages, the
// shell frame bench's own picture: "ratio" overlay / frame (target at most 2.5 at
// 1480 x 844), also at 2560 x 1440 and right after a render; and one filter-view drag
// step against one twin render.
#include "support/TableProcessor.h"

#include "state/ParameterValues.h"
#include "state/kitload/LaneSettingsRecord.h"
#include "ui/shell/Shell.h"
#include "ui/synthed/SynthEditOverlay.h"
#include "ui/widgets/K6LookAndFeel.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>

namespace {

using namespace kv6;
using namespace kv6::ui;

double secondsOf(const std::function<void()>& work, int rounds)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / rounds;
}

state::LaneSynthState twinCase(int which)
{
    state::LaneSynthState r{};
    if (which == 1)
        r.decay = 500, r.noisedecay = 500, r.attack = 30;
    if (which == 2)
        r.wave = 6, r.noise = 100, r.noisedecay = 400, r.decay = 400, r.reso = 60, r.noisewidth = 100;
    return r;
}

void BM_RenderTwin(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    const state::LaneSynthState r = twinCase(static_cast<int>(state.range(1)));
    auto twin = std::make_unique<synthed::EngineTwin>();
    const int n = synthed::twinFrames(r, rate);
    std::vector<float> left(static_cast<std::size_t>(n)), right(left.size());
    auto voiceOnce = [&] {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        auto voice = std::make_unique<synth::SynthVoice>();
        voice->setRateAndSeed(32, rate);
        voice->prepare(synthed::twinVoiceParams(r, 50.0));
        voice->queueEvent(0, 1.0f);
        render::synthVoice(*voice, left.data(), n, right.data(), n);
    };
    auto twinOnce = [&] { synthed::renderEngineTwin(*twin, r, 50.0, rate, 32); };
    for (auto _ : state) {
        twinOnce();
        benchmark::DoNotOptimize(twin->solidPeak);
    }
    const double t = secondsOf(twinOnce, 5), v = secondsOf(voiceOnce, 5);
    state.counters["ratio"] = v > 0 ? t / v : 0.0;
    state.counters["ms"] = t * 1000.0;
    state.counters["frames"] = n;
}
BENCHMARK(BM_RenderTwin)
    ->Args({44100, 0})
    ->Args({48000, 0})
    ->Args({96000, 0})
    ->Args({96000, 1})
    ->Args({96000, 2})
    ->Unit(benchmark::kMillisecond);

struct Pages {
    juce::ScopedJuceInitialiser_GUI gui;
    widgets::K6LookAndFeel lf;
    test::TableProcessor processor;
    juce::PropertySet settings;
    shell::ViewState viewState{&settings};
    std::unique_ptr<shell::ShellEditor> frame;
    std::unique_ptr<synthed::SynthEditOverlay> overlay;
    Pages()
    {
        juce::LookAndFeel::setDefaultLookAndFeel(&lf);
        frame = std::make_unique<shell::ShellEditor>(processor.state, viewState, shell::standInPages());
        frame->viz.stopTimer();
        synthed::SynthEditDeps d;
        d.lane = 1;
        d.params = &processor.state;
        d.getRecord = [this](int l) {
            state::LaneSynthState out;
            state::readLaneSynthState(out, &processor.state, l);
            return out;
        };
        d.setRecord = [this](int l, const state::LaneSynthState& r) { state::writeLaneSynthState(processor.state, l, r); };
        d.sessionSampleRate = [] { return 48000.0; };
        overlay = std::make_unique<synthed::SynthEditOverlay>(std::move(d));
        overlay->setBounds(0, 0, 1480, 844);
    }
    ~Pages()
    {
        overlay.reset();
        frame.reset();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }
};

void BM_PaintSynthOverlay(benchmark::State& state)
{
    static Pages p;
    const int W = static_cast<int>(state.range(0)), H = static_cast<int>(state.range(1));
    p.overlay->setBounds(0, 0, W, H);
    juce::Image page(juce::Image::ARGB, W, H, true), shellImage(juce::Image::ARGB, 1480, 920, true);
    auto paintOverlay = [&] {
        juce::Graphics g(page);
        p.overlay->paintEntireComponent(g, false);
    };
    // The paint that follows a twin render: both hero caches are drawn again.
    auto paintAfterRender = [&] {
        p.overlay->heroScope.dirty = p.overlay->heroSpectrum.dirty = true;
        paintOverlay();
    };
    auto paintFrame = [&] {
        juce::Graphics g(shellImage);
        p.frame->paintEntireComponent(g, false);
    };
    for (auto _ : state) {
        paintOverlay();
        benchmark::DoNotOptimize(page.getPixelAt(10, 10));
    }
    const double o = secondsOf(paintOverlay, 10), r = secondsOf(paintAfterRender, 10), f = secondsOf(paintFrame, 10);
    state.counters["ratio"] = f > 0 ? o / f : 0.0;
    state.counters["ratioAfterRender"] = f > 0 ? r / f : 0.0;
    state.counters["ms"] = o * 1000.0;
    state.counters["msAfterRender"] = r * 1000.0;
    p.overlay->setBounds(0, 0, 1480, 844);
}
BENCHMARK(BM_PaintSynthOverlay)->Args({1480, 844})->Args({2560, 1440})->Unit(benchmark::kMillisecond);

juce::MouseEvent eventOn(juce::Component& c, juce::Point<float> at, bool dragged)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, {}, juce::MouseInputSource::defaultPressure,
                            juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
                            juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &c, &c, now, at, now, 1,
                            dragged);
}

// One drag step on the filter view: the mapping, the CUTOFF and RESO writes with their
// parameters, one twin render after the second write and the repaint of what the step
// invalidates (both hero caches drawn again, the well), against one renderTwin of the
// same record at the same rate: "ratio" (target at most 1.5).
void BM_FilterDragStep(benchmark::State& state)
{
    static Pages p;
    p.overlay->setBounds(0, 0, 1480, 844);
    auto& view = p.overlay->filterShape;
    juce::Image page(juce::Image::ARGB, 1480, 844, true);
    const float pw = static_cast<float>(view.getWidth() - 14), ph = static_cast<float>(view.getHeight() - 22);
    view.mouseDown(eventOn(view, {7.0f + 0.5f * pw, 5.0f + 0.5f * ph}, false));
    int n = 0;
    auto step = [&] {
        const float u = (n++ % 2) == 0 ? 0.55f : 0.45f;
        view.mouseDrag(eventOn(view, {7.0f + u * pw, 5.0f + (1.0f - u) * ph}, true));
        // What the step invalidates: the two hero views and the filter well.
        juce::Graphics g(page);
        for (juce::Component* c : {static_cast<juce::Component*>(&p.overlay->heroScope),
                                   static_cast<juce::Component*>(&p.overlay->heroSpectrum), static_cast<juce::Component*>(&view)}) {
            juce::Graphics::ScopedSaveState save(g);
            const auto at = p.overlay->getLocalArea(c, c->getLocalBounds());
            g.setOrigin(at.getPosition());
            c->paintEntireComponent(g, false);
        }
    };

    auto twinOnce = [&] {
        synthed::renderEngineTwin(p.overlay->twin, p.overlay->record, 50.0, 48000.0, 1);
    };
    for (auto _ : state) {
        step();
        benchmark::DoNotOptimize(page.getPixelAt(10, 10));
    }
    const double s = secondsOf(step, 10), t = secondsOf(twinOnce, 10);
    view.mouseUp(eventOn(view, {7.0f + 0.5f * pw, 5.0f + 0.5f * ph}, true));
    state.counters["ratio"] = t > 0 ? s / t : 0.0;
    state.counters["ms"] = s * 1000.0;
    state.counters["twinMs"] = t * 1000.0;
}
BENCHMARK(BM_FilterDragStep)->Unit(benchmark::kMillisecond);

}  // namespace
