// The whole-file rate converters against the windowed-sinc resampler run directly
// on the same 10 s stereo buffer, in the same run:
// - StereoRateConverter driven as its callers drive it (65,536-frame output blocks
//   per channel) against two SincResamplers with the same taps, each given the
//   whole channel at once. "overhead" is the converter's time over the direct
//   resampler's (target: at most 1.1).
// - LagrangeResampler through resampleBuffer against the same direct sinc pass;
//   "ratio" is the Lagrange time over the sinc time.
// Counters in millions of stereo output frames per second.
#include <benchmark/benchmark.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis/dsp/LagrangeResampler.h"
#include "audio/sources/SincResampler.h"
#include "audio/sources/StereoRateConverter.h"

namespace {

constexpr double kSeconds = 10.0;
constexpr std::int32_t kBlock = 65536;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

juce::AudioBuffer<float> noiseBuffer(int frames)
{
    juce::AudioBuffer<float> b(2, frames);
    std::uint32_t x = 0x12345678u;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i) {
            x = 1664525u * x + 1013904223u;
            b.setSample(c, i, static_cast<float>((x >> 8) * (1.0 / 8388608.0) - 1.0));
        }
    return b;
}

struct Rates {
    std::int32_t from;
    std::int32_t to;
};
Rates ratesOf(const benchmark::State& state)
{
    return {static_cast<std::int32_t>(state.range(0)), static_cast<std::int32_t>(state.range(1))};
}

std::int64_t outputLength(std::int64_t frames, const Rates& r)
{
    return std::max<std::int64_t>(1, std::llround(static_cast<double>(frames) * r.to / r.from));
}

// Both channels through a SincResampler each: the whole input, then the rest of
// the output with zeros past the end, to the same length the converters make.
void directSinc(std::vector<kv6::core::SincResampler>& rs, std::vector<float>& out, std::vector<float>& tail,
                const juce::AudioBuffer<float>& in, const Rates& r, std::int32_t taps, std::int64_t length)
{
    for (int c = 0; c < 2; ++c) {
        rs[c].reset(r.from, r.to, taps);
        rs[c].process(out, in.getReadPointer(c), static_cast<std::size_t>(in.getNumSamples()));
        if (rs[c].produced < length)
            rs[c].render(tail, length);
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(tail.data());
        tail.clear();
    }
}

void BM_StereoConverterAgainstSinc(benchmark::State& state)
{
    const Rates r = ratesOf(state);
    const auto in = noiseBuffer(static_cast<int>(kSeconds * r.from));
    const std::int64_t frames = in.getNumSamples();
    const std::int64_t length = outputLength(frames, r);
    kv6::core::StereoRateConverter converter;
    converter.reset(r.from, r.to);
    const std::int32_t taps = converter.taps();
    std::vector<kv6::core::SincResampler> rs(2);
    std::vector<float> out, tail, block(static_cast<std::size_t>(kBlock));

    double ours = 0.0, direct = 0.0;
    for (auto _ : state) {
        auto start = Clock::now();
        converter.reset(r.from, r.to);
        std::int64_t consumed[2] = {0, 0};
        for (std::int64_t done = 0; done < length; done += kBlock) {
            const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(kBlock, length - done));
            for (int c = 0; c < 2; ++c) {
                consumed[c] += converter.process(c, in.getReadPointer(c) + std::min(consumed[c], frames), block.data(), n,
                                                 frames - consumed[c]);
                benchmark::DoNotOptimize(block.data());
            }
        }
        ours += secondsSince(start);

        start = Clock::now();
        directSinc(rs, out, tail, in, r, taps, length);
        direct += secondsSince(start);
    }
    const double outputs = static_cast<double>(length) * static_cast<double>(state.iterations());
    state.counters["converter_Mframes_s"] = outputs / ours / 1e6;
    state.counters["sinc_Mframes_s"] = outputs / direct / 1e6;
    state.counters["overhead"] = ours / direct;
    state.counters["taps"] = taps;
}
BENCHMARK(BM_StereoConverterAgainstSinc)
    ->Args({44100, 48000})
    ->Args({48000, 44100})
    ->Args({192000, 44100})
    ->Unit(benchmark::kMillisecond);

void BM_LagrangeAgainstSinc(benchmark::State& state)
{
    const Rates r = ratesOf(state);
    const auto in = noiseBuffer(static_cast<int>(kSeconds * r.from));
    const std::int64_t length = outputLength(in.getNumSamples(), r);
    kv6::core::StereoRateConverter probe;
    probe.reset(r.from, r.to);
    std::vector<kv6::core::SincResampler> rs(2);
    std::vector<float> out, tail;
    juce::AudioBuffer<float> converted;

    double lagrange = 0.0, direct = 0.0;
    for (auto _ : state) {
        auto start = Clock::now();
        kv6::core::resampleBuffer(in, converted, nullptr, r.from, r.to);
        benchmark::DoNotOptimize(converted.getReadPointer(1));
        lagrange += secondsSince(start);

        start = Clock::now();
        directSinc(rs, out, tail, in, r, probe.taps(), length);
        direct += secondsSince(start);
    }
    const double outputs = static_cast<double>(length) * static_cast<double>(state.iterations());
    state.counters["lagrange_Mframes_s"] = outputs / lagrange / 1e6;
    state.counters["sinc_Mframes_s"] = outputs / direct / 1e6;
    state.counters["ratio"] = lagrange / direct;
}
BENCHMARK(BM_LagrangeAgainstSinc)
    ->Args({44100, 48000})
    ->Args({48000, 44100})
    ->Args({192000, 44100})
    ->Unit(benchmark::kMillisecond);

}  // namespace
