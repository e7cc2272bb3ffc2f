// The kit editor on a generated kit of 10,000 samples (four groups, two layers, two
// articulations), each figure as a ratio to kv6::fmt::Zem6File::open of the same kit in
// the same run:
// - fillFromSource (target: at most 0.5x the open);
// - refreshFromModel after a mute (target: at most 0.05x);
// - refreshFromModel after a rename (target: at most 0.05x).
// Reported without a target: placeSample in order against a middle insertion, per 1,000
// samples; syncChips of 256 chips in ms; the message-thread stall of addAudioFile on a
// 60 s stereo file in ms (decode through JUCE's WAV reader; the add operations behind
// it are not built yet, so only the decode, conversion and mixdown are in the figure).
#include "ui/zemedit/ZemEditOverlay.h"
#include "ui/zemedit/ZemKits.h"
#include "../edit/BenchTiming.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

namespace {

namespace zem = kv6::ui::zemedit;
namespace logic = kv6::ui::zemedit::logic;
namespace kit = kv6::test::zem;

constexpr int kSamples = 10000;

using kv6::bench::secondsOf;

// The static is built on the first call and kept for the whole process, so the benchmarks share
// one file and the first caller alone pays for writing it. Code that times something must have
// called this before its clock starts.
const std::string& kitPath()
{
    static const std::string path = [] {
        kit::KitSpec spec;
        spec.layers = {kit::layer(1, std::string("Direct"), 0), kit::layer(2, std::string("Room"), 1)};
        spec.articulations = {kit::articulation(1, std::string("Center")), kit::articulation(2, std::string("Rim"))};
        spec.dynamics = kit::fourGroups();
        // The seed is fixed and the mt19937 sequence is set by the standard, so the kit comes out
        // the same in each run. Adding or moving one of the three draws changes the group, layer
        // and articulation of the samples after it.
        std::mt19937 random(10000);
        for (int i = 0; i < kSamples; ++i) {
            kit::KitSample s;
            s.band = static_cast<std::uint64_t>(random() % 4 + 1);
            s.layer = static_cast<std::uint64_t>(random() % 2 + 1);
            s.articulation = static_cast<std::uint64_t>(random() % 2 + 1);
            s.frames = 16;
            if (i % 3 == 0)
                s.name = "snare " + std::to_string(i);
            spec.samples.push_back(s);
        }
        return kit::writeZemKitToTempFile(spec);
    }();
    return path;
}

// The benchmarks here load the kit or open the overlay before they call this, so writing the kit
// stays out of the figure. The opened file is destroyed inside the lambda, which puts closing it
// into the time.
double openSeconds()
{
    return secondsOf(
        [] {
            auto f = kv6::fmt::Zem6File::open(kitPath(), logic::zemEditReaderPolicy());
            benchmark::DoNotOptimize(f.ok());
        },
        5);
}

// The overlay with a content area under a 120-px header, as the chrome will lay it out.
class BenchOverlay : public zem::ZemEditOverlay {
public:
    using ZemEditOverlay::ZemEditOverlay;
    // Takes the place of the base class's layout, which is not called. At 1270 x 720 the content
    // area is 600 px high; below 120 px its height stops at 0 instead of going negative.
    void resized() override
    {
        contentArea = {0, 120, getWidth(), std::max(getHeight() - 120, 0)};
        updateHeader();
        updateScrollRange();
    }
};

std::unique_ptr<BenchOverlay> openOverlay()
{
    zem::ZemEditDeps deps;
    deps.kitPath = kitPath();
    auto overlay = std::make_unique<BenchOverlay>(std::move(deps));
    // setSize runs resized() at once, so contentArea is in place before the refresh. In the other
    // order the first refresh would find the default area.
    overlay->setSize(1270, 720);
    overlay->refreshFromModel();
    return overlay;
}

void BM_FillFromSource(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    logic::ZemEditViewModel vm;
    vm.load(kitPath(), logic::zemEditReaderPolicy());
    for (auto _ : state) {
        vm.model.fillFromSource(*vm.dataSource());
        benchmark::DoNotOptimize(vm.model.samples.data());
    }
    // The ratio is timed apart from the benchmark loop, with the same helper and count for both
    // sides, so that fill and open are measured alike.
    const double fill = secondsOf([&] { vm.model.fillFromSource(*vm.dataSource()); }, 5);
    const double open = openSeconds();
    state.counters["samples"] = static_cast<double>(vm.model.samples.size());
    state.counters["openMs"] = open * 1e3;
    state.counters["ratio"] = open > 0 ? fill / open : 0.0;
}
BENCHMARK(BM_FillFromSource)->Unit(benchmark::kMillisecond);

void refreshAfter(benchmark::State& state, const std::function<void(logic::ZemEditModel&, int)>& change)
{
    // Declared first so that it is destroyed last: the overlay needs JUCE alive until it is gone.
    const juce::ScopedJuceInitialiser_GUI gui;
    auto overlay = openOverlay();
    // Shared by the benchmark loop and the 50 timed rounds, so the latter go on to further samples
    // instead of starting over.
    int round = 0;
    const auto once = [&] {
        const int i = round++;
        // The index is captured by value, change by reference. change is the caller's argument and
        // outlives overlay, so a command the view model still holds keeps a valid reference.
        overlay->viewModel.execute(std::make_unique<kit::ChangeCmd>([&change, i](logic::ZemEditModel& m) { change(m, i); }));
        overlay->checkStructure();
    };
    for (auto _ : state)
        once();
    const double refresh = secondsOf(once, 50);
    const double open = openSeconds();
    state.counters["refreshUs"] = refresh * 1e6;
    state.counters["ratio"] = open > 0 ? refresh / open : 0.0;
}

void BM_RefreshAfterMute(benchmark::State& state)
{
    refreshAfter(state, [](logic::ZemEditModel& m, int i) {
        // 7919 has no factor in common with 10,000, so the first 10,000 rounds touch 10,000
        // different samples, far apart from one round to the next: 0, 7919, 5838. The write goes
        // straight to the sample, so its band's revision is raised by hand.
        auto& s = m.samples[static_cast<std::size_t>(i * 7919 % kSamples)];
        s.mute = s.mute != 0 ? 0 : 1;
        ++m.bandRevisions[s.bandId];
    });
}
BENCHMARK(BM_RefreshAfterMute)->Unit(benchmark::kMicrosecond);

void BM_RefreshAfterRename(benchmark::State& state)
{
    refreshAfter(state, [](logic::ZemEditModel& m, int i) {
        auto& s = m.samples[static_cast<std::size_t>(i * 7919 % kSamples)];
        s.name = "renamed " + std::to_string(i);
        ++m.bandRevisions[s.bandId];
    });
}
BENCHMARK(BM_RefreshAfterRename)->Unit(benchmark::kMicrosecond);

// 1,000 samples placed into one cell, in serial order or each into the middle.
void BM_PlaceSample(benchmark::State& state)
{
    const bool middle = state.range(0) != 0;
    constexpr int n = 1000;
    std::uint64_t steps = 0;
    for (auto _ : state) {
        // A fresh model per iteration, as placing fills the band. Its set-up is inside the timed
        // loop and counts towards both variants alike.
        logic::ZemEditModel m;
        logic::Band b;
        b.id = 1;
        m.bands.push_back(b);
        m.bandOrder = {1};
        m.samples.resize(n);
        for (int i = 0; i < n; ++i) {
            // The uids run from 1 and sampleIndex maps each to its slot in samples; both are
            // filled in before the first placement.
            m.samples[static_cast<std::size_t>(i)].uid = static_cast<std::uint64_t>(i + 1);
            m.sampleIndex[static_cast<std::uint64_t>(i + 1)] = static_cast<std::uint32_t>(i);
        }
        // Middle: serials 2, 4, 6, ... first, then the odd ones between them.
        for (int i = 0; i < n; ++i) {
            // For n = 1000, i = 0 to 499 gives 2, 4, ... 1000 and i = 500 to 999 gives 1, 3, ...
            // 999. Both variants use each serial from 1 to 1000 once and differ just in the order
            // of arrival.
            const std::uint64_t serial = middle ? (i < n / 2 ? 2u * static_cast<std::uint64_t>(i) + 2
                                                             : 2u * static_cast<std::uint64_t>(i - n / 2) + 1)
                                                : static_cast<std::uint64_t>(i) + 1;
            m.placeSample(m.samples[static_cast<std::size_t>(i)], 1, serial);
        }
        steps = m.cellSteps;
        benchmark::DoNotOptimize(m.bands.data());
    }
    state.counters["cellSteps"] = static_cast<double>(steps);
    state.SetLabel(middle ? "middle insertion, per 1000" : "in order, per 1000");
}
BENCHMARK(BM_PlaceSample)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_SyncChips256(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    auto overlay = openOverlay();
    auto& m = overlay->viewModel.model;
    zem::BandColumn column;
    column.setSize(340, 8000);
    const std::int32_t height = 14 + 26 * 300;
    for (auto _ : state) {
        // The budget starts afresh for each call, so no sync begins with what an earlier one left
        // of it.
        std::int32_t budget = zem::kChipBudget;
        column.syncChips(m, overlay->viewModel.dataSource(), 0, 0, height, height, budget);
        benchmark::DoNotOptimize(column.visibleSamples.data());
    }
    state.counters["chips"] = static_cast<double>(column.visibleSamples.size());
    state.counters["ms"] = secondsOf(
                               [&] {
                                   std::int32_t budget = zem::kChipBudget;
                                   column.syncChips(m, overlay->viewModel.dataSource(), 0, 0, height, height, budget);
                               },
                               20) *
                           1e3;
}
BENCHMARK(BM_SyncChips256)->Unit(benchmark::kMillisecond);

void BM_AddAudioFileStall(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const juce::File wav = juce::File::createTempFile(".wav");
    {
        constexpr int rate = 48000, frames = 60 * rate;
        juce::AudioBuffer<float> audio(2, frames);
        std::mt19937 random(60);
        for (int i = 0; i < frames; ++i) {
            // A burst of noise every 24,000 samples, half a second at 48 kHz, falling to 1/e after
            // 800 samples.
            const float env = std::exp(-static_cast<float>(i % 24000) / 800.0f);
            const float v = env * (static_cast<float>(random() % 2000) / 1000.0f - 1.0f);
            audio.setSample(0, i, 0.8f * v);
            audio.setSample(1, i, 0.5f * v);
        }
        juce::WavAudioFormat format;
        // The writer takes over the released stream. Its destructor, at the end of this block,
        // completes the WAV header and closes the file, so the block must end before the file is
        // read.
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format.createWriterFor(wav.createOutputStream().release(), rate, 2, 24, {}, 0));
        writer->writeFromAudioSampleBuffer(audio, 0, frames);
    }
    auto overlay = openOverlay();
    overlay->decode = [](const juce::String& path) {
        zem::ZemEditOverlay::DecodeResult r;
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatReader> reader(format.createReaderFor(juce::File(path).createInputStream().release(), true));
        if (reader == nullptr)
            return r;
        const auto frames = static_cast<int>(reader->lengthInSamples);
        juce::AudioBuffer<float> audio(static_cast<int>(reader->numChannels), frames);
        reader->read(&audio, 0, frames, 0, true, true);
        r.bits = 32;
        r.channels = audio.getNumChannels();
        r.rate = static_cast<int>(reader->sampleRate);
        // 60 s at 48 kHz in stereo is 2,880,000 frames x 2 channels x 4 bytes = 23,040,000 bytes
        // of interleaved float samples.
        r.data.resize(static_cast<std::size_t>(frames) * static_cast<std::size_t>(r.channels) * 4);
        auto* out = reinterpret_cast<float*>(r.data.data());
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < r.channels; ++c)
                *out++ = audio.getSample(c, i);
        r.ok = true;
        return r;
    };
    for (auto _ : state)
        benchmark::DoNotOptimize(overlay->addAudioFile(wav.getFullPathName(), true));
    state.counters["stallMs"] = secondsOf([&] { overlay->addAudioFile(wav.getFullPathName(), true); }, 3) * 1e3;
    wav.deleteFile();
}
BENCHMARK(BM_AddAudioFileStall)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
