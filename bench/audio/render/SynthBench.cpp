// The drum synth's cost per voice and sample at 48 kHz, every feature on.
// 48 voices (8 in each of 6 lanes) must stay within a tenth of one core:
// 48 x 48000 voice-samples per second at no more than about 43 ns each.
// coreShare48 is the share of one core that 48 such voices take (target 0.10).
// On a loaded machine the wall-clock figures include time the thread waited
// for a core; the cpu* figures count only the time it ran.
#include <benchmark/benchmark.h>

#include "audio/synth/SynthVoice.h"
#include "LoadAverage.h"

#include <chrono>
#include <ctime>
#include <memory>
#include <vector>

namespace {

// Nanoseconds this thread has run.
double threadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

void BM_SynthVoices(benchmark::State& state)
{
    const auto voices = static_cast<int>(state.range(0));
    auto v = std::make_unique<kv6::synth::SynthVoice>();
    kv6::synth::SynthSettings s;
    s.wave = 4;
    s.osc2 = 40.0f;
    s.osc2Ratio = 2;
    s.noise = 40.0f;
    s.noiseWidth = 60.0f;
    s.noiseDecayMs = 120.0f;
    s.driveDb = 6.0f;
    s.pitchEnvSemitones = 7.0f;
    s.click = 50.0f;
    s.clickTone = 30.0f;
    s.duckMs = 1.0f;
    s.humanize = 0.5f;
    s.velToCutoff = 1.0f;
    s.velToPitch = 0.5f;
    s.velToDecay = 0.5f;
    s.decay = 500.0f;
    s.resonance = 40.0f;
    v->settings = s;
    v->setRateAndSeed(32, 48000.0);
    constexpr int kBlock = 512;
    std::vector<float> l(kBlock, 0.0f), r(kBlock, 0.0f);
    int block = 0;
    double ns = 0.0;
    double cpuNs = 0.0;
    for (auto _ : state) {
        // Fresh notes every 16 blocks (170 ms), in slots freed first: exactly
        // `voices` voices sound all the time.
        if (block++ % 16 == 0) {
            for (auto& slot : v->slots)
                slot.active = 0;
            for (int i = 0; i < voices; ++i)
                v->queueEvent(i, 0.6f + 0.04f * static_cast<float>(i));
        }
        const double cpuStart = threadCpuNs();
        const auto start = std::chrono::steady_clock::now();
        kv6::render::synthVoice(*v, l.data(), kBlock, r.data(), kBlock);
        ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        cpuNs += threadCpuNs() - cpuStart;
        benchmark::DoNotOptimize(l.data());
    }
    int sounding = 0;
    for (const auto& slot : v->slots)
        sounding += slot.active;
    const double perVoiceSample = ns / (static_cast<double>(state.iterations()) * kBlock * voices);
    state.counters["sounding"] = sounding;
    state.counters["nsPerVoiceSample"] = perVoiceSample;
    // The share of one core that 48 such voices take at 48 kHz.
    state.counters["coreShare48"] = perVoiceSample * 1e-9 * 48.0 * 48000.0;
    const double cpuPerVoiceSample = cpuNs / (static_cast<double>(state.iterations()) * kBlock * voices);
    state.counters["cpuNsPerVoiceSample"] = cpuPerVoiceSample;
    state.counters["cpuCoreShare48"] = cpuPerVoiceSample * 1e-9 * 48.0 * 48000.0;
    state.counters["load1"] = kv6::bench::loadAverage();
}
// Three voices run four to a vector, six eight to one.
BENCHMARK(BM_SynthVoices)->Arg(1)->Arg(3)->Arg(6)->Arg(8);

// A lane's synth as the full block runs it: the default settings (drive, noise,
// a 180 ms decay whose voices sound until the envelope falls below 1e-6, about
// 0.8 s), 64-frame blocks at 48 kHz and a hit every <argument> samples at
// changing velocities: every 125 ms six to eight voices sound at once (the
// eight-lane render), every 333 ms two to three (the four-lane one).
// blockShare6 is the share of a block's real time that six such lanes take.
void BM_SynthDefaultLane(benchmark::State& state)
{
    auto v = std::make_unique<kv6::synth::SynthVoice>();
    v->setRateAndSeed(32, 48000.0);
    constexpr int kBlock = 64;
    const auto kHitEvery = static_cast<int>(state.range(0));
    std::vector<float> l(kBlock, 0.0f), r(kBlock, 0.0f);
    std::int64_t at = 0;
    int hits = 0;
    const auto blockOf = [&] {
        if (at / kHitEvery != (at + kBlock - 1) / kHitEvery || at % kHitEvery == 0) {
            const std::int64_t next = (at + kHitEvery - 1) / kHitEvery * kHitEvery;
            v->queueEvent(static_cast<std::int32_t>(next - at), 0.4f + 0.15f * static_cast<float>(hits++ % 5));
        }
        kv6::render::synthVoice(*v, l.data(), kBlock, r.data(), kBlock);
        at += kBlock;
    };
    for (int i = 0; i < 2 * 48000 / kBlock; ++i)  // two seconds settle the voice count
        blockOf();
    double cpuNs = 0.0;
    int sounding = 0;
    for (auto _ : state) {
        const double cpuStart = threadCpuNs();
        blockOf();
        cpuNs += threadCpuNs() - cpuStart;
        benchmark::DoNotOptimize(l.data());
    }
    for (const auto& slot : v->slots)
        sounding += slot.active;
    const double perBlock = cpuNs / static_cast<double>(state.iterations());
    state.counters["sounding"] = sounding;
    state.counters["cpuNsPerBlock"] = perBlock;
    state.counters["blockShare6"] = 6.0 * perBlock / (1e9 * kBlock / 48000.0);
    state.counters["load1"] = kv6::bench::loadAverage();
}
BENCHMARK(BM_SynthDefaultLane)->Arg(6000)->Arg(16000);

}  // namespace
