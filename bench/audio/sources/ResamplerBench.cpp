// Resampler throughput, 44.1 -> 48 kHz with 64 taps: the polyphase table against
// a direct windowed sinc that computes every weight per output. Compare the
// items_per_second of the two (the ratio is the table's gain).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "audio/sources/SincResampler.h"

namespace {

std::vector<float> noise(std::size_t n)
{
    std::vector<float> v(n);
    std::uint32_t x = 0x12345678u;
    for (auto& s : v) {
        x = 1664525u * x + 1013904223u;
        // x >> 8 keeps 24 bits, which scale to 0 up to just under 2 and then shift to -1 up to
        // just under 1; 8388608 gives 0.
        s = static_cast<float>((x >> 8) * (1.0 / 8388608.0) - 1.0);
    }
    return v;
}

constexpr int kTaps = 64;

void BM_ResampleSamples(benchmark::State& state)
{
    const auto in = noise(static_cast<std::size_t>(state.range(0)));
    std::vector<float> out;
    for (auto _ : state) {
        kv6::core::resampleSamples(out, in.data(), in.size(), 44100, 48000, kTaps);
        benchmark::DoNotOptimize(out.data());
    }
    // Items are output samples, not input samples, as in the other two benchmarks, so the rates
    // compare directly even though the input lengths differ.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(out.size()));
}
BENCHMARK(BM_ResampleSamples)->Arg(44100)->Arg(441000);

void BM_StreamedProcess8192(benchmark::State& state)
{
    const auto in = noise(441000);
    std::vector<float> piece;
    std::int64_t produced = 0;
    for (auto _ : state) {
        // A new resampler per pass starts without history from the last one; its set-up is part of
        // the measured time.
        kv6::core::SincResampler rs;
        rs.reset(44100, 48000, kTaps);
        for (std::size_t pos = 0; pos < in.size(); pos += 8192) {
            // 441000 is not a multiple of 8192: after 53 full pieces the last one holds 6824
            // samples.
            rs.process(piece, in.data() + pos, std::min<std::size_t>(8192, in.size() - pos));
            benchmark::DoNotOptimize(piece.data());
        }
        produced += rs.produced;
    }
    state.SetItemsProcessed(produced);
}
BENCHMARK(BM_StreamedProcess8192);

void BM_NaiveDirectSinc(benchmark::State& state)
{
    const auto in = noise(static_cast<std::size_t>(state.range(0)));
    // 160 / 147 is 48000 / 44100 in lowest terms, so 4410 inputs give 4800 outputs.
    const std::int64_t m = 147, l = 160, h = kTaps / 2;
    const auto outputs = static_cast<std::int64_t>(in.size()) * l / m;
    std::vector<float> out(static_cast<std::size_t>(outputs));
    for (auto _ : state) {
        for (std::int64_t j = 0; j < outputs; ++j) {
            // Integer arithmetic keeps the input position exact however large j grows. For j = 2,
            // 294 / 160 gives i = 1 and f = 134 / 160 = 0.8375.
            const std::int64_t i = j * m / l;
            const double f = static_cast<double>(j * m % l) / l;
            double acc = 0, norm = 0;
            for (int k = 0; k < kTaps; ++k) {
                const double w = kv6::core::sincKernel(k - h + 1 - f, 1.0, kTaps);
                // The weight counts even when its tap lies outside the input. Samples beyond
                // either end thus act as zeros, and the outputs near the edges are not scaled up.
                norm += w;
                const std::int64_t idx = i - h + 1 + k;
                if (idx >= 0 && idx < static_cast<std::int64_t>(in.size()))
                    acc += w * in[static_cast<std::size_t>(idx)];
            }
            out[static_cast<std::size_t>(j)] = static_cast<float>(acc / norm);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * outputs);
}
BENCHMARK(BM_NaiveDirectSinc)->Arg(4410);

}  // namespace
