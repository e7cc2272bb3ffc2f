// The sample editor on generated stereo audio at 48 kHz, each figure as a ratio to a plain
// copy of the same region in the same run:
// - renderEdit with every switch on (target: at most 8x) and with every switch off, for
//   1 s and 60 s;
// - measureRegion (target: at most 2x);
// - both again as the editor calls them, with the region's DC offsets and level it keeps;
// - the overview repaint of a 60 s sample at 1200 px, which reads every frame, against a
//   plain read of the sample (target: at most 4x);
// and the peak resident size after opening, five applies and closing on a 60 s sample.
#include "ui/zemedit/sampleedit/SampleEditor.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

namespace zem = kv6::ui::zemedit;

// The best of five timings of `rounds` calls, in this thread's CPU time: on a shared
// machine the time other programs hold the core would otherwise weigh on the ratio of two
// short pieces of work.
template <typename F>
double secondsOf(F&& work, int rounds)
{
    const auto now = [] {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
    };
    double best = 1e30;
    for (int i = 0; i < 5; ++i) {
        const double t0 = now();
        for (int r = 0; r < rounds; ++r)
            work();
        best = std::min(best, (now() - t0) / rounds);
    }
    return best;
}

std::vector<float> stereo(double seconds)
{
    std::vector<float> v(static_cast<std::size_t>(seconds * 48000.0) * 2);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<float>(0.5 * std::sin(0.001 * static_cast<double>(i)) + 0.01);
    return v;
}

double copySeconds(const std::vector<float>& pcm, int rounds)
{
    return secondsOf(
        [&pcm] {
            std::vector<float> copy(pcm.begin(), pcm.end());
            benchmark::DoNotOptimize(copy.data());
        },
        rounds);
}

void BM_RenderEdit(benchmark::State& state)
{
    const double seconds = static_cast<double>(state.range(0));
    const bool everything = state.range(1) != 0;
    const auto pcm = stereo(seconds);
    const zem::PcmView view{pcm.data(), static_cast<std::int64_t>(pcm.size() / 2), 2, 48000};
    zem::SampleEditState s;
    s.trimEnd = view.frames;
    if (everything) {
        s.fadeInMs = s.fadeOutMs = 2000.0;
        s.gainDb = -3.0;
        s.normalize = s.reverse = s.removeDc = true;
        s.channelMode = zem::ChannelMode::sumToMono;
    }
    const int rounds = seconds > 10 ? 3 : 50;
    for (auto _ : state) {
        auto out = zem::renderEdit(s, view);
        benchmark::DoNotOptimize(out.data());
    }
    const double copy = copySeconds(pcm, rounds);
    const double rendered = secondsOf([&] { benchmark::DoNotOptimize(zem::renderEdit(s, view).data()); }, rounds);
    const double measured = secondsOf([&] { benchmark::DoNotOptimize(zem::measureRegion(s, view).rms); }, rounds);
    // The editor's own calls: the offsets and level it keeps while their inputs stay.
    const auto kept = zem::RegionMeasure::of(s, view);
    const double keptRender = secondsOf([&] { benchmark::DoNotOptimize(zem::renderEdit(s, view, kept).data()); }, rounds);
    const double keptMeasure =
        secondsOf([&] { benchmark::DoNotOptimize(zem::measureRegion(s, view, kept.dc).rms); }, rounds);
    state.counters["copyMs"] = copy * 1e3;
    state.counters["renderRatio"] = copy > 0 ? rendered / copy : 0.0;
    state.counters["measureRatio"] = copy > 0 ? measured / copy : 0.0;
    state.counters["renderKeptRatio"] = copy > 0 ? keptRender / copy : 0.0;
    state.counters["measureKeptRatio"] = copy > 0 ? keptMeasure / copy : 0.0;
}
BENCHMARK(BM_RenderEdit)->Args({1, 0})->Args({1, 1})->Args({60, 0})->Args({60, 1})->Unit(benchmark::kMillisecond);

zem::SampleEditorDeps depsOf(std::vector<float> pcm)
{
    zem::SampleEditorDeps d;
    d.name = "Bench";
    d.channels = 2;
    d.sampleRate = 48000;
    d.pcm = std::move(pcm);
    d.accent = 0xFFD99A3A;
    return d;
}

void BM_OverviewRepaint(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const auto pcm = stereo(60.0);
    zem::SampleEditor editor(depsOf(pcm));
    editor.setSize(1220, 600);
    juce::Image image(juce::Image::ARGB, editor.overview.getWidth(), editor.overview.getHeight(), true);
    const auto paint = [&] {
        juce::Graphics g(image);
        editor.overview.paintEntireComponent(g, false);
    };
    for (auto _ : state)
        paint();
    const double painted = secondsOf(paint, 3);
    const double read = secondsOf(
        [&pcm] {
            float peak = 0.0f;
            for (const float x : pcm)
                peak = std::max(peak, std::abs(x));
            benchmark::DoNotOptimize(peak);
        },
        3);
    state.counters["width"] = editor.overview.getWidth();
    state.counters["readMs"] = read * 1e3;
    state.counters["ratio"] = read > 0 ? painted / read : 0.0;
}
BENCHMARK(BM_OverviewRepaint)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OpenApplyClose(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    for (auto _ : state) {
        int applies = 0;
        auto d = depsOf(stereo(60.0));
        d.apply = [&applies](std::vector<float> pcm, int, int, long long, long long) {
            benchmark::DoNotOptimize(pcm.data());
            return ++applies > 0;
        };
        auto editor = std::make_unique<zem::SampleEditor>(std::move(d));
        editor->ask = [](const juce::MessageBoxOptions&, std::function<void(int)> answer) { answer(1); };
        for (int i = 0; i < 5; ++i) {
            editor->typedGain(juce::String(-1 - i));
            editor->requestClose();
        }
        editor.reset();
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peakRssMb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_OpenApplyClose)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
