/*
 * Drives the output stage directly with constant drum blocks and a fake hosted plug-in, then
 * compares the samples, meters and counters it leaves with worked-out values. A test hosts a fake,
 * settles the crossfade, changes one condition and runs another block, so the order of the runs
 * matters: ramps, meters and skip counts carry over from block to block. Constant levels make each
 * output sample a direct reading of the gain at that moment. The later tests cover the notes
 * passed to the plug-in, the final output gain, the offline peak and real-time behaviour.
 */
#include "processor/ProcessorFixture.h"
#include "processor/block/OutputStage.h"
#include "audio/midi/MidiOutput.h"
#include "hosting/FakeHostedPlugin.h"
#include "support/RealtimeProbe.h"

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

using kv6::Kolvaren6AudioProcessor;
using kv6::test::FakeHostedPlugin;
namespace block = kv6::block;
namespace render = kv6::render;

namespace {

constexpr int kBlock = 256;  // the hosted maximum block
// 48000 * 0.005 = 240, which is shorter than kBlock, so one block holds a whole ramp and 16
// samples at rest after it.
constexpr int kRamp = 240;   // 5 ms at 48 kHz
constexpr float kDrums = 0.3f;
constexpr float kPlug = 0.6f;
// cos(pi/4): the gain of each side at the middle of an equal-power crossfade, and of a mono
// channel placed in the centre.
constexpr float kCentre = 0.70710677f;

class OutputStageTest : public kv6::test::ProcessorFixture {
protected:
    // Must stay the first member: the references below bind into this processor, and members are
    // initialised in the order they are declared.
    std::unique_ptr<Kolvaren6AudioProcessor> p = make();
    block::BlockEngine& e = Access::blocks(*p);
    block::OutputStageState& st = e.state.output;
    // Not owned. It points at the plug-in most recently given to the host, so that a test can set
    // faults and read what was recorded; each hostPlugin call replaces it.
    FakeHostedPlugin* fake = nullptr;
    kv6::KVPluginHost& host = Access::services(*p).pluginHost;

    void SetUp() override
    {
        ProcessorFixture::SetUp();
        // The 5 ms ramps come to kRamp samples only at this rate, and the host gets the same rate
        // together with kBlock as its longest block.
        Access::engine(*p).sessionRate = 48000.0;
        Access::services(*p).pluginHost.prepareNow(48000.0, kBlock);
        Access::engine(*p).renderEngine.stage.availableFlags = {1, 1};  // as the stage driver leaves them
    }

    // Hosts a fresh fake whose every output channel carries kPlug.
    void hostPlugin(int outputs)
    {
        auto made = std::make_unique<FakeHostedPlugin>(outputs);
        made->level.fill(kPlug);
        // Taken before the unique_ptr moves on, because ownership passes to the host below. An
        // empty string from negotiateBuses means that it succeeded.
        fake = made.get();
        std::unique_ptr<juce::AudioPluginInstance> instance = std::move(made);
        ASSERT_EQ(host.negotiateBuses(instance, {}), "");
        host.collectRetired();
    }

    void hosting(bool on) { setParameter(*p, "master.plugin.on", on ? 1.0f : 0.0f); }

    // One block of drums (kDrums on both sides) through the stage.
    juce::AudioBuffer<float> run(int n = kBlock, bool offline = false, bool ahead = false)
    {
        juce::AudioBuffer<float> b(2, n);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill(b.getWritePointer(c), kDrums, n);
        render::runOutputStage(e, b, n, offline, ahead);
        return b;
    }

    // Hosting off for a block (the crossfade rests on the drums), then on at
    // the amount for two blocks: the crossfade has arrived.
    void settle(float xfade)
    {
        hosting(false);
        run();
        // The amount is set while hosting is off, so the crossfade sets out from the drums. The
        // first hosted block covers the 240-sample ramp and the second runs wholly at rest, which
        // also brings the meters to the plug-in's level.
        setParameter(*p, "master.xfade", xfade);
        hosting(true);
        run();
        run();
    }

    // The expected equal-power mix at position x, from 0 (drums) to 1 (plug-in). Halfway, 0.3 and
    // 0.6 give (0.3 + 0.6) * 0.7071 = 0.6364.
    static float mix(float x, float drums, float bus)
    {
        const float angle = x * std::numbers::pi_v<float> * 0.5f;
        return drums * std::cos(angle) + bus * std::sin(angle);
    }
};

TEST_F(OutputStageTest, CrossfadeAmountGivesTheEqualPowerMixAfterFiveMs)
{
    struct Case {
        float xfade;
        float heard;  // each side once the crossfade has arrived
    };
    const float half = (kDrums + kPlug) * kCentre;
    for (const Case c : {Case{50.0f, half}, Case{100.0f, kPlug}, Case{0.0f, kDrums}}) {
        SCOPED_TRACE(c.xfade);
        hostPlugin(2);
        // The steps of settle are written out here because the block in which the crossfade moves
        // is the one under test.
        hosting(false);
        run();
        setParameter(*p, "master.xfade", c.xfade);
        hosting(true);

        const auto first = run();
        for (int ch = 0; ch < 2; ++ch) {
            // The ramp advances before a sample is written, so sample i stands at (i + 1) / 240 of
            // the way and index 239 is the first to have arrived.
            EXPECT_NEAR(first.getSample(ch, kRamp - 1), c.heard, 1e-6f);
            EXPECT_NEAR(first.getSample(ch, kBlock - 1), c.heard, 1e-6f);
            // At amount 0 the crossfade starts where it ends, so there is no arrival to time.
            if (c.xfade > 0.0f) {
                EXPECT_GT(std::abs(first.getSample(ch, kRamp - 2) - c.heard), 1e-5f) << "arrived before 5 ms";
            }
        }
        const auto second = run();
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kBlock; ++i)
                ASSERT_NEAR(second.getSample(ch, i), c.heard, 1e-6f) << ch << ":" << i;
        if (c.xfade == 100.0f || c.xfade == 0.0f) {
            EXPECT_EQ(second.getSample(0, 17), c.heard) << "the end points are exact";
        }
    }
}

TEST_F(OutputStageTest, MixerSoloFadesTheCrossfadeToTheDrumsOverFiveMs)
{
    hostPlugin(2);
    settle(100.0f);
    st.soloWord.store(0x0101);  // a strip soloed

    const auto b = run();
    EXPECT_NEAR(b.getSample(0, 0), kPlug, 0.01f) << "no jump";
    // Index 119 has taken 120 of the 240 steps, so the crossfade is halfway back: about 0.6364,
    // louder than either end.
    EXPECT_NEAR(b.getSample(0, kRamp / 2 - 1), mix(0.5f, kDrums, kPlug), 1e-4f);
    for (int i = kRamp - 1; i < kBlock; ++i)
        ASSERT_EQ(b.getSample(1, i), kDrums) << i;

    st.soloWord.store(0);
    const auto back = run();
    EXPECT_NEAR(back.getSample(0, kRamp - 1), kPlug, 1e-6f);
}

TEST_F(OutputStageTest, MonoChannelPlacedInTheCentreReachesBothSidesAtMinusThreeDb)
{
    hostPlugin(1);
    settle(100.0f);
    const auto b = run();
    // 0.6 * 0.7071 = 0.4243 on each side, while the meter reads the channel's own 0.6, before it
    // is placed in the centre.
    EXPECT_EQ(b.getSample(0, 100), kPlug * kCentre);
    EXPECT_EQ(b.getSample(1, 100), kPlug * kCentre);
    EXPECT_FLOAT_EQ(host.outputMeters[0].load(), kPlug);
}

TEST_F(OutputStageTest, ChannelCodesRouteEachChannelToItsSide)
{
    hostPlugin(3);  // one bus of three: left, right, and the last one mono
    // Three different levels show which channel reached which side: left 0.1 + 0.4 * 0.7071 =
    // 0.3828, right 0.2 + 0.2828 = 0.4828.
    fake->level = {0.1f, 0.2f, 0.4f};
    settle(100.0f);
    const auto b = run();
    EXPECT_FLOAT_EQ(b.getSample(0, 9), 0.1f + 0.4f * kCentre);
    EXPECT_FLOAT_EQ(b.getSample(1, 9), 0.2f + 0.4f * kCentre);
}

TEST_F(OutputStageTest, PluginThatCannotRunIsSkippedWithMetersDecayingAndTheDrumsUntouched)
{
    enum class Why { throws, nonFinite, changesChannelsWhileRunning, channelsChangedBefore, blockOverHostMax, suspendByte, instanceSuspended,
                     preparePending };
    struct Case {
        Why why;
        const char* name;
    };
    for (const Case c : {Case{Why::throws, "throws"}, Case{Why::nonFinite, "non-finite samples"},
                         Case{Why::changesChannelsWhileRunning, "changes its channels while running"},
                         Case{Why::channelsChangedBefore, "changed its channels before the block"},
                         Case{Why::blockOverHostMax, "block longer than the host's maximum"},
                         Case{Why::suspendByte, "suspend byte set"},
                         Case{Why::instanceSuspended, "instance suspended"},
                         Case{Why::preparePending, "a preparation pending"}}) {
        SCOPED_TRACE(c.name);
        // A fresh fake for each case, so a fault, a changed layout or a suspended instance does
        // not reach the next one.
        hostPlugin(2);
        settle(100.0f);
        ASSERT_FLOAT_EQ(host.outputMeters[1].load(), kPlug);
        const auto skippedBefore = st.skippedRuns.load();

        int n = kBlock;
        switch (c.why) {
            case Why::throws: fake->fault = FakeHostedPlugin::Fault::throws; break;
            case Why::nonFinite: fake->fault = FakeHostedPlugin::Fault::nonFinite; break;
            case Why::changesChannelsWhileRunning: fake->fault = FakeHostedPlugin::Fault::dropsChannel; break;
            case Why::channelsChangedBefore: fake->setChannelLayoutOfBus(false, 0, juce::AudioChannelSet::mono()); break;
            case Why::blockOverHostMax: n = 2 * kBlock; break;
            case Why::suspendByte: st.suspendPlugin.store(1); break;
            case Why::instanceSuspended: fake->suspendProcessing(true); break;
            case Why::preparePending: host.preparePending.store(1); break;
        }
        const auto b = run(n);
        // The crossfade was resting on the plug-in, yet the drums are back from sample 0: a
        // skipped block does not ramp down.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(b.getSample(ch, i), kDrums) << ch << ":" << i;
        // One skipped block multiplies the meter by 0.952 once, also when the block is twice as
        // long: 0.6 becomes 0.5712.
        EXPECT_FLOAT_EQ(host.outputMeters[0].load(), kPlug * 0.952f);
        EXPECT_FLOAT_EQ(host.outputMeters[1].load(), kPlug * 0.952f);
        EXPECT_EQ(st.skippedRuns.load(), skippedBefore + 1);
        if (c.why == Why::throws) {
            // A plug-in that threw is not called again until a new chain is published.
            const int calls = fake->blocks;
            // With the fault gone the plug-in could run again, so an unchanged call count shows
            // that the stage itself holds it back. The block still counts as skipped.
            fake->fault = FakeHostedPlugin::Fault::none;
            run(kBlock);
            EXPECT_EQ(fake->blocks, calls);
            EXPECT_EQ(st.skippedRuns.load(), skippedBefore + 2);
        }
        // These two flags live in the stage and the host, not in the fake, so they would outlast
        // the case that set them.
        st.suspendPlugin.store(0);
        host.preparePending.store(0);
    }
}

TEST_F(OutputStageTest, HostingOffOrLanesUnavailableLeaveTheDrumsAndDoNotRunThePlugin)
{
    for (const bool lanesGone : {false, true}) {
        SCOPED_TRACE(lanesGone ? "lanes unavailable" : "hosting switched off");
        hostPlugin(2);
        settle(100.0f);
        const int blocksBefore = fake->blocks;
        if (lanesGone)
            Access::engine(*p).renderEngine.stage.availableFlags = {0, 0};
        else
            hosting(false);
        const auto b = run();
        EXPECT_EQ(b.getSample(0, 0), kDrums);
        EXPECT_EQ(b.getSample(1, kBlock - 1), kDrums);
        EXPECT_EQ(fake->blocks, blocksBefore);
        EXPECT_FLOAT_EQ(host.outputMeters[0].load(), kPlug * 0.952f);
        // The flags belong to the engine, so hosting a new plug-in would not bring them back.
        Access::engine(*p).renderEngine.stage.availableFlags = {1, 1};
    }
}

TEST_F(OutputStageTest, PluginComingBackFadesInInsteadOfJumping)
{
    // Hosting switched on with the amount already at 100, and a block the
    // plug-in missed: both come back over 5 ms from the drums.
    for (const bool afterSkip : {false, true}) {
        SCOPED_TRACE(afterSkip ? "after a skipped block" : "hosting switched on");
        hostPlugin(2);
        if (afterSkip) {
            settle(100.0f);
            run(2 * kBlock);  // over the host's maximum: skipped
        } else {
            setParameter(*p, "master.xfade", 100.0f);
            hosting(false);
            EXPECT_EQ(run().getSample(0, 3), kDrums) << "hosting off: the drums alone";
            hosting(true);
        }
        const auto b = run();
        EXPECT_NEAR(b.getSample(0, 0), kDrums, 0.01f);
        // The mix rises to about 0.67 before it falls to 0.6, so the test bounds each step instead
        // of expecting a steady climb. The steepest step is about 0.0044.
        for (int i = 1; i < kRamp; ++i)
            ASSERT_LT(std::abs(b.getSample(0, i) - b.getSample(0, i - 1)), 0.01f) << i;
        EXPECT_NEAR(b.getSample(0, kRamp - 1), kPlug, 1e-6f);
    }
}

TEST_F(OutputStageTest, ChannelGainFollowsTheHostsGainOverTheRamp)
{
    hostPlugin(2);
    settle(100.0f);
    host.pmixGainDb[0].store(1.0f);
    const float g = std::pow(10.0f, 1.0f / 20.0f);

    const auto b = run();
    // The gain moves linearly and takes its first of 240 steps on sample 0. For 1 dB, g is 1.122,
    // so the side goes from 0.6003 to 0.6732.
    EXPECT_NEAR(b.getSample(0, 0), kPlug * (1.0f + (g - 1.0f) / kRamp), 1e-6f);
    EXPECT_NEAR(b.getSample(0, kRamp - 1), kPlug * g, 1e-6f);
    EXPECT_EQ(b.getSample(1, 0), kPlug);
    // The meter holds the block's peak after the channel gain, here the level at the end of the
    // ramp.
    EXPECT_NEAR(host.outputMeters[0].load(), kPlug * g, 1e-6f);
    EXPECT_FLOAT_EQ(host.outputMeters[1].load(), kPlug);
}

TEST_F(OutputStageTest, PluginPlaysTheBlocksNotesAtTheirOffsets)
{
    hostPlugin(2);
    auto notes = std::make_unique<render::MidiOutputState>();
    notes->events[0] = {0, 0x99, 36, 100};
    notes->events[1] = {10, 0x89, 36, 0};
    // Offsets count from 0, so kBlock is the first position outside the block.
    notes->events[2] = {kBlock, 0x99, 38, 90};  // past the block: not played
    notes->eventCount = 3;
    st.midiOut = notes.get();
    settle(100.0f);

    EXPECT_EQ(fake->lastChannels, 2);
    EXPECT_EQ(fake->lastSamples, kBlock);
    ASSERT_EQ(fake->eventCount, 2);
    EXPECT_EQ(fake->events[0].offset, 0);
    EXPECT_EQ(fake->events[0].status, 0x99);
    EXPECT_EQ(fake->events[0].data1, 36);
    EXPECT_EQ(fake->events[0].data2, 100);
    EXPECT_EQ(fake->events[1].offset, 10);
    EXPECT_EQ(fake->events[1].status, 0x89);
    // The stage holds a bare pointer to notes, which is destroyed at the end of this test, before
    // the fixture's processor.
    st.midiOut = nullptr;
}

TEST_F(OutputStageTest, FullKitOutputGainRampsWithARaisedCosine)
{
    // Sample i has the gain (1 - cos(pi * (i + 1) / 220)) / 2, so the first is about 0.00005,
    // index 109 is 0.5 and index 219 reaches 1.
    const float first = static_cast<float>((1.0 - std::cos(std::numbers::pi / 220.0)) / 2.0);
    std::vector<float> l(300, 1.0f), r(300, 1.0f);
    block::OutputGainRamp ramp{0.0f, 1.0f, 0.0f, 220, 0};
    render::applyOutputGain(ramp, l.data(), r.data(), 300);
    EXPECT_NEAR(l[0], first, 1e-7f);
    EXPECT_NEAR(r[0], first, 1e-7f);
    EXPECT_NEAR(l[109], 0.5f, 0.01f);
    EXPECT_EQ(l[219], 1.0f);
    EXPECT_EQ(l[299], 1.0f);
    // A length of 0 marks the ramp as finished; the samples after it use gainNow alone.
    EXPECT_EQ(ramp.rampLen, 0);
    EXPECT_EQ(ramp.gainNow, 1.0f);

    // At rest: 1 leaves the pair, 0 clears it, anything else scales it.
    for (const float g : {1.0f, 0.0f, 0.5f}) {
        std::vector<float> a(8, 0.8f), b(8, -0.4f);
        block::OutputGainRamp still{g, g, g, 0, 0};
        render::applyOutputGain(still, a.data(), b.data(), 8);
        EXPECT_EQ(a[7], 0.8f * g);
        EXPECT_EQ(b[7], -0.4f * g);
    }

    // The stage applies it to the block's output after the crossfade.
    hosting(false);
    st.fullKitGain = {0.0f, 1.0f, 0.0f, 220, 0};
    const auto out = run();
    EXPECT_NEAR(out.getSample(0, 0), kDrums * first, 1e-7f);
    EXPECT_EQ(out.getSample(1, 230), kDrums);
}

TEST_F(OutputStageTest, OfflinePeakIsKeptOnlyForOfflineBlocksThatAreNotAhead)
{
    struct Case {
        bool offline, ahead;
        float peak;
    };
    hosting(false);
    for (const Case c : {Case{true, false, 0.8f}, Case{false, false, 0.0f}, Case{true, true, 0.0f}}) {
        SCOPED_TRACE(testing::Message() << "offline " << c.offline << ", ahead " << c.ahead);
        juce::AudioBuffer<float> b(2, 64);
        b.clear();
        // The louder sample is negative and on the right, so a result of 0.8 needs absolute values
        // and both channels.
        b.setSample(1, 5, -0.8f);
        b.setSample(0, 9, 0.5f);
        render::runOutputStage(e, b, 64, c.offline, c.ahead);
        EXPECT_EQ(render::takeOfflinePeak(st), c.peak);
        // Taking the peak also clears it, so a second take gives 0.
        EXPECT_EQ(render::takeOfflinePeak(st), 0.0f);
    }
}

TEST_F(OutputStageTest, HostedBlocksNeitherAllocateNorLock)
{
    hostPlugin(2);
    auto notes = std::make_unique<render::MidiOutputState>();
    notes->events[0] = {3, 0x99, 36, 100};
    notes->events[1] = {40, 0x89, 36, 0};
    notes->eventCount = 2;
    st.midiOut = notes.get();
    settle(50.0f);
    host.pmixGainDb[1].store(-3.0f);
    // A ramp of 1000 samples runs across the first four blocks, so the counted span covers both
    // the moving gain and the gain at rest.
    st.fullKitGain = {1.0f, 0.5f, 1.0f, 1000, 0};
    juce::AudioBuffer<float> b(2, kBlock);
    const auto countersBefore = st.mixBlocks.load();

    // The buffer, the notes and the hosted plug-in are all made before this point, because their
    // allocations would be counted too.
    const kv6::test::RealtimeScope scope;
    for (int k = 0; k < 100; ++k) {
        // Three blocks off and three on: 768 samples, enough for each 240-sample fade to finish
        // before the next one starts.
        st.soloWord.store(k % 6 < 3 ? 0u : 1u);  // the crossfade keeps moving
        b.clear();
        render::runOutputStage(e, b, kBlock, k % 2 == 0, false);
    }
    const kv6::test::RtCounts seen = scope.counts();
    EXPECT_TRUE(seen.clean()) << seen.describe();
    EXPECT_EQ(st.mixBlocks.load(), countersBefore + 100);
    // Rules out an empty pass, in which the plug-in failed and the counted blocks did less work.
    EXPECT_EQ(st.failedRuns.load(), 0u);
    st.midiOut = nullptr;
}

}  // namespace
