// 100 opens and closes of the whole editor over a prepared processor, as a ratio to
// 100 of the shell alone with its stand-in pages in the same run (the "ratio"
// counter; target: at most 3). Also reported: the peak resident size and, after
// every close, the thread count against the count before the first open (both
// must come back: "threads_left" is the largest excess seen, "rss_growth_kb" the
// growth of the peak over the cycles after the first).
#include "../edit/BenchTiming.h"

#include "processor/Kolvaren6AudioProcessor.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <memory>

namespace {

constexpr int kCycles = 100;

long peakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int threadCount() { return juce::File("/proc/self/task").getNumberOfChildFiles(juce::File::findDirectories); }

void BM_EditorOpenClose(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_VST3);
    auto processor = std::make_unique<kv6::Kolvaren6AudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    processor->prepareToPlay(48000.0, 512);
    auto& parameters = processor->parameterRoom().parameters;
    juce::PropertySet shellSettings;
    kv6::ui::shell::ViewState viewState(&shellSettings);

    // One of each first: JUCE's and the process's own threads and caches come up once.
    std::unique_ptr<juce::AudioProcessorEditor>(kv6::createKolvarenEditor(*processor)).reset();
    const int threadsBefore = threadCount();
    int threadsLeft = 0;
    long rssAfterFirst = 0;
    double editorSeconds = 0.0, shellSeconds = 0.0;
    for (auto _ : state) {
        editorSeconds = kv6::bench::secondsOf(
            [&] {
                std::unique_ptr<juce::AudioProcessorEditor> editor(kv6::createKolvarenEditor(*processor));
                benchmark::DoNotOptimize(editor.get());
                editor.reset();
                threadsLeft = std::max(threadsLeft, threadCount() - threadsBefore);
                if (rssAfterFirst == 0)
                    rssAfterFirst = peakRssKb();
            },
            kCycles);
        shellSeconds = kv6::bench::secondsOf(
            [&] {
                auto shell = std::make_unique<kv6::ui::shell::ShellEditor>(parameters, viewState,
                                                                          kv6::ui::shell::standInPages());
                benchmark::DoNotOptimize(shell.get());
            },
            kCycles);
    }
    state.counters["ratio"] = shellSeconds > 0.0 ? editorSeconds / shellSeconds : 0.0;
    state.counters["editor_ms"] = editorSeconds * 1e3;
    state.counters["shell_ms"] = shellSeconds * 1e3;
    state.counters["peak_rss_kb"] = static_cast<double>(peakRssKb());
    state.counters["rss_growth_kb"] = static_cast<double>(peakRssKb() - rssAfterFirst);
    state.counters["threads_left"] = threadsLeft;
    processor->releaseResources();
}
BENCHMARK(BM_EditorOpenClose)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
