// The class-slot articulation pick on a 16-articulation kit at 96 kHz (five velocity
// layers, so five samples measured per articulation), against decoding the same kit
// with the kit reader, in one run (the "ratio" counter; target: at most 1.5):
//   BM_PickTomClass   the tom pick (pitch of each picked sample);
//   BM_PickHatClass   the hi-hat pick (decay of each picked sample).
#include "audio/sources/AudioFileCache.h"
#include "format/Metadata.h"
#include "format/Writer.h"
#include "format/instruments/KitAssembly.h"
#include "ui/editor/hooks/ClassSlotPick.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

// Synthesizes a kit of decaying sine tones, writes it to a temporary file and loads it back, so
// the pick works on an instrument that came through the real decoder. The loaded instrument stays
// alive while the pick is timed, and the file stays on disk until the repeated decodes have
// finished. Both benchmarks share this path and differ only in the flag handed to the pick.
constexpr std::uint32_t kRate = 96000;
constexpr int kArticulations = 16;
constexpr int kLayers = 5;

// Returns interleaved 16-bit stereo, low byte first. The frame count is truncated: 0.3 s at 96 kHz
// gives 28,800 frames, or 115,200 bytes.
kv6::fmt::SampleAudio pickTone(double hz, double tau, double seconds)
{
    kv6::fmt::SampleAudio a;
    a.bits = 16;
    a.channels = 2;
    a.rate = kRate;
    a.frames = static_cast<std::uint64_t>(seconds * kRate);
    for (std::uint64_t i = 0; i < a.frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double v = 0.7 * std::exp(-t / tau) * std::sin(2.0 * 3.14159265358979 * hz * t);
        for (int c = 0; c < 2; ++c) {
            // The 0.7 peak keeps the left channel within about 22,937, so the cast to 16 bits
            // cannot overflow. The right channel is scaled lower, so the two channels differ.
            const auto q = static_cast<std::int16_t>(std::lround(v * (c == 0 ? 32767 : 30000)));
            a.pcm.push_back(static_cast<std::uint8_t>(q & 0xFF));
            a.pcm.push_back(static_cast<std::uint8_t>((q >> 8) & 0xFF));
        }
    }
    return a;
}

std::string writePickKit()
{
    const std::string path = (std::filesystem::temp_directory_path() / "articulation-pick-bench.zem").string();
    kv6::fmt::Zem6Model m;
    m.mtad.instrument_name = "Pick Bench";
    m.mtad.drum_type = "tom";
    kv6::fmt::LayerEntry d;
    d.id = 1;
    d.name = "Direct";
    m.mtad.layers.push_back(d);
    for (int a = 1; a <= kArticulations; ++a) {
        kv6::fmt::ArticulationEntry art;
        art.id = static_cast<std::uint64_t>(a);
        // Ids run from 1 to 16, which gives the letters A to P.
        art.name = "Sound " + std::string(1, static_cast<char>('A' + a - 1));
        m.mtad.articulations.push_back(art);
    }
    // One value per velocity layer: the count has to match kLayers, because the rows below use
    // bands 1 to 5.
    m.mtad.dynamics = kv6::fmt::makeDynamics({0.1, 0.3, 0.5, 0.7, 0.9});
    std::vector<kv6::fmt::PayloadBlob> blobs;
    std::vector<kv6::fmt::SampleAudio> audio;
    // Pitch rises from 70 to 250 Hz and the decay constant from 0.02 to 0.32 s across the
    // articulations, so both picks have distinct values to compare. The layers of one articulation
    // hold identical audio.
    audio.reserve(kArticulations * kLayers);
    for (int a = 0; a < kArticulations; ++a)
        for (int g = 0; g < kLayers; ++g)
            audio.push_back(pickTone(70.0 + 12.0 * a, 0.02 + 0.02 * a, 0.3));
    std::vector<const kv6::fmt::SampleAudio*> ptrs;
    for (int a = 0; a < kArticulations; ++a)
        for (int g = 0; g < kLayers; ++g) {
            kv6::fmt::SmplEntry row;
            row.uid = kv6::fmt::allocateUid(m.mtad);
            row.band = static_cast<std::uint64_t>(g + 1);
            row.articulation = static_cast<std::uint64_t>(a + 1);
            row.layer = 1;
            // Same order as the fill above: articulation index 2, layer index 3 reads element 13.
            const auto& sample = audio[static_cast<std::size_t>(a * kLayers + g)];
            (void)kv6::fmt::stageSampleAudio(m.mtad, row, blobs, sample, false, 0);
            m.samples.push_back(row);
            // Points into audio, which must not grow or go away before summarizeKit has run.
            // Pointers and sample rows stay in the same order.
            ptrs.push_back(&sample);
        }
    kv6::fmt::summarizeKit(m, ptrs);
    auto bytes = kv6::fmt::writeZem6ToBytes(m, blobs);
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()),
                                                static_cast<std::streamsize>(bytes->size()));
    return path;
}

// Mean seconds per round; rounds must be above zero.
double secondsOf(const std::function<void()>& work, int rounds)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / rounds;
}

void runPick(benchmark::State& state, bool hat)
{
    const std::string path = writePickKit();
    kv6::core::SourceBuild built = kv6::core::AudioFileCache::acquireSource(static_cast<double>(kRate), path);
    if (built.instrument == nullptr) {
        state.SkipWithError(("the kit did not decode: " + built.error).c_str());
        return;
    }
    // Refers into built, which must outlive every pick below.
    const kv6::Instrument& instrument = *built.instrument;
    int pick = 0;
    for (auto _ : state) {
        pick = kv6::core::pickClassSlotArticulation(instrument, hat, 1, false);
        benchmark::DoNotOptimize(pick);
    }
    // Timed apart from the benchmark loop, so that pick and decode are averaged over the same five
    // rounds.
    const double pickSeconds = secondsOf([&] { pick = kv6::core::pickClassSlotArticulation(instrument, hat, 1, false); }, 5);
    const double decodeSeconds = secondsOf(
        [&] {
            kv6::core::SourceBuild again = kv6::core::AudioFileCache::acquireSource(static_cast<double>(kRate), path);
            benchmark::DoNotOptimize(again.instrument.get());
        },
        5);
    state.counters["ratio"] = decodeSeconds > 0.0 ? pickSeconds / decodeSeconds : 0.0;
    state.counters["pick_ms"] = pickSeconds * 1e3;
    state.counters["decode_ms"] = decodeSeconds * 1e3;
    state.counters["picked"] = pick;
    std::filesystem::remove(path);
}

void BM_PickTomClass(benchmark::State& state) { runPick(state, false); }
void BM_PickHatClass(benchmark::State& state) { runPick(state, true); }

BENCHMARK(BM_PickTomClass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PickHatClass)->Unit(benchmark::kMillisecond);

}  // namespace
