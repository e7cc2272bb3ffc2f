#include "processor/ProcessorFixture.h"
#include "processor/block/DirectOuts.h"
#include "audio/pass/OutputAssembly.h"
#include "support/RealtimeProbe.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace kv6::test {
namespace {

constexpr float kHost = 9.0f;  // what the host left in its buffer
constexpr float kLeft = 0.25f;
constexpr float kRight = -0.5f;

using DirectOut = host::HostAdapters::DirectOut;

class DirectOutsTest : public ProcessorFixture {
protected:
    std::unique_ptr<Kolvaren6AudioProcessor> p = make();

    render::OutputAssembly& outputs() { return Access::engine(*p).renderEngine.outputs; }
    block::BlockEngine& blocks() { return Access::blocks(*p); }
    std::array<DirectOut, 6>& outs() { return Access::host(*p).laneDirectOuts; }
    std::array<std::uint8_t, 2>& available() { return Access::engine(*p).renderEngine.stage.availableFlags; }

    // The lanes' signals as the pass leaves them: lane k's pair holds
    // kLeft + k and kRight - k.
    void assemble(int maxBlock)
    {
        available() = {1, 1};  // as the stage driver leaves them while the lanes are available
        std::array<std::int64_t, render::kPassLanes> delays{};
        outputs().prepare(maxBlock, delays, 0);
        for (std::size_t k = 0; k < render::kPassLanes; ++k) {
            outputs().directLeft[k].assign(static_cast<std::size_t>(maxBlock), kLeft + static_cast<float>(k));
            outputs().directRight[k].assign(static_cast<std::size_t>(maxBlock), kRight - static_cast<float>(k));
        }
    }

    void onlyLane(int lane, std::int32_t channel)
    {
        outs() = {};
        outs()[static_cast<std::size_t>(lane)] = DirectOut{true, channel};
    }

    static juce::AudioBuffer<float> hostBuffer(int channels, int frames)
    {
        juce::AudioBuffer<float> b(channels, frames);
        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::fill(b.getWritePointer(ch), kHost, frames);
        return b;
    }

    // Every channel of the buffer is all `value` except those in `except`.
    static void expectUntouched(const juce::AudioBuffer<float>& b, const std::set<int>& except, const std::string& label)
    {
        for (int ch = 0; ch < b.getNumChannels(); ++ch) {
            if (except.count(ch) != 0)
                continue;
            for (int i = 0; i < b.getNumSamples(); ++i)
                ASSERT_EQ(b.getSample(ch, i), kHost) << label << " channel " << ch << " frame " << i;
        }
    }

    static void expectChannel(const juce::AudioBuffer<float>& b, int ch, float value, const std::string& label)
    {
        for (int i = 0; i < b.getNumSamples(); ++i)
            ASSERT_EQ(b.getSample(ch, i), value) << label << " channel " << ch << " frame " << i;
    }
};

// Where lane 1's pair lands in an 8-channel buffer, and what it carries.
TEST_F(DirectOutsTest, ASegmentWritesEachLanePairWhereItFits)
{
    assemble(64);
    struct Case {
        const char* name;
        std::int32_t channel;
        std::int32_t offset;  // 1 inside the mono-wrap view
        bool stems;
        bool available;
        bool emptySources;
        int firstWritten;     // -1: nothing written
        float left, right;
    };
    const float l1 = kLeft + 1.0f, r1 = kRight - 1.0f;
    const Case cases[] = {
        {"channel 4", 4, 0, true, true, false, 4, l1, r1},
        {"channel 7: the pair does not fit", 7, 0, true, true, false, -1, 0, 0},
        {"channel 6: the last pair that fits", 6, 0, true, true, false, 6, l1, r1},
        {"negative channel", -1, 0, true, true, false, -1, 0, 0},
        {"shifted view", 4, 1, true, true, false, 5, l1, r1},
        {"shifted view past the end", 6, 1, true, true, false, -1, 0, 0},
        {"empty sources copy zeros", 4, 0, true, true, true, 4, 0.0f, 0.0f},
        {"lanes not available: cleared", 4, 0, true, false, false, 4, 0.0f, 0.0f},
        {"stems not in use: cleared", 4, 0, false, true, false, 4, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        if (c.emptySources) {
            outputs().directLeft[1].clear();
            outputs().directRight[1].clear();
        }
        onlyLane(1, c.channel);
        blocks().state.directOutChannelOffset = c.offset;
        juce::AudioBuffer<float> b = hostBuffer(8, 64);
        available() = {1, static_cast<std::uint8_t>(c.available ? 1 : 0)};
        render::writeSegmentDirectOuts(blocks(), c.stems, b, 0, 64, nullptr);
        if (c.firstWritten >= 0) {
            expectChannel(b, c.firstWritten, c.left, c.name);
            expectChannel(b, c.firstWritten + 1, c.right, c.name);
            expectUntouched(b, {c.firstWritten, c.firstWritten + 1}, c.name);
        } else {
            expectUntouched(b, {}, c.name);
        }
        if (c.emptySources)
            assemble(64);
    }
    blocks().state.directOutChannelOffset = 0;
}

TEST_F(DirectOutsTest, SegmentsWriteFromTheirStartAndEveryEnabledLane)
{
    assemble(64);
    outs() = {};
    outs()[0] = DirectOut{true, 2};
    outs()[3] = DirectOut{true, 4};
    outs()[5] = DirectOut{false, 6};  // mapped but switched off: left alone
    juce::AudioBuffer<float> b = hostBuffer(8, 64);
    render::writeSegmentDirectOuts(blocks(), true, b, 16, 32, nullptr);
    for (int i = 0; i < 64; ++i) {
        const bool inside = i >= 16 && i < 48;
        ASSERT_EQ(b.getSample(2, i), inside ? kLeft : kHost) << i;
        ASSERT_EQ(b.getSample(3, i), inside ? kRight : kHost) << i;
        ASSERT_EQ(b.getSample(4, i), inside ? kLeft + 3.0f : kHost) << i;
        ASSERT_EQ(b.getSample(5, i), inside ? kRight - 3.0f : kHost) << i;
    }
    expectUntouched(b, {2, 3, 4, 5}, "others");

    // A segment longer than the lane signals holds is never read past their end.
    juce::AudioBuffer<float> big = hostBuffer(8, 128);
    render::writeSegmentDirectOuts(blocks(), true, big, 0, 128, nullptr);
    expectChannel(big, 2, 0.0f, "too long");
}

// Leaving the full-kit path: untouched until the crossfade and the pause are
// over (400 + 3600), then down to 0 over the lane fade (1000).
TEST_F(DirectOutsTest, LeavingFadesThePairsAfterCrossfadeAndPause)
{
    constexpr int kBlock = 512;
    assemble(kBlock);
    outs() = {};
    outs()[1] = DirectOut{true, 2};
    outs()[4] = DirectOut{true, 6};
    render::LeaveFadeStatus leave;
    leave.laneFade = 1;
    leave.crossLen = 400;
    leave.settleLen = 3600;
    leave.laneFadeLen = 1000;
    const auto expected = [](std::int64_t t) {
        return t <= 4000 ? 1.0 : std::max(0.0, 1.0 - static_cast<double>(t - 4000) / 1000.0);
    };
    // Blocks from transition position 3000 on, each cut into two segments.
    for (std::int64_t position = 3000; position < 5600; position += kBlock) {
        leave.position = position;
        juce::AudioBuffer<float> b = hostBuffer(8, kBlock);
        render::writeSegmentDirectOuts(blocks(), true, b, 0, 200, &leave);
        render::writeSegmentDirectOuts(blocks(), true, b, 200, kBlock - 200, &leave);
        for (int i = 0; i < kBlock; ++i) {
            const double g = expected(position + i);
            ASSERT_NEAR(b.getSample(2, i), (kLeft + 1.0f) * g, 1e-6) << position + i;
            ASSERT_NEAR(b.getSample(3, i), (kRight - 1.0f) * g, 1e-6) << position + i;
            ASSERT_NEAR(b.getSample(6, i), (kLeft + 4.0f) * g, 1e-6) << position + i;
            ASSERT_NEAR(b.getSample(7, i), (kRight - 4.0f) * g, 1e-6) << position + i;
        }
    }
    // Without the lane fade nothing fades.
    leave.laneFade = 0;
    leave.position = 4500;
    juce::AudioBuffer<float> b = hostBuffer(8, kBlock);
    render::writeSegmentDirectOuts(blocks(), true, b, 0, kBlock, &leave);
    expectChannel(b, 2, kLeft + 1.0f, "no lane fade");
}

// The end of the block: pairs this block wrote stay, every other pair is
// cleared, and a mark left by an earlier block that never ended counts for nothing.
TEST_F(DirectOutsTest, TheBlockEndClearsEveryPairNotWrittenThisBlock)
{
    assemble(64);
    onlyLane(2, 4);
    block::BlockState& s = blocks().state;
    struct Case {
        const char* name;
        bool writeFirst;       // a segment wrote the pairs this block
        bool staleMark;        // the mark is from an earlier block
        bool laneOn;
        float expected;
    };
    const Case cases[] = {
        {"written this block", true, false, true, kLeft + 2.0f},
        {"not written", false, false, true, 0.0f},
        {"written by an earlier block", true, true, true, 0.0f},
        {"no direct output", false, false, false, kHost},
    };
    for (const Case& c : cases) {
        outs()[2].enabled = c.laneOn;
        juce::AudioBuffer<float> b = hostBuffer(8, 64);
        if (c.writeFirst)
            render::writeSegmentDirectOuts(blocks(), true, b, 0, 64, nullptr);
        if (c.staleMark)
            s.counters.calls.fetch_add(1);  // the next block begins
        render::finishDirectOuts(blocks(), b, 64);
        expectChannel(b, 4, c.expected, c.name);
        expectUntouched(b, {4, 5}, c.name);
        EXPECT_EQ(s.directOutsDone, 0u) << c.name;
    }
}

// The block entries with a layout that gives every lane a pair: the pairs are
// silent in Live and Drum mode, and a bypassed block clears them.
TEST_F(DirectOutsTest, LiveDrumAndBypassLeaveThePairsSilent)
{
    p->prepareToPlay(48000.0, 64);
    ASSERT_EQ(p->getTotalNumOutputChannels(), 14);
    for (const auto& o : outs())
        ASSERT_TRUE(o.enabled);
    juce::MidiBuffer midi;
    struct Case {
        const char* name;
        float mode;
        bool bypassed;
    };
    for (const Case c : {Case{"Live", 0.0f, false}, Case{"Drum", 1.0f, false}, Case{"bypassed", 1.0f, true}}) {
        setParameter(*p, "input.mode", c.mode);
        for (int block = 0; block < 3; ++block) {
            juce::AudioBuffer<float> b = hostBuffer(14, 64);
            {
                const juce::ScopedLock lock(p->getCallbackLock());
                if (c.bypassed)
                    p->processBlockBypassed(b, midi);
                else
                    p->processBlock(b, midi);
            }
            for (int ch = 2; ch < 14; ++ch)
                expectChannel(b, ch, 0.0f, c.name);
        }
    }
}

// A mono input and mono main output render through a view whose channel c + 1
// is the host's channel c: the pairs land on the host's lane channels and the
// main output keeps both halves of the view's pair.
TEST_F(DirectOutsTest, AMonoWrappedBlockClearsTheHostLaneChannels)
{
    using S = juce::AudioChannelSet;
    auto mono = make(juce::AudioProcessor::wrapperType_VST3);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(S::mono());
    layout.outputBuses.add(S::mono());
    for (int i = 0; i < 6; ++i)
        layout.outputBuses.add(S::stereo());
    ASSERT_TRUE(mono->setBusesLayout(layout));
    mono->prepareToPlay(48000.0, 64);
    ASSERT_TRUE(Access::blockState(*mono).monoInput);
    ASSERT_EQ(Access::host(*mono).laneDirectOuts[0].channelOffset, 1);

    // A steady input: once the latency has passed, the output is the input.
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> b(13, 64);
    for (int block = 0; block < 400; ++block) {
        for (int ch = 0; ch < 13; ++ch)
            juce::FloatVectorOperations::fill(b.getWritePointer(ch), ch == 0 ? 0.5f : kHost, 64);
        const juce::ScopedLock lock(mono->getCallbackLock());
        mono->processBlock(b, midi);
    }
    for (int i = 0; i < 64; ++i)
        ASSERT_FLOAT_EQ(b.getSample(0, i), 0.5f) << i;
    for (int ch = 1; ch < 13; ++ch)
        expectChannel(b, ch, 0.0f, "mono wrap");
    EXPECT_EQ(Access::blockState(*mono).directOutChannelOffset, 0);
}

TEST_F(DirectOutsTest, SegmentAndBlockEndNeitherAllocateNorLock)
{
    assemble(256);
    for (std::size_t k = 0; k < outs().size(); ++k)
        outs()[k] = DirectOut{true, static_cast<std::int32_t>(2 + 2 * k)};
    juce::AudioBuffer<float> b = hostBuffer(14, 256);
    render::LeaveFadeStatus leave{1, 3900, 400, 3600, 1000};
    const RealtimeScope scope;
    for (int block = 0; block < 8; ++block) {
        render::writeSegmentDirectOuts(blocks(), true, b, 0, 100, &leave);
        available() = {1, 0};
        render::writeSegmentDirectOuts(blocks(), true, b, 100, 156, &leave);
        available() = {1, 1};
        render::finishDirectOuts(blocks(), b, 256);
        render::finishDirectOuts(blocks(), b, 256);
    }
    const RtCounts seen = scope.counts();
    EXPECT_TRUE(seen.clean()) << seen.describe();
}

}  // namespace
}  // namespace kv6::test
