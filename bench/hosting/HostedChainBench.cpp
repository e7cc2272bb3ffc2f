// The hosted part of a block (KVPluginHost's chainForBlock, runBlock and endBlock) around a
// do-nothing in-process plug-in, at 64, 512 and 2048 frames with 2 and 24 routed channels,
// against a plain gain-and-sum loop over the same channels in the same run: the counter
// "over_plain" is the ratio (target at most 1.5); "hosted_ns" and "plain_ns" are per block. A second benchmark counts the allocations
// of 10,000 blocks with 384 notes each (target 0).
#include "hosting/KVPluginHost.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Allocations made on a thread while it counts (glibc's own functions do the work).
thread_local bool counting = false;
std::atomic<std::int64_t> allocations{0};

}  // namespace

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);

void* malloc(std::size_t n)
{
    if (counting)
        allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
void* calloc(std::size_t a, std::size_t b)
{
    if (counting)
        allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(a, b);
}
void* realloc(void* p, std::size_t n)
{
    if (counting)
        allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
}

namespace {

constexpr double kRate = 48000.0;

// A plug-in that does nothing, with its outputs in stereo buses (one mono bus for one channel).
class NullInstance final : public juce::AudioPluginInstance {
public:
    explicit NullInstance(int outputs) : AudioPluginInstance(layout(outputs)) {}
    static BusesProperties layout(int outputs)
    {
        BusesProperties b;
        for (int c = 0; c < outputs; c += 2)
            b = b.withOutput("Out " + juce::String(c / 2 + 1),
                             outputs - c == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo(), true);
        return b;
    }
    void fillInPluginDescription(juce::PluginDescription& d) const override { d.name = "null"; }
    const juce::String getName() const override { return "null"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using AudioPluginInstance::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
    bool isBusesLayoutSupported(const BusesLayout&) const override { return true; }
};

struct Rig {
    juce::ScopedJuceInitialiser_GUI juce;
    kv6::KVPluginHost host;
    Rig(int frames, int channels)
    {
        host.prepareNow(kRate, frames);
        std::unique_ptr<juce::AudioPluginInstance> instance = std::make_unique<NullInstance>(channels);
        host.negotiateBuses(instance, {});
        for (int c = 0; c < channels; ++c)
            host.pmixGainDb[static_cast<std::size_t>(c)].store(-0.5f * static_cast<float>(c));
    }
};

// The plain loop: every channel times its gain into its side of a stereo sum.
void plainGainAndSum(const std::vector<std::vector<float>>& in, const std::vector<float>& gains, std::vector<float>& left,
                     std::vector<float>& right, int n)
{
    std::memset(left.data(), 0, sizeof(float) * static_cast<std::size_t>(n));
    std::memset(right.data(), 0, sizeof(float) * static_cast<std::size_t>(n));
    for (std::size_t c = 0; c < in.size(); ++c) {
        float* side = c % 2 == 0 ? left.data() : right.data();
        const float g = gains[c];
        const float* s = in[c].data();
        for (int i = 0; i < n; ++i)
            side[i] += s[i] * g;
    }
}

void hostedBlock(benchmark::State& state)
{
    const int frames = static_cast<int>(state.range(0));
    const int channels = static_cast<int>(state.range(1));
    Rig rig(frames, channels);
    kv6::KVPluginHost& h = rig.host;
    std::vector<std::vector<float>> in(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(frames), 0.25f));
    std::vector<float> gains(static_cast<std::size_t>(channels), 0.7f), left(static_cast<std::size_t>(frames)),
        right(static_cast<std::size_t>(frames));
    constexpr int kRounds = 64;
    double hostedNs = 0.0, plainNs = 0.0;
    for (auto _ : state) {
        const auto a = std::chrono::steady_clock::now();
        for (int r = 0; r < kRounds; ++r) {
            bool threw = false;
            if (kv6::host::HostedChain* chain = h.chainForBlock(frames))
                h.runBlock(*chain, frames, nullptr, nullptr, threw);
            h.endBlock();
        }
        const auto b = std::chrono::steady_clock::now();
        for (int r = 0; r < kRounds; ++r) {
            plainGainAndSum(in, gains, left, right, frames);
            benchmark::DoNotOptimize(left.data());
            benchmark::DoNotOptimize(right.data());
        }
        const auto c = std::chrono::steady_clock::now();
        hostedNs += std::chrono::duration<double, std::nano>(b - a).count();
        plainNs += std::chrono::duration<double, std::nano>(c - b).count();
        // The iteration's time is its 64 hosted blocks (dividing it would make the run 64 times longer).
        state.SetIterationTime(std::chrono::duration<double>(b - a).count());
    }
    const double blocks = static_cast<double>(state.iterations()) * kRounds;
    state.counters["hosted_ns"] = hostedNs / blocks;
    state.counters["plain_ns"] = plainNs / blocks;
    state.counters["over_plain"] = plainNs > 0.0 ? hostedNs / plainNs : 0.0;
}
BENCHMARK(hostedBlock)
    ->ArgsProduct({{64, 512, 2048}, {2, 24}})
    ->UseManualTime()
    ->Unit(benchmark::kNanosecond);

// 10,000 blocks of 512 frames, each with 384 notes for the plug-in: allocations on the
// block's thread (the MIDI buffer's room is reserved when the chain is built).
void allocationsWithFullNoteLists(benchmark::State& state)
{
    Rig rig(512, 24);
    kv6::KVPluginHost& h = rig.host;
    const auto fill = [](void*, juce::MidiBuffer& midi, int n) noexcept {
        for (int i = 0; i < 384; ++i) {
            const std::uint8_t bytes[3] = {0x99, static_cast<std::uint8_t>(36 + i % 48), 100};
            midi.addEvent(bytes, 3, i % n);
        }
    };
    std::int64_t made = 0;
    for (auto _ : state) {
        allocations.store(0);
        counting = true;
        for (int k = 0; k < 10000; ++k) {
            bool threw = false;
            if (kv6::host::HostedChain* chain = h.chainForBlock(512))
                h.runBlock(*chain, 512, fill, nullptr, threw);
            h.endBlock();
        }
        counting = false;
        made += allocations.load();
    }
    state.counters["allocations"] = static_cast<double>(made) / static_cast<double>(state.iterations());
}
BENCHMARK(allocationsWithFullNoteLists)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
