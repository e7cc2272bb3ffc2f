// The lane convolution reverb against JUCE's convolution, both without
// latency, on the same stereo IR and continuous noise; the worst 64-sample tick
// of one engine; and the twelve engines of six lanes with staggered against
// equal start phases.
//
//   build/bench/audio/render/kv6_audio_render_bench --benchmark_filter='Juce|Tick|Twelve'
//
// BM_ReverbAgainstJuce/<IR seconds>/<block> runs our reverb (wet 1, dry 0),
// JUCE's Convolution() and Convolution(NonUniform{256}) block by block in turn
// in one loop, so all three see the same machine load; fasterJuceOverOurs is the
// faster JUCE form's time over ours (the target is at least 1.5). load1 is the
// one-minute load average when the figure was taken.
#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

#include "audio/ir/ReverbState.h"
#include "audio/chain/ConvolutionReverb.h"
#include "LoadAverage.h"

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
    r->prepareLaneConvolver(kRate, seconds, phase);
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

using kv6::bench::loadAverage;

// JUCE's convolution with the IR installed and past its crossfade in; null
// when it did not install the IR.
std::unique_ptr<juce::dsp::Convolution> installedJuce(bool nonUniform, const kv6::reverb::ResampledIr& ir, std::int32_t block,
                                                      juce::AudioBuffer<float>& buffer)
{
    juce::AudioBuffer<float> irBuffer(2, static_cast<int>(ir.left.size()));
    irBuffer.copyFrom(0, 0, ir.left.data(), irBuffer.getNumSamples());
    irBuffer.copyFrom(1, 0, ir.right.data(), irBuffer.getNumSamples());
    auto conv = nonUniform ? std::make_unique<juce::dsp::Convolution>(juce::dsp::Convolution::NonUniform{256})
                           : std::make_unique<juce::dsp::Convolution>();
    conv->loadImpulseResponse(std::move(irBuffer), kRate, juce::dsp::Convolution::Stereo::yes,
                              juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
    conv->prepare({kRate, static_cast<juce::uint32>(block), 2});
    juce::dsp::AudioBlock<float> audio(buffer);
    const auto run = [&] { conv->process(juce::dsp::ProcessContextReplacing<float>(audio)); };
    const int wanted = static_cast<int>(ir.left.size());
    for (int tries = 0; conv->getCurrentIRSize() != wanted && tries < 2000; ++tries) {
        run();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (conv->getCurrentIRSize() != wanted)
        return nullptr;
    for (int i = 0; i < static_cast<int>(kRate / block); ++i)
        run();
    return conv;
}

void BM_ReverbAgainstJuce(benchmark::State& state)
{
    const double seconds = static_cast<double>(state.range(0));
    const auto block = static_cast<std::int32_t>(state.range(1));
    const auto n = static_cast<std::size_t>(block);
    auto ours = runningReverb(seconds, 0, seconds);
    const auto ir = roomIr(static_cast<std::size_t>(std::lround(seconds * kRate)));
    juce::AudioBuffer<float> uniformBuffer(2, block);
    juce::AudioBuffer<float> nonUniformBuffer(2, block);
    auto uniform = installedJuce(false, *ir, block, uniformBuffer);
    auto nonUniform = installedJuce(true, *ir, block, nonUniformBuffer);
    if (!uniform || !nonUniform) {
        state.SkipWithError("JUCE did not install the IR");
        return;
    }
    juce::dsp::AudioBlock<float> uniformAudio(uniformBuffer);
    juce::dsp::AudioBlock<float> nonUniformAudio(nonUniformBuffer);
    std::vector<float> l(n), r(n);
    double oursNs = 0.0, uniformNs = 0.0, nonUniformNs = 0.0;
    using Clock = std::chrono::steady_clock;
    const auto ns = [](Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double, std::nano>(to - from).count(); };
    std::size_t at = 0;
    for (auto _ : state) {
        const float* inL = inputLeft().data() + at;
        const float* inR = inputRight().data() + at;
        std::copy_n(inL, n, l.data());
        std::copy_n(inR, n, r.data());
        uniformBuffer.copyFrom(0, 0, inL, block);
        uniformBuffer.copyFrom(1, 0, inR, block);
        nonUniformBuffer.copyFrom(0, 0, inL, block);
        nonUniformBuffer.copyFrom(1, 0, inR, block);

        const auto t0 = Clock::now();
        kv6::render::convolutionReverb(*ours, l.data(), block, r.data(), block, l.data(), r.data(), l.data(), r.data());
        const auto t1 = Clock::now();
        uniform->process(juce::dsp::ProcessContextReplacing<float>(uniformAudio));
        const auto t2 = Clock::now();
        nonUniform->process(juce::dsp::ProcessContextReplacing<float>(nonUniformAudio));
        const auto t3 = Clock::now();
        oursNs += ns(t0, t1);
        uniformNs += ns(t1, t2);
        nonUniformNs += ns(t2, t3);
        benchmark::DoNotOptimize(l.data());
        benchmark::DoNotOptimize(uniformBuffer.getReadPointer(0));
        benchmark::DoNotOptimize(nonUniformBuffer.getReadPointer(0));
        at = (at + n) % (kNoiseFrames - 4096);
    }
    const auto blocks = static_cast<double>(state.iterations());
    state.counters["oursUs"] = oursNs / blocks * 1e-3;
    state.counters["juceUniformUs"] = uniformNs / blocks * 1e-3;
    state.counters["juceNonUniformUs"] = nonUniformNs / blocks * 1e-3;
    state.counters["fasterJuceOverOurs"] = std::min(uniformNs, nonUniformNs) / oursNs;
    state.counters["load1"] = loadAverage();
    state.SetItemsProcessed(state.iterations() * block);
}

// Every size runs over at least 16 periods of the largest stage (4096 samples),
// so our reverb's block work is averaged over whole periods.
void againstJuce(benchmark::internal::Benchmark* b, int seconds, int block)
{
    b->Args({seconds, block})->Iterations(std::max(64, 16 * 4096 / block))->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_ReverbAgainstJuce)->Apply([](benchmark::internal::Benchmark* b) { againstJuce(b, 1, 64); });
BENCHMARK(BM_ReverbAgainstJuce)->Apply([](benchmark::internal::Benchmark* b) { againstJuce(b, 1, 256); });
BENCHMARK(BM_ReverbAgainstJuce)->Apply([](benchmark::internal::Benchmark* b) { againstJuce(b, 1, 1024); });
BENCHMARK(BM_ReverbAgainstJuce)->Apply([](benchmark::internal::Benchmark* b) { againstJuce(b, 12, 64); });
BENCHMARK(BM_ReverbAgainstJuce)->Apply([](benchmark::internal::Benchmark* b) { againstJuce(b, 12, 256); });
BENCHMARK(BM_ReverbAgainstJuce)->Apply([](benchmark::internal::Benchmark* b) { againstJuce(b, 12, 1024); });

// 64-sample ticks of sets of engines over many 4096-sample periods (every
// stage-2 boundary of every engine is in each). A tick at a given place in the
// period does the same work every period, so its least time over the periods is
// its own cost, free of the preemptions of a busy machine. The sets take turns
// tick by tick, so they see the same machine load.
struct TickTimes {
    double worstUs = 0.0;
    double meanUs = 0.0;
};

std::vector<TickTimes> tickTimes(benchmark::State& state, std::vector<std::vector<std::unique_ptr<ConvolutionReverb>>>& sets)
{
    constexpr int kTicks = 4096 / 64;
    std::vector<float> l(64), r(64);
    std::vector<std::vector<double>> least(sets.size(), std::vector<double>(kTicks, 1e300));
    std::size_t at = 0;
    for (auto _ : state) {
        for (int t = 0; t < kTicks; ++t) {
            for (std::size_t k = 0; k < sets.size(); ++k) {
                const auto start = std::chrono::steady_clock::now();
                for (auto& reverb : sets[k]) {
                    std::copy_n(inputLeft().data() + at, 64, l.data());
                    std::copy_n(inputRight().data() + at, 64, r.data());
                    kv6::render::convolutionReverb(*reverb, l.data(), 64, r.data(), 64, l.data(), r.data(), l.data(), r.data());
                }
                const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
                least[k][static_cast<std::size_t>(t)] = std::min(least[k][static_cast<std::size_t>(t)], us);
            }
            at = (at + 64) % (kNoiseFrames - 4096);
        }
    }
    std::vector<TickTimes> times(sets.size());
    for (std::size_t k = 0; k < sets.size(); ++k) {
        double total = 0.0;
        for (const double us : least[k]) {
            times[k].worstUs = std::max(times[k].worstUs, us);
            total += us;
        }
        times[k].meanUs = total / kTicks;
    }
    return times;
}

constexpr double kTickBudgetUs = 64.0 / kRate * 1e6;

// One 12 s lane reverb: its worst tick and its mean tick, in microseconds and as
// shares of the tick's real time (1.333 ms at 48 kHz).
void BM_WorstTick(benchmark::State& state)
{
    std::vector<std::vector<std::unique_ptr<ConvolutionReverb>>> sets(1);
    sets[0].push_back(runningReverb(12.0, 0, 12.0));
    const auto times = tickTimes(state, sets);
    state.counters["worstTickUs"] = times[0].worstUs;
    state.counters["meanTickUs"] = times[0].meanUs;
    state.counters["worstOverBudget"] = times[0].worstUs / kTickBudgetUs;
    state.counters["worstOverMean"] = times[0].worstUs / times[0].meanUs;
    state.counters["load1"] = loadAverage();
}
BENCHMARK(BM_WorstTick)->Unit(benchmark::kMillisecond)->Iterations(64);

// Six lanes: a 12 s lane reverb at ph(2k) and a 1 s synth morph at ph(2k + 1),
// against the same twelve all at phase 0. equalOverStaggered is the worst tick
// with equal phases over the worst tick with staggered ones.
void BM_TwelveEngines(benchmark::State& state)
{
    std::vector<std::vector<std::unique_ptr<ConvolutionReverb>>> sets(2);
    for (std::size_t k = 0; k < 2; ++k) {
        const bool staggered = k == 0;
        for (int i = 0; i < 12; ++i) {
            const std::int32_t phase = staggered ? i * 4096 / 12 / 64 * 64 : 0;
            const double seconds = i % 2 == 0 ? 12.0 : 1.0;
            sets[k].push_back(runningReverb(seconds, phase, seconds));
        }
    }
    const auto times = tickTimes(state, sets);
    state.counters["staggeredWorstUs"] = times[0].worstUs;
    state.counters["equalWorstUs"] = times[1].worstUs;
    state.counters["meanTickUs"] = times[0].meanUs;
    state.counters["equalOverStaggered"] = times[1].worstUs / times[0].worstUs;
    state.counters["staggeredWorstOverBudget"] = times[0].worstUs / kTickBudgetUs;
    state.counters["load1"] = loadAverage();
}
BENCHMARK(BM_TwelveEngines)->Unit(benchmark::kMillisecond)->Iterations(64);

}  // namespace
