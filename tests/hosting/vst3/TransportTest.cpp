// Bypass on and off, a sample-rate change while the audio thread runs, release and re-prepare.
#include "HostHarness.h"

#include <random>
#include <thread>

namespace kv6::hosting {
namespace {

using TransportTest = HostFixture;

// The bypassed plug-in passes its input on, late by the latency it reports, so the host's delay
// compensation keeps the track in time.
TEST_F(TransportTest, BypassDelaysTheInputByTheLatencyThenProcessingResumes)
{
    constexpr double rate = 48000.0;
    constexpr int block = 480;
    Host host;
    auto plugin = host.instantiate(rate, block);
    ASSERT_NE(plugin, nullptr);
    plugin->prepareToPlay(rate, block);
    const int latency = preparedLatency(rate);
    ASSERT_TRUE(hostLearnsLatency(*plugin, latency));

    // An impulse at frame 100, then silence; bypassed as a host's graph bypasses a plug-in.
    const int frames = latency + 4 * block;
    std::vector<float> left, right;
    juce::AudioBuffer<float> buffer(14, block);
    juce::MidiBuffer midi;
    OutputStats stats;
    for (int done = 0; done < frames; done += block) {
        buffer.clear();
        if (done == 0) {
            buffer.setSample(0, 100, 1.0f);
            buffer.setSample(1, 100, -0.5f);
        }
        plugin->processBlockBypassed(buffer, midi);
        stats.add(buffer, block);
        left.insert(left.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + block);
        right.insert(right.end(), buffer.getReadPointer(1), buffer.getReadPointer(1) + block);
    }
    EXPECT_TRUE(stats.clean()) << stats.describe();
    ASSERT_GT(left.size(), static_cast<std::size_t>(100 + latency));
    EXPECT_EQ(left[static_cast<std::size_t>(100 + latency)], 1.0f);
    EXPECT_EQ(right[static_cast<std::size_t>(100 + latency)], -0.5f);
    int elsewhere = 0;
    for (std::size_t i = 0; i < left.size(); ++i)
        if (i != static_cast<std::size_t>(100 + latency))
            elsewhere += (left[i] != 0.0f || right[i] != 0.0f) ? 1 : 0;
    EXPECT_EQ(elsewhere, 0);

    // Bypass off: blocks are processed again.
    Source source(Signal::drums, rate, 2);
    OutputStats after;
    for (int i = 0; i < 50; ++i) {
        source.render(buffer, block);
        plugin->processBlock(buffer, midi);
        after.add(buffer, block);
    }
    EXPECT_TRUE(after.clean()) << after.describe();
    EXPECT_EQ(plugin->getBypassParameter()->getValue(), 0.0f);
    plugin->releaseResources();
}

// The host changes the rate while its audio thread keeps calling (JUCE's host holds the blocks
// off while it prepares, as hosts do); every rate brings its own latency.
TEST_F(TransportTest, ARateChangeWhileRunningTakesEffect)
{
    constexpr int block = 512;
    Host host;
    auto plugin = host.instantiate(44100.0, block);
    ASSERT_NE(plugin, nullptr);
    plugin->prepareToPlay(44100.0, block);

    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> blocksRun{0};
    OutputStats stats;
    std::thread audio([&] {
        Source source(Signal::drums, 48000.0, 5);
        juce::AudioBuffer<float> storage(14, block);
        juce::MidiBuffer midi;
        std::mt19937 rng(3);
        std::uniform_int_distribution<int> size(1, block);
        while (!stop.load()) {
            const int n = size(rng);
            juce::AudioBuffer<float> view(storage.getArrayOfWritePointers(), 14, n);
            source.render(view, n);
            plugin->processBlock(view, midi);
            stats.add(view, n);
            blocksRun.fetch_add(1);
        }
    });

    for (const double rate : {96000.0, 48000.0, 192000.0, 44100.0}) {
        SCOPED_TRACE(rate);
        const auto before = blocksRun.load();
        EXPECT_TRUE(pumpUntil([&] { return blocksRun.load() > before + 50; }));
        plugin->prepareToPlay(rate, block);
        EXPECT_TRUE(hostLearnsLatency(*plugin, preparedLatency(rate))) << plugin->getLatencySamples();
    }
    const auto before = blocksRun.load();
    EXPECT_TRUE(pumpUntil([&] { return blocksRun.load() > before + 50; }));
    stop.store(true);
    audio.join();
    EXPECT_TRUE(stats.clean()) << stats.describe();

    // Five preparations, each at its rate, none failed.
    const auto prepared = PluginLog::lines(event::prepared);
    ASSERT_EQ(prepared.size(), 5u);
    const std::int64_t rates[] = {44100, 96000, 48000, 192000, 44100};
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(PluginLog::value(prepared[i], 0), rates[i]) << prepared[i];
    juce::Thread::sleep(150);
    EXPECT_TRUE(PluginLog::lines(event::callbackFailed).empty());
    plugin->releaseResources();
}

TEST_F(TransportTest, ReleaseAndPrepareAgainWithOtherSizes)
{
    Host host;
    auto plugin = host.instantiate(48000.0, 512);
    ASSERT_NE(plugin, nullptr);
    struct Step {
        double rate;
        int block;
    };
    const Step steps[] = {{48000.0, 512}, {96000.0, 4096}, {44100.0, 32}, {48000.0, 512}};
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.rate) + " / " + std::to_string(s.block));
        plugin->prepareToPlay(s.rate, s.block);
        EXPECT_TRUE(hostLearnsLatency(*plugin, preparedLatency(s.rate)));
        juce::AudioBuffer<float> buffer(14, s.block);
        juce::MidiBuffer midi;
        Source source(Signal::noise, s.rate, 8);
        OutputStats stats;
        for (int i = 0; i < 40; ++i) {
            source.render(buffer, s.block);
            plugin->processBlock(buffer, midi);
            stats.add(buffer, s.block);
        }
        EXPECT_TRUE(stats.clean()) << stats.describe();
        plugin->releaseResources();
        // Released, the host sends no blocks; the render worker stays until the next
        // preparation or the end of the instance.
        EXPECT_TRUE(pumpUntil([] { return countThreads("kv6-t01") == 1; }));
    }
    EXPECT_EQ(PluginLog::lines(event::prepared).size(), 4u);
    juce::Thread::sleep(150);
    EXPECT_TRUE(PluginLog::lines(event::callbackFailed).empty());
}

}  // namespace
}  // namespace kv6::hosting
