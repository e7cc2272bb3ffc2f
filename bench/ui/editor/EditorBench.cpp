// The editor's 250 ms tick, as a ratio to one fillAll of a 1480 x 920 image in the
// same run (the "ratio" counter; target: at most 0.5):
//   BM_TickServicesAbsent  the stand-in pages, no processor links, no services;
//   BM_TickJobRunning      the standalone application with a running analysis,
//                          its progress box open and the file buttons following.
#include "support/TableProcessor.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"
#include "ui/widgets/K6LookAndFeel.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>

namespace {

struct Env {
    juce::ScopedJuceInitialiser_GUI gui;
    kv6::ui::widgets::K6LookAndFeel lf;
    kv6::test::TableProcessor processor;
    Env() { juce::LookAndFeel::setDefaultLookAndFeel(&lf); }
    ~Env() { juce::LookAndFeel::setDefaultLookAndFeel(nullptr); }
};

Env& env()
{
    static Env e;
    return e;
}

double secondsOf(const std::function<void()>& work, int rounds)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / rounds;
}

// One fill of the design frame: the reference.
double fillSeconds()
{
    juce::Image image(juce::Image::ARGB, 1480, 920, true);
    return secondsOf(
        [&] {
            juce::Graphics g(image);
            g.fillAll(juce::Colours::black);
        },
        50);
}

std::unique_ptr<kv6::Kolvaren6AudioProcessorEditor> makeEditor(kv6::EditorLinks links)
{
    auto& e = env();
    links.parameters = &e.processor.state;
    links.settings = std::make_unique<juce::PropertySet>();
    auto editor = std::make_unique<kv6::Kolvaren6AudioProcessorEditor>(e.processor, std::move(links));
    editor->stopTimer();
    editor->getShell()->viz.stopTimer();
    return editor;
}

void runTicks(benchmark::State& state, kv6::Kolvaren6AudioProcessorEditor& editor)
{
    editor.timerCallback();  // the first tick opens the report window and the box
    for (auto _ : state)
        editor.timerCallback();
    const double tick = secondsOf([&] { editor.timerCallback(); }, 200);
    const double fill = fillSeconds();
    state.counters["ratio"] = fill > 0.0 ? tick / fill : 0.0;
    state.counters["tick_us"] = tick * 1e6;
    state.counters["fill_us"] = fill * 1e6;
}

void BM_TickServicesAbsent(benchmark::State& state)
{
    auto editor = makeEditor({});
    runTicks(state, *editor);
}
BENCHMARK(BM_TickServicesAbsent)->Unit(benchmark::kMicrosecond);

void BM_TickJobRunning(benchmark::State& state)
{
    kv6::EditorLinks links;
    links.standalone = true;
    auto progress = std::make_shared<double>(0.0);
    links.workflowStatus = [progress] {
        kv6::standalone::StandaloneWorkflowStatus s;
        s.fileLoaded = true;
        s.analysisRunning = true;
        s.phase = 3;
        *progress = *progress >= 1.0 ? 0.0 : *progress + 0.001;
        s.progress = *progress;
        s.jobFileName = "take-60s.wav";
        s.elapsedMs = 1000;
        return s;
    };
    links.latencySamples = [] { return 512; };
    links.sampleRate = [] { return 48000.0; };
    auto editor = makeEditor(std::move(links));
    editor->timerCallback();
    if (editor->getProgressBox() == nullptr)
        state.SkipWithError("the progress box did not open");
    runTicks(state, *editor);
}
BENCHMARK(BM_TickJobRunning)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// planDrop over a folder of 10,000 audio files, as a ratio to one
// juce::File::findChildFiles of the same folder in the same run (the "ratio"
// counter; target: at most 3).
void BM_PlanDropTenThousandFiles(benchmark::State& state)
{
    auto editor = makeEditor({});
    const juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("kv6-plan-bench");
    folder.deleteRecursively();
    folder.createDirectory();
    for (int i = 0; i < 10000; ++i)
        folder.getChildFile("hit " + juce::String(i) + ".wav").create();
    const juce::StringArray dropped{folder.getFullPathName()};
    for (auto _ : state)
        benchmark::DoNotOptimize(editor->planDrop(dropped).paths.size());
    const double plan = secondsOf([&] { benchmark::DoNotOptimize(editor->planDrop(dropped).skipped); }, 5);
    const double list = secondsOf(
        [&] { benchmark::DoNotOptimize(folder.findChildFiles(juce::File::findFiles, false, "*").size()); }, 5);
    state.counters["ratio"] = list > 0.0 ? plan / list : 0.0;
    state.counters["plan_ms"] = plan * 1e3;
    state.counters["list_ms"] = list * 1e3;
    folder.deleteRecursively();
}
BENCHMARK(BM_PlanDropTenThousandFiles)->Unit(benchmark::kMillisecond);

}  // namespace
