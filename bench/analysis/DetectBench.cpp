// The detector front end with the hit gate over a 60 s synthesised drum track
// at 48 kHz (target: at least 200 x real time on one core), side by side with
// aubio's onset detector ("hfc", window 1024, hop 256) on the same samples, and
// how many of the known hits each finds within 32 samples. Also the lane chain
// with every section on, and the decimator alone at 384 kHz.
#include "analysis/detect/Decimator.h"
#include "analysis/detect/DetectorFrontEnd.h"
#include "analysis/dsp/LaneFilterChain.h"
#include "detect/DrumTrack.h"

#include <benchmark/benchmark.h>

#ifdef KV6_HAVE_AUBIO
#include <aubio/aubio.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr double kSeconds = 60.0;

// Built on the first call and shared by the benchmarks; each fetches it before its timed loop, so
// the synthesis is not measured.
const kv6::test::DrumTrack& track()
{
    static const kv6::test::DrumTrack t = [] {
        const double beat = 0.5;
        // Whole bars of four half-second beats within the first 59 s: 59 / 2 = 29.5, cut to 29.
        const int bars = static_cast<int>((kSeconds - 1.0) / (4 * beat));
        return kv6::test::makeDrumTrack(kRate, kSeconds, kv6::test::groove(0.25, bars));
    }();
    return t;
}

// Known hits with a found onset within `tolerance` samples, each counted once.
int matched(const std::vector<std::int64_t>& truth, std::vector<std::int64_t> found, std::int64_t tolerance)
{
    // The single forward walk below needs both lists in ascending order; found is a copy and is
    // sorted here, truth must arrive sorted.
    std::sort(found.begin(), found.end());
    int hits = 0;
    std::size_t j = 0;
    for (std::int64_t t : truth) {
        // An onset too early for this hit is too early for the later ones as well, so j never has
        // to go back.
        while (j < found.size() && found[j] < t - tolerance)
            ++j;
        // A matched onset is used up. With hits at 100 and 120, one onset at 110 and a tolerance
        // of 32, the first hit takes the onset and the second finds none, so the result is 1.
        if (j < found.size() && std::llabs(found[j] - t) <= tolerance) {
            ++hits;
            ++j;
        }
    }
    return hits;
}

// Shared by both detectors so that their counters compare directly. found holds the last pass
// only, as each pass clears it first.
void report(benchmark::State& state, const std::vector<std::int64_t>& found)
{
    const auto& t = track();
    // Seconds of audio handled, divided by the measured time: 10 passes over 60 s in 2 s of
    // computing give 300.
    state.counters["xRealTime"] =
        benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["knownHits"] = static_cast<double>(t.onsets.size());
    state.counters["reported"] = static_cast<double>(found.size());
    // The same onsets are matched twice, at 32 samples and at 256, one aubio hop; the gap between
    // the counters shows hits that were found but placed loosely.
    state.counters["within32"] = matched(t.onsets, found, 32);
    state.counters["withinHop"] = matched(t.onsets, found, 256);
}

void BM_FrontEndWithHitGate(benchmark::State& state)
{
    const auto& t = track();
    kv6::detect::DetectorConfig config;
    config.rate = static_cast<float>(kRate);
    config.adaptive = 1;
    config.trackPeakOdf = 1;
    config.quietBeforeCheck = 1;
    kv6::detect::DetectorFrontEnd fe;
    // Prepared once outside the timed loop for the block size of 512 used below; the passes only
    // reset and seek.
    fe.prepare(config, 512);
    std::vector<std::int64_t> found;
    for (auto _ : state) {
        found.clear();
        fe.reset();
        fe.seek(0, -1);
        // Whole blocks only: a tail shorter than 512 samples is not fed.
        for (std::size_t at = 0; at + 512 <= t.samples.size(); at += 512) {
            const kv6::detect::DetectorOutput o = fe.process(t.samples.data() + at, t.samples.data() + at, 512);
            // Only accepted candidates count. The subtraction takes position as that of the
            // snapshot's last sample and steps back to the onset: an onsetIndex of kSnapshotLength
            // - 1 gives position itself, an index ten lower gives position - 10.
            for (std::uint64_t i = 0; i < o.candidateCount; ++i)
                if (o.candidates[i].accepted == 1)
                    found.push_back(o.candidates[i].position - (kv6::detect::kSnapshotLength - 1 - o.candidates[i].onsetIndex));
        }
        benchmark::DoNotOptimize(found.data());
    }
    report(state, found);
}
BENCHMARK(BM_FrontEndWithHitGate)->Unit(benchmark::kMillisecond);

#ifdef KV6_HAVE_AUBIO
void BM_AubioHfc(benchmark::State& state)
{
    const auto& t = track();
    std::vector<std::int64_t> found;
    for (auto _ : state) {
        found.clear();
        // Made and freed within the timed loop, so each pass starts with a fresh detector and its
        // setup is part of the measured time.
        aubio_onset_t* onset = new_aubio_onset("hfc", 1024, 256, static_cast<uint_t>(kRate));
        fvec_t* in = new_fvec(256);
        fvec_t* out = new_fvec(2);
        for (std::size_t at = 0; at + 256 <= t.samples.size(); at += 256) {
            std::copy(t.samples.begin() + static_cast<std::ptrdiff_t>(at),
                      t.samples.begin() + static_cast<std::ptrdiff_t>(at + 256), in->data);
            aubio_onset_do(onset, in, out);
            // A non-zero first output value marks an onset in this hop; its place in samples is
            // asked for separately, because the output itself does not give it as a whole sample
            // position.
            if (out->data[0] != 0)
                found.push_back(static_cast<std::int64_t>(aubio_onset_get_last(onset)));
        }
        del_fvec(out);
        del_fvec(in);
        del_aubio_onset(onset);
        benchmark::DoNotOptimize(found.data());
    }
    report(state, found);
}
BENCHMARK(BM_AubioHfc)->Unit(benchmark::kMillisecond);
#endif

void BM_LaneChainEverySectionOn(benchmark::State& state)
{
    const auto& t = track();
    kv6::dsp::LaneFilterSettings s;
    s.gate.on = 1;
    s.preEq.on = 1;
    s.postEq.on = 1;
    for (auto& b : s.preEq.bands)
        b = {1, 0, 1000.0f, 3.0f, 1.0f};
    s.preShaper.on = 1;
    s.preShaper.attack = 50.0f;
    s.preShaper.sustain = -30.0f;
    kv6::dsp::LaneFilterChain chain;
    chain.configure(s);
    chain.prepare(kRate);
    // One second of the track at 48 kHz, with the same samples in both channels.
    std::vector<float> left(t.samples.begin(), t.samples.begin() + 48000), right = left;
    // Sized for the largest block passed below.
    std::vector<float> envelope(512), gain(512);
    for (auto _ : state) {
        for (std::size_t at = 0; at < left.size(); at += 512) {
            // The last block is shorter: 48,000 samples make 93 blocks of 512 and one of 384.
            const std::size_t n = std::min<std::size_t>(512, left.size() - at);
            chain.process(left.data() + at, n, right.data() + at, n, envelope.data(), n, gain.data(), n, 0, nullptr,
                          0, nullptr, 0);
        }
        benchmark::DoNotOptimize(left.data());
    }
    // Seconds per sample, printed with its prefix (n).
    state.counters["perSample"] = benchmark::Counter(static_cast<double>(left.size()) * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LaneChainEverySectionOn);

void BM_Decimator384kBy8(benchmark::State& state)
{
    kv6::detect::Decimator d;
    d.prepare(8, 512, 384000.0f);
    // One second at 384 kHz, which is exactly 750 blocks of 512, so the loop below leaves no tail.
    std::vector<float> x(384000);
    kv6::test::Noise noise(5);
    for (float& v : x)
        v = 0.5f * noise.next();
    for (auto _ : state) {
        for (std::size_t at = 0; at + 512 <= x.size(); at += 512) {
            const auto out = d.push(x.data() + at, 512, x.data() + at, 512);
            benchmark::DoNotOptimize(out.a);
        }
    }
    state.counters["taps"] = d.taps();
    // Each pass covers one second of signal, so the number of passes is already the seconds of
    // audio handled.
    state.counters["xRealTime"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // The inverted rate gives time per input sample, counted at 384 kHz and not at the decimated
    // rate.
    state.counters["perSample"] = benchmark::Counter(static_cast<double>(x.size()) * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Decimator384kBy8);

}  // namespace
