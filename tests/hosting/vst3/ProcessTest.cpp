// Preparation at the rates and block sizes hosts use, then blocks of random sizes up to the
// maximum with silence, noise and a drum track (with MIDI notes on the drum hits).
#include "HostHarness.h"

#include <random>
#include <tuple>

namespace kv6::hosting {
namespace {

class ProcessTest : public HostFixture, public ::testing::WithParamInterface<std::tuple<double, int>> {};

// Enough audio for every block size to come up, and for the drum track's every hit.
constexpr double kSecondsPerSignal = 2.1;

TEST_P(ProcessTest, RandomBlocksGiveCleanOutputAndTheLatencyOfTheRate)
{
    const auto [rate, maximumBlock] = GetParam();
    Host host;
    auto plugin = host.instantiate(rate, maximumBlock);
    ASSERT_NE(plugin, nullptr);
    plugin->prepareToPlay(rate, maximumBlock);

    // Prepared: 80 ms of look-ahead at this rate, and the host learns it.
    EXPECT_TRUE(hostLearnsLatency(*plugin, preparedLatency(rate))) << plugin->getLatencySamples();
    const auto prepared = PluginLog::lines(event::prepared);
    ASSERT_EQ(prepared.size(), 1u);
    EXPECT_EQ(PluginLog::value(prepared[0], 0), static_cast<std::int64_t>(rate)) << prepared[0];
    EXPECT_EQ(PluginLog::value(prepared[0], 1), maximumBlock) << prepared[0];
    EXPECT_EQ(PluginLog::value(prepared[0], 3), preparedLatency(rate)) << prepared[0];

    juce::AudioBuffer<float> storage(14, maximumBlock);
    juce::MidiBuffer midi;
    std::mt19937 rng(static_cast<std::uint32_t>(rate) + static_cast<std::uint32_t>(maximumBlock));
    std::uniform_int_distribution<int> blockSize(1, maximumBlock);

    for (const Signal kind : {Signal::silence, Signal::noise, Signal::drums}) {
        SCOPED_TRACE(name(kind));
        Source source(kind, rate, 7);
        OutputStats stats;
        const auto total = static_cast<std::int64_t>(kSecondsPerSignal * rate);
        const auto eighth = static_cast<std::int64_t>(rate * 0.25);
        std::int64_t done = 0;
        int blocks = 0;
        bool sawMaximum = false;
        while (done < total) {
            // Every size from 1 up; now and then exactly the maximum.
            const int n = blocks % 17 == 5 ? maximumBlock : blockSize(rng);
            sawMaximum = sawMaximum || n == maximumBlock;
            juce::AudioBuffer<float> block(storage.getArrayOfWritePointers(), 14, n);
            source.render(block, n);
            midi.clear();
            if (kind == Signal::drums) {
                // A note at each hit that falls in this block (kick 36, snare 38, hat 42).
                for (std::int64_t f = done; f < done + n; ++f) {
                    if (f % eighth != 0)
                        continue;
                    const auto step = (f / eighth) % 8;
                    const int note = step == 0 || step == 5 ? 36 : step == 2 || step == 6 ? 38 : 42;
                    midi.addEvent(juce::MidiMessage::noteOn(10, note, static_cast<juce::uint8>(100)), static_cast<int>(f - done));
                }
            }
            plugin->processBlock(block, midi);
            stats.add(block, n);
            done += n;
            ++blocks;
        }
        EXPECT_TRUE(sawMaximum);
        EXPECT_EQ(stats.nonFinite, 0) << stats.describe();
        EXPECT_EQ(stats.subnormal, 0) << stats.describe();  // no denormal storm on any output
        EXPECT_LT(stats.peak, 100.0f) << stats.describe();  // nothing blew up
        if (kind == Signal::silence) {
            EXPECT_LE(stats.peak, 1e-6f) << "silence in, no hits: silence out; " << stats.describe();
        }
    }

    // Give the plug-in's timer (33 ms, on its own message thread) time to write what the
    // blocks queued: no block failed.
    juce::Thread::sleep(150);
    EXPECT_TRUE(PluginLog::lines(event::callbackFailed).empty());
    plugin->releaseResources();
}

INSTANTIATE_TEST_SUITE_P(RatesAndBlocks, ProcessTest,
    ::testing::Combine(::testing::Values(44100.0, 48000.0, 96000.0, 192000.0), ::testing::Values(32, 64, 512, 4096)),
    [](const auto& param) {
        return std::to_string(static_cast<int>(std::get<0>(param.param))) + "Hz_" + std::to_string(std::get<1>(param.param));
    });

}  // namespace
}  // namespace kv6::hosting
