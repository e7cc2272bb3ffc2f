// The lane convolution reverb against JUCE's convolution, both without
// latency, on the same stereo IR and continuous noise; the worst 64-sample tick
// of one engine; and the twelve engines of six lanes with staggered against
// equal start phases.
//
//   build/bench/audio/render/kv6_audio_render_bench --benchmark_filter=Reverb
//
// Our figure to compare is BM_Reverb (wet 1, dry 0) with BM_JuceUniform
// (Convolution()) and BM_JuceNonUniform (Convolution(NonUniform{256})) at the
// same IR seconds and block size.
#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

#include "audio/ir/ReverbState.h"
#include "audio/render/ConvolutionReverb.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using kv6::render::ConvolutionReverb;

constexpr double kRate = 48000.0;
constexpr std::size_t kNoiseFrames = 1 << 17;

std::vector<float> noise(std::size_t n, std::uint32_t seed, float scale = 0.5f)
{
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> u(-scale, scale);
    std::vector<float> v(n);
    for (auto& x : v)
        x = u(g);
    return v;
}

// A decaying noise IR of the given length, one per channel.
std::shared_ptr<kv6::reverb::ResampledIr> roomIr(std::size_t n)
{
    auto ir = std::make_shared<kv6::reverb::ResampledIr>();
    ir->left = noise(n, 1, 0.3f);
    ir->right = noise(n, 2, 0.3f);
    for (std::size_t i = 0; i < n; ++i) {
        const auto env = static_cast<float>(std::exp(-6.0 * static_cast<double>(i) / static_cast<double>(n)));
        ir->left[i] *= env;
        ir->right[i] *= env;
    }
    return ir;
}

const std::vector<float>& inputLeft()
{
    static const std::vector<float> v = noise(kNoiseFrames, 3);
    return v;
}
const std::vector<float>& inputRight()
{
    static const std::vector<float> v = noise(kNoiseFrames, 4);
    return v;
}

// A lane reverb with the IR loaded and running at wet 1, dry 0, its ramps done.
std::unique_ptr<ConvolutionReverb> runningReverb(double seconds, std::int32_t phase, double irSeconds)
{
    auto r = std::make_unique<ConvolutionReverb>();
    r->prepare(kRate, seconds, phase);
    const auto ir = roomIr(static_cast<std::size_t>(std::lround(irSeconds * kRate)));
    if (!kv6::reverb::stageLaneIr(*r, ir))
        throw std::runtime_error("the IR could not be prepared");
    r->explicitGains = 1;
    r->explicitWet = 1.0f;
    r->explicitDry = 0.0f;
    r->setAvailable(1);
    std::vector<float> l(4096), rr(4096);
    kv6::render::convolutionReverb(*r, inputLeft().data(), 4096, inputRight().data(), 4096, l.data(), rr.data(),
                                   l.data(), rr.data());
    return r;
}

void BM_Reverb(benchmark::State& state)
{
    const double seconds = static_cast<double>(state.range(0));
    const auto block = static_cast<std::int32_t>(state.range(1));
    auto r = runningReverb(seconds, 0, seconds);
    std::vector<float> l(static_cast<std::size_t>(block)), rr(static_cast<std::size_t>(block));
    std::size_t at = 0;
    for (auto _ : state) {
        std::copy_n(inputLeft().data() + at, block, l.data());
        std::copy_n(inputRight().data() + at, block, rr.data());
        kv6::render::convolutionReverb(*r, l.data(), block, rr.data(), block, l.data(), rr.data(), l.data(), rr.data());
        benchmark::DoNotOptimize(l.data());
        at = (at + static_cast<std::size_t>(block)) % (kNoiseFrames - 4096);
    }
    state.SetItemsProcessed(state.iterations() * block);
}

void juceConvolution(benchmark::State& state, bool nonUniform)
{
    const double seconds = static_cast<double>(state.range(0));
    const auto block = static_cast<std::int32_t>(state.range(1));
    const auto ir = roomIr(static_cast<std::size_t>(std::lround(seconds * kRate)));
    juce::AudioBuffer<float> irBuffer(2, static_cast<int>(ir->left.size()));
    irBuffer.copyFrom(0, 0, ir->left.data(), irBuffer.getNumSamples());
    irBuffer.copyFrom(1, 0, ir->right.data(), irBuffer.getNumSamples());
    auto conv = nonUniform ? std::make_unique<juce::dsp::Convolution>(juce::dsp::Convolution::NonUniform{256})
                           : std::make_unique<juce::dsp::Convolution>();
    conv->loadImpulseResponse(std::move(irBuffer), kRate, juce::dsp::Convolution::Stereo::yes,
                              juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
    conv->prepare({kRate, static_cast<juce::uint32>(block), 2});
    juce::AudioBuffer<float> buffer(2, block);
    juce::dsp::AudioBlock<float> audio(buffer);
    const auto run = [&](std::size_t at) {
        buffer.copyFrom(0, 0, inputLeft().data() + at, block);
        buffer.copyFrom(1, 0, inputRight().data() + at, block);
        conv->process(juce::dsp::ProcessContextReplacing<float>(audio));
    };
    // Wait until the IR is installed and running, then past its crossfade in.
    const int wanted = static_cast<int>(ir->left.size());
    for (int tries = 0; conv->getCurrentIRSize() != wanted && tries < 2000; ++tries) {
        run(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (conv->getCurrentIRSize() != wanted) {
        state.SkipWithError("JUCE did not install the IR");
        return;
    }
    for (int i = 0; i < static_cast<int>(kRate / block); ++i)
        run(0);
    std::size_t at = 0;
    for (auto _ : state) {
        run(at);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
        at = (at + static_cast<std::size_t>(block)) % (kNoiseFrames - 4096);
    }
    state.SetItemsProcessed(state.iterations() * block);
}

void BM_JuceUniform(benchmark::State& state) { juceConvolution(state, false); }
void BM_JuceNonUniform(benchmark::State& state) { juceConvolution(state, true); }

void sizes(benchmark::internal::Benchmark* b)
{
    for (const int seconds : {1, 12})
        for (const int block : {64, 256, 1024})
            b->Args({seconds, block});
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_Reverb)->Apply(sizes);
BENCHMARK(BM_JuceUniform)->Apply(sizes);
BENCHMARK(BM_JuceNonUniform)->Apply(sizes);

// 64-sample ticks of a set of engines over many 4096-sample periods (every
// stage-2 boundary of every engine is in each). A tick at a given place in the
// period does the same work every period, so its least time over the periods is
// its own cost, free of the preemptions of a busy machine; the worst and the
// mean of those are reported.
void tickTimes(benchmark::State& state, std::vector<std::unique_ptr<ConvolutionReverb>>& set)
{
    constexpr int kTicks = 4096 / 64;
    std::vector<float> l(64), r(64);
    std::vector<double> least(kTicks, 1e300);
    std::size_t at = 0;
    for (auto _ : state) {
        for (int t = 0; t < kTicks; ++t) {
            const auto start = std::chrono::steady_clock::now();
            for (auto& reverb : set) {
                std::copy_n(inputLeft().data() + at, 64, l.data());
                std::copy_n(inputRight().data() + at, 64, r.data());
                kv6::render::convolutionReverb(*reverb, l.data(), 64, r.data(), 64, l.data(), r.data(), l.data(), r.data());
            }
            const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
            least[static_cast<std::size_t>(t)] = std::min(least[static_cast<std::size_t>(t)], us);
            at = (at + 64) % (kNoiseFrames - 4096);
        }
    }
    double worst = 0.0, total = 0.0;
    for (const double us : least) {
        worst = std::max(worst, us);
        total += us;
    }
    state.counters["worstTickUs"] = worst;
    state.counters["meanTickUs"] = total / kTicks;
    state.counters["budgetTickUs"] = 64.0 / kRate * 1e6;
}

void BM_WorstTick(benchmark::State& state)
{
    std::vector<std::unique_ptr<ConvolutionReverb>> one;
    one.push_back(runningReverb(12.0, 0, 12.0));
    tickTimes(state, one);
}
BENCHMARK(BM_WorstTick)->Unit(benchmark::kMillisecond)->Iterations(64);

// Six lanes: a 12 s lane reverb at ph(2k) and a 1 s synth morph at ph(2k + 1),
// against all twelve at phase 0.
void BM_TwelveEngines(benchmark::State& state)
{
    const bool staggered = state.range(0) != 0;
    std::vector<std::unique_ptr<ConvolutionReverb>> set;
    for (int i = 0; i < 12; ++i) {
        const std::int32_t phase = staggered ? i * 4096 / 12 / 64 * 64 : 0;
        const double seconds = i % 2 == 0 ? 12.0 : 1.0;
        set.push_back(runningReverb(seconds, phase, seconds));
    }
    state.SetLabel(staggered ? "staggered" : "equal phases");
    tickTimes(state, set);
}
BENCHMARK(BM_TwelveEngines)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(64);

}  // namespace
