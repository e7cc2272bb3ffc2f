// The shell frame with empty pages painted into an image at 1480 x 920 and scaled to
// 2220 x 1380, next to a bare fillAll of the same image (the "ratio" counter). Target:
// under 4 ms per frame on one core. Also the 33 ms visualisation tick with 200 idle
// clients, and a linked parameter-undo commit over six lanes.
#include "support/StubProcessor.h"
#include "ui/shell/Shell.h"
#include "ui/widgets/K6LookAndFeel.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

using namespace kv6::ui::shell;

// A processor with just the parameters these benchmarks need: the input mode, and a gate threshold
// and gate switch for each of six lanes.
class BenchProcessor : public kv6::test::StubProcessor<> {
public:
    BenchProcessor() : state(*this, nullptr, "PARAMS", layout()) {}
    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        // The last argument is the default index, so the mode starts at "Drum".
        l.add(std::make_unique<juce::AudioParameterChoice>(juce::ParameterID{"input.mode", 1}, "Input Mode",
                                                           juce::StringArray{"Live", "Drum", "Kit"}, 1));
        for (const char* lane : {"kick", "snare", "hat", "toms", "ride", "crash"})
            for (const char* p : {".gate.thresh", ".gate.on"})
                l.add(std::make_unique<juce::AudioParameterFloat>(juce::ParameterID{juce::String(lane) + p, 1},
                                                                  juce::String(lane) + p,
                                                                  juce::NormalisableRange<float>(0, 1), 0.0f));
        return l;
    }
    juce::AudioProcessorValueTreeState state;
};

// Members are destroyed in reverse order, so the JUCE initialiser, declared first, outlives the
// look and feel, the processor and the shell.
struct Frame {
    juce::ScopedJuceInitialiser_GUI gui;
    kv6::ui::widgets::K6LookAndFeel lf;
    BenchProcessor processor;
    juce::PropertySet settings;
    ViewState viewState{&settings};
    std::unique_ptr<ShellEditor> shell;
    Frame()
    {
        // Set before the shell is built, so its components find this look and feel from the start.
        juce::LookAndFeel::setDefaultLookAndFeel(&lf);
        shell = std::make_unique<ShellEditor>(processor.state, viewState, standInPages());
        // With its timer stopped, the visualisation service does not tick by itself between
        // measurements.
        shell->viz.stopTimer();
    }
    ~Frame()
    {
        // The shell goes first, while the look and feel it draws with is still the default; the
        // default is then cleared so that it does not point at a destroyed object.
        shell.reset();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }
};

Frame& frame()
{
    static Frame f;
    return f;
}

// Mean seconds for one call of work. The total is divided by rounds, so rounds must be above zero.
double secondsOf(const std::function<void()>& work, int rounds)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / rounds;
}

void BM_PaintShellFrame(benchmark::State& state)
{
    auto& f = frame();
    // 1480 gives scale 1 and a height of 920; 2220 gives 1.5 and 1380.
    const float scale = static_cast<float>(state.range(0)) / 1480.0f;
    juce::Image image(juce::Image::ARGB, static_cast<int>(state.range(0)), juce::roundToInt(920.0f * scale), true);
    auto paintFrame = [&] {
        // A new Graphics for each paint starts without a transform; on a reused one the scale
        // would multiply from frame to frame.
        juce::Graphics g(image);
        g.addTransform(juce::AffineTransform::scale(scale));
        f.shell->paintEntireComponent(g, false);
    };
    auto bare = [&] {
        juce::Graphics g(image);
        g.fillAll(juce::Colours::black);
    };
    for (auto _ : state) {
        paintFrame();
        benchmark::DoNotOptimize(image.getPixelAt(10, 10));
    }
    const double framed = secondsOf(paintFrame, 10), filled = secondsOf(bare, 10);
    state.counters["ratio"] = filled > 0 ? framed / filled : 0.0;
}
BENCHMARK(BM_PaintShellFrame)->Arg(1480)->Arg(2220)->Unit(benchmark::kMillisecond);

// Always active but with an empty tick, so the time measured is the service's own walk over its
// clients.
struct IdleClient : kv6::ui::viz::K6VizService::Client {
    void tick(double) override {}
    bool isActive() override { return true; }
};

void BM_VizTick200Clients(benchmark::State& state)
{
    kv6::ui::viz::K6VizService viz;
    // Sized once and never grown, because the service is given the elements' addresses.
    std::vector<IdleClient> clients(200);
    for (auto& c : clients)
        viz.addClient(&c);
    viz.gate = [] { return true; };
    // The callback is called directly, so the 33 ms period plays no part in the result.
    for (auto _ : state)
        viz.timerCallback();
    benchmark::DoNotOptimize(viz.clock);
}
BENCHMARK(BM_VizTick200Clients);

void BM_LinkedCommitSixLanes(benchmark::State& state)
{
    auto& f = frame();
    UndoHost host;
    ParamUndo undo(&f.processor.state);
    undo.host = &host;
    // The id must be one that layout() builds, here "snare" plus ".gate.thresh"; getParameter
    // returns null for an unknown id.
    auto* source = f.processor.state.getParameter("snare.gate.thresh");
    float v = 0.1f;
    for (auto _ : state) {
        undo.setParameters({"snare.gate.thresh"});
        // Climbs 0.1, 0.15, 0.2 and so on until it is above 0.8, then returns to 0.1. Successive
        // iterations therefore set different values, all within 0 to 1, and each commit has a
        // change to record.
        v = v > 0.8f ? 0.1f : v + 0.05f;
        source->setValueNotifyingHost(v);
        undo.enableEditedSections();
        undo.applyLaneLink(true);
        undo.commit("Gate threshold", true);
    }
}
BENCHMARK(BM_LinkedCommitSixLanes);

}  // namespace

