// What hosts get wrong: blocks before the plug-in is activated, longer blocks than it was
// prepared for, no channels or no samples, NaN and infinity in the input. The plug-in never
// crashes, passes the input through (delayed by its look-ahead once prepared) or goes silent, and
// works normally afterwards.
//
// Some of these need calls JUCE's host never makes; they go straight to the plug-in's VST3
// interfaces (RawVst3). JUCE's VST3 wrapper copies every block through a buffer sized by
// setupProcessing, so a block longer than the last setupProcessing allowed, or one before any
// setupProcessing, is out of reach: the wrapper itself would write past that buffer.
#include "HostHarness.h"
#include "RawVst3.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace kv6::hosting {
namespace {

using BadInputTest = HostFixture;
using Steinberg::kResultTrue;

// What the plug-in heard on its main pair, in order: once prepared it passes its input on
// delayed by its lanes' look-ahead, so a block's output is checked against earlier input too.
struct InputHistory {
    std::array<std::vector<float>, 2> channels;
    void add(const juce::AudioBuffer<float>& in, int n)
    {
        for (int ch = 0; ch < 2; ++ch)
            channels[static_cast<std::size_t>(ch)].insert(channels[static_cast<std::size_t>(ch)].end(),
                                                         in.getReadPointer(ch), in.getReadPointer(ch) + n);
    }
};

// Output samples of channels 0 and 1 that are neither silence nor the input `delay` samples
// earlier (NaN for NaN); the block is the last `n` samples of the history.
int neitherInputNorSilence(const InputHistory& heard, const juce::AudioBuffer<float>& out, int n, int delay)
{
    int bad = 0;
    for (int ch = 0; ch < 2; ++ch) {
        const std::vector<float>& h = heard.channels[static_cast<std::size_t>(ch)];
        const auto first = static_cast<std::int64_t>(h.size()) - n;
        for (int i = 0; i < n; ++i) {
            const std::int64_t at = first + i - delay;
            const float a = at >= 0 ? h[static_cast<std::size_t>(at)] : 0.0f;
            const float b = out.getSample(ch, i);
            const bool same = (std::isnan(a) && std::isnan(b)) || a == b;
            bad += same || b == 0.0f ? 0 : 1;
        }
    }
    return bad;
}

// The fewest such samples at any delay up to the prepared latency (the look-ahead the dry
// signal lags by depends on the input mode; the host learns the latency a tick after the
// preparation): 0 when the block is its input passed on, or silence.
int neitherDelayedInputNorSilence(const InputHistory& heard, const juce::AudioBuffer<float>& out, int n, int latency)
{
    int fewest = std::numeric_limits<int>::max();
    for (int delay = latency; delay >= 0 && fewest > 0; --delay)
        fewest = std::min(fewest, neitherInputNorSilence(heard, out, n, delay));
    return fewest;
}

void expectNormalBlocksAfterwards(juce::AudioPluginInstance& plugin, double rate, int block)
{
    plugin.releaseResources();
    plugin.prepareToPlay(rate, block);
    EXPECT_TRUE(hostLearnsLatency(plugin, preparedLatency(rate)));
    juce::AudioBuffer<float> buffer(14, block);
    juce::MidiBuffer midi;
    Source source(Signal::drums, rate, 12);
    OutputStats stats;
    for (int i = 0; i < 30; ++i) {
        source.render(buffer, block);
        plugin.processBlock(buffer, midi);
        stats.add(buffer, block);
    }
    EXPECT_TRUE(stats.clean()) << stats.describe();
    EXPECT_GT(stats.peak, 0.0f);
}

void expectNoFailureLogged()
{
    juce::Thread::sleep(150);  // the plug-in's timer writes what the blocks queued
    EXPECT_TRUE(PluginLog::lines(event::callbackFailed).empty());
}

// JUCE's host calls setupProcessing when it makes the instance; a host that then never
// activates it still gets its blocks processed: the unprepared processor passes its input on.
TEST_F(BadInputTest, BlocksBeforeActivationPassTheInputThrough)
{
    Host host;
    auto plugin = host.instantiate(44100.0, 1024);
    ASSERT_NE(plugin, nullptr);
    RawVst3 raw(*plugin);
    ASSERT_NE(raw.processor, nullptr);
    EXPECT_TRUE(PluginLog::lines(event::prepared).empty());

    Source source(Signal::drums, 44100.0, 6);
    juce::AudioBuffer<float> in(14, 1024), out(14, 1024);
    OutputStats stats;
    for (const int n : {256, 1, 1024, 100, 0}) {
        SCOPED_TRACE(n);
        source.render(in, n);
        out.makeCopyOf(in, true);
        EXPECT_EQ(raw.process(out, n), kResultTrue);
        stats.add(out, n);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(out.getSample(ch, i), in.getSample(ch, i)) << "channel " << ch << ", frame " << i;
    }
    EXPECT_TRUE(stats.clean()) << stats.describe();
    EXPECT_TRUE(PluginLog::lines(event::prepared).empty());  // nothing prepared it meanwhile
    expectNoFailureLogged();
    expectNormalBlocksAfterwards(*plugin, 44100.0, 512);
}

// A host that raises the block size with setupProcessing while the plug-in is active: JUCE's
// wrapper takes the new size without preparing the processor again, so the processor gets
// blocks longer than it was prepared for.
TEST_F(BadInputTest, BlocksLongerThanPreparedPassThroughOrGoSilent)
{
    Host host;
    auto plugin = host.instantiate(48000.0, 256);
    ASSERT_NE(plugin, nullptr);
    plugin->prepareToPlay(48000.0, 256);
    RawVst3 raw(*plugin);
    ASSERT_NE(raw.processor, nullptr);

    Source source(Signal::drums, 48000.0, 9);
    OutputStats stats;
    InputHistory heard;
    for (const int n : {1024, 8192, 257}) {
        SCOPED_TRACE(n);
        ASSERT_EQ(raw.setup(48000.0, 8192), kResultTrue);
        juce::AudioBuffer<float> in(14, n), out(14, n);
        source.render(in, n);
        heard.add(in, n);
        out.makeCopyOf(in, true);
        EXPECT_EQ(raw.process(out, n), kResultTrue);
        stats.add(out, n);
        EXPECT_EQ(neitherDelayedInputNorSilence(heard, out, n, preparedLatency(48000.0)), 0);
    }
    // Bypassed, too.
    plugin->getBypassParameter()->setValueNotifyingHost(1.0f);
    {
        juce::AudioBuffer<float> in(14, 8192), out(14, 8192);
        source.render(in, 8192);
        out.makeCopyOf(in, true);
        EXPECT_EQ(raw.process(out, 8192), kResultTrue);
        stats.add(out, 8192);
    }
    plugin->getBypassParameter()->setValueNotifyingHost(0.0f);
    EXPECT_TRUE(stats.clean()) << stats.describe();
    expectNoFailureLogged();
    expectNormalBlocksAfterwards(*plugin, 48000.0, 256);
}

TEST_F(BadInputTest, NoChannelsOrNoSamples)
{
    Host host;
    auto plugin = host.instantiate(48000.0, 512);
    ASSERT_NE(plugin, nullptr);
    plugin->prepareToPlay(48000.0, 512);
    RawVst3 raw(*plugin);
    ASSERT_NE(raw.processor, nullptr);

    // A call with no buses at all, with and without samples (the second is how a host flushes
    // parameters), and one with buses but no samples.
    juce::AudioBuffer<float> buffer(14, 512);
    buffer.clear();
    EXPECT_EQ(raw.process(buffer, 512, false), kResultTrue);
    EXPECT_EQ(raw.process(buffer, 0, false), kResultTrue);
    EXPECT_EQ(raw.process(buffer, 0, true), kResultTrue);

    // The host switches the input bus off: the plug-in hears silence and answers with silence.
    juce::AudioProcessor::BusesLayout layout = plugin->getBusesLayout();
    layout.inputBuses.getReference(0) = juce::AudioChannelSet::disabled();
    plugin->releaseResources();
    ASSERT_TRUE(plugin->setBusesLayout(layout));
    EXPECT_EQ(plugin->getTotalNumInputChannels(), 0);
    plugin->prepareToPlay(48000.0, 512);
    Source source(Signal::drums, 48000.0, 4);
    juce::MidiBuffer midi;
    OutputStats stats;
    for (int i = 0; i < 20; ++i) {
        source.render(buffer, 512);
        plugin->processBlock(buffer, midi);
        stats.add(buffer, 512);
    }
    EXPECT_TRUE(stats.clean()) << stats.describe();
    EXPECT_EQ(stats.peak, 0.0f);
    expectNoFailureLogged();

    plugin->releaseResources();
    layout.inputBuses.getReference(0) = juce::AudioChannelSet::stereo();
    ASSERT_TRUE(plugin->setBusesLayout(layout));
    expectNormalBlocksAfterwards(*plugin, 48000.0, 512);
}

// NaN and infinity in the input: no crash, the block passes its input on or goes silent, and no
// state inside the plug-in is poisoned: the next clean blocks come out clean.
TEST_F(BadInputTest, NanAndInfinityInTheInputDoNotPoisonLaterBlocks)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    Host host;
    auto plugin = host.instantiate(rate, block);
    ASSERT_NE(plugin, nullptr);
    plugin->prepareToPlay(rate, block);
    juce::MidiBuffer midi;
    Source source(Signal::drums, rate, 15);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    InputHistory heard;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        juce::AudioBuffer<float> in(14, block), out(14, block);
        source.render(in, block);
        for (int i = 0; i < block; i += 7)
            in.setSample(i % 2, i, i % 3 == 0 ? nan : (i % 3 == 1 ? inf : -inf));
        if (round == 2)
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill(in.getWritePointer(ch), nan, block);
        heard.add(in, block);
        out.makeCopyOf(in, true);
        plugin->processBlock(out, midi);
        EXPECT_EQ(neitherDelayedInputNorSilence(heard, out, block, preparedLatency(rate)), 0);
        OutputStats lanes;
        lanes.add(out, block, 2, 12);
        EXPECT_TRUE(lanes.clean()) << "lane outputs: " << lanes.describe();

        OutputStats clean;
        juce::AudioBuffer<float> buffer(14, block);
        for (int i = 0; i < 30; ++i) {
            source.render(buffer, block);
            heard.add(buffer, block);
            plugin->processBlock(buffer, midi);
            clean.add(buffer, block);
        }
        EXPECT_TRUE(clean.clean()) << "after the bad block: " << clean.describe();
        EXPECT_GT(clean.peak, 0.0f);
    }
    expectNoFailureLogged();
    plugin->releaseResources();
}

}  // namespace
}  // namespace kv6::hosting
