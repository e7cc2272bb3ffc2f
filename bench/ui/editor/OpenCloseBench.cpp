// 100 opens and closes of the whole editor over a prepared processor, as a ratio to
// 100 of the shell alone with its stand-in pages in the same run (the "ratio"
// counter; target: at most 3). Also reported: the peak resident size and, after
// every close, the thread count against the count before the first open (both
// must come back: "threads_left" is the largest excess seen once a stopped thread
// has been reaped, "closes_unreaped" the closes right after which one was still
// listed, "rss_growth_kb" the growth of the peak over the cycles after the first).
// "cpu_ratio" is the same ratio in process CPU time.
#include "../edit/BenchTiming.h"

#include "processor/Kolvaren6AudioProcessor.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <ctime>
#include <thread>

#include <memory>

namespace {

constexpr int kCycles = 100;

long peakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The process's CPU time in seconds: the wall time of a cycle also holds the waits
// for the drop-import thread to start and to stop.
double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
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
    double editorSeconds = 0.0, shellSeconds = 0.0, editorCpu = 0.0, shellCpu = 0.0;
    int closesUnreaped = 0;
    for (auto _ : state) {
        // Only the open and the close are timed; the thread count after each close is
        // read outside, once a stopped thread has been reaped (JUCE detaches its
        // threads, so one that has ended can stay listed for a moment).
        double editorTotal = 0.0, cpuTotal = 0.0;
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            const double cpu0 = cpuSeconds();
            const auto t0 = std::chrono::steady_clock::now();
            std::unique_ptr<juce::AudioProcessorEditor> editor(kv6::createKolvarenEditor(*processor));
            benchmark::DoNotOptimize(editor.get());
            editor.reset();
            editorTotal += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            cpuTotal += cpuSeconds() - cpu0;
            int excess = threadCount() - threadsBefore;
            closesUnreaped += excess > 0 ? 1 : 0;
            for (int wait = 0; excess > 0 && wait < 100; ++wait) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                excess = threadCount() - threadsBefore;
            }
            threadsLeft = std::max(threadsLeft, excess);
            if (rssAfterFirst == 0)
                rssAfterFirst = peakRssKb();
        }
        editorSeconds = editorTotal / kCycles;
        const double cpu1 = cpuSeconds();
        shellSeconds = kv6::bench::secondsOf(
            [&] {
                auto shell = std::make_unique<kv6::ui::shell::ShellEditor>(parameters, viewState,
                                                                          kv6::ui::shell::standInPages());
                benchmark::DoNotOptimize(shell.get());
            },
            kCycles);
        editorCpu = cpuTotal / kCycles;
        shellCpu = (cpuSeconds() - cpu1) / kCycles;
    }
    state.counters["ratio"] = shellSeconds > 0.0 ? editorSeconds / shellSeconds : 0.0;
    state.counters["cpu_ratio"] = shellCpu > 0.0 ? editorCpu / shellCpu : 0.0;
    state.counters["editor_cpu_ms"] = editorCpu * 1e3;
    state.counters["editor_ms"] = editorSeconds * 1e3;
    state.counters["shell_ms"] = shellSeconds * 1e3;
    state.counters["peak_rss_kb"] = static_cast<double>(peakRssKb());
    state.counters["rss_growth_kb"] = static_cast<double>(peakRssKb() - rssAfterFirst);
    state.counters["threads_left"] = threadsLeft;
    state.counters["closes_unreaped"] = closesUnreaped;
    processor->releaseResources();
}
BENCHMARK(BM_EditorOpenClose)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
