// The host around in-process plug-ins: the chain's life and render, the
// display-name and channel-code rules, the change watch and the state capture.
#include "hosting/FakeHostedPlugin.h"
#include "hosting/KVPluginHost.h"

#include "../audio/LogLines.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <thread>

using kv6::KVPluginHost;
using kv6::test::FakeHostedPlugin;
namespace host = kv6::host;
namespace state = kv6::state;

namespace {

// The host's clocks, stepped by the tests.
double fakeHiRes = 1.0e6;
// SetUp leaves both clocks where the previous test put them, so tests step or measure from the
// current value (fakeCounter += 10000, fakeHiRes - closedAgoMs) and never assume a start.
std::uint32_t fakeCounter = 100000;
double hiResNow() { return fakeHiRes; }
std::uint32_t counterNow() { return fakeCounter; }

// A fake whose state is a few bytes, or that throws when asked for it.
class StatefulFake : public FakeHostedPlugin {
public:
    using FakeHostedPlugin::FakeHostedPlugin;
    bool stateThrows = false;
    int stateReads = 0;
    // Stays empty until a state is handed over, which is how a test tells that none was.
    std::vector<std::uint8_t> restored;
    void getStateInformation(juce::MemoryBlock& block) override
    {
        // Counted before the throw, so a failed read shows up too.
        ++stateReads;
        if (stateThrows)
            throw std::runtime_error("no state today");
        const std::uint8_t bytes[] = {7, 8, 9};
        block.replaceAll(bytes, sizeof(bytes));
    }
    void setStateInformation(const void* data, int size) override
    {
        const auto* b = static_cast<const std::uint8_t*>(data);
        restored.assign(b, b + size);
    }
};

class HostedChainTest : public ::testing::Test {
protected:
    // Declared before the host so that JUCE's message manager exists when the host is built and is
    // still there when it is destroyed.
    juce::ScopedJuceInitialiser_GUI juce;
    KVPluginHost h;

    void SetUp() override
    {
        kv6::diag::testhooks::reset();
        h.clock = {hiResNow, counterNow};
        // Tests that do not prepare again rely on these numbers: blocks of up to 256 samples run,
        // longer ones are skipped.
        h.prepareNow(48000.0, 256);
    }

    // Negotiates a fresh fake with every output at its own level; the fake or null.
    template <class Fake = FakeHostedPlugin>
    Fake* host(int outputs, int inputs = 0, const juce::String& state = {})
    {
        auto made = std::make_unique<Fake>(outputs, inputs);
        // Channel c carries 0.1 * (c + 1), so left is 0.1, right 0.2 and a third channel 0.3; a
        // swapped or missing channel changes the sums the tests compare.
        for (int c = 0; c < 32; ++c)
            made->level[static_cast<std::size_t>(c)] = 0.1f * static_cast<float>(c + 1);
        // The raw pointer is taken before ownership moves on. If negotiation fails, the instance
        // stays in the local unique_ptr and dies with this call, hence null is returned instead of
        // a dangling pointer.
        Fake* fake = made.get();
        std::unique_ptr<juce::AudioPluginInstance> instance = std::move(made);
        h.loadedDesc.name = "Fake hosted plug-in";
        const juce::String problem = h.negotiateBuses(instance, state);
        EXPECT_EQ(problem, "");
        return problem.isEmpty() ? fake : nullptr;
    }

    // One block of n samples through the host's audio-side steps; whether it ran.
    bool block(int n)
    {
        bool ran = false;
        // No chain comes back for a block that is too long or while a preparation is pending;
        // runBlock can also refuse a block it has already rendered. Both cases end in skipBlock,
        // and endBlock follows whatever happened, because a skipped block must move the epoch on
        // as well.
        if (host::HostedChain* chain = h.chainForBlock(n)) {
            bool threw = false;
            ran = h.runBlock(*chain, n, nullptr, nullptr, threw);
        }
        if (!ran)
            h.skipBlock();
        h.endBlock();
        return ran;
    }
    // Reads the live chain's mix of the last block, so it is valid only while a chain is
    // published, not after unloadNow.
    const float* left() const { return h.live.chain.load()->sum.getReadPointer(0); }
    const float* right() const { return h.live.chain.load()->sum.getReadPointer(1); }
};

// ---- Pure rules -------------------------------------------------------------------------

TEST(HostedRules, BusDisplayName)
{
    struct Case {
        const char* plugin;
        const char* bus;
        const char* shown;
    };
    // The plug-in's name is removed from the front, then the separators after it: "Tone Box -
    // Kick" loses "Tone Box", then " - ", and "Kick" is left. When the front does not match or
    // nothing would remain, the bus name comes back whole.
    const Case cases[] = {
        {"Tone Box", "Tone Box - Kick", "Kick"},
        {"Tone Box", "tone box: Snare", "Snare"},          // ASCII letters without case
        {"Tone Box", "TONE BOX_\t-Hat", "Hat"},            // every separator
        {"Tone Box", "Tone Box \xC2\xB7 Ride", "Ride"},    // the UTF-8 middle dot
        {"Tone Box", "Tone Box 1", "1"},
        {"Tone Box", "tone box", "tone box"},              // not longer than the plug-in's name
        {"Tone Box", "Tone Bo", "Tone Bo"},
        {"Tone Box", "Tone Box!", "!"},                    // one byte longer: what follows stays
        {"Tone Box", "Tone Box - ", "Tone Box - "},        // nothing left: the whole name
        {"Tone Box", "Tone Bax - Kick", "Tone Bax - Kick"}, // not the plug-in's name
        {"", "Main", "Main"},
        {"Ünï", "ünï Out", "ünï Out"},                      // bytes beyond ASCII compare exactly
        {"Ünï", "Ünï Out", "Out"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::busDisplayName(c.plugin, c.bus), c.shown) << c.plugin << " / " << c.bus;
}

TEST(HostedRules, ChannelCodes)
{
    using V = std::vector<std::uint8_t>;
    // The argument lists channels per bus; the result has one code per channel: 1 for left, 2 for
    // right, 0 for a mono channel that goes to both sides. A bus is cut into pairs and an odd last
    // channel becomes 0, so {1, 2, 3} gives 0, then 1 2, then 1 2 0.
    EXPECT_EQ(host::channelCodesFor({2}), (V{1, 2}));
    EXPECT_EQ(host::channelCodesFor({1}), (V{0}));
    EXPECT_EQ(host::channelCodesFor({3}), (V{1, 2, 0}));
    EXPECT_EQ(host::channelCodesFor({6}), (V{1, 2, 1, 2, 1, 2}));
    EXPECT_EQ(host::channelCodesFor({1, 2, 3}), (V{0, 1, 2, 1, 2, 0}));
    EXPECT_EQ(host::channelCodesFor(std::vector<int>(12, 2)).size(), 24u);
    EXPECT_EQ(host::channelCodesFor(std::vector<int>(13, 2)).size(), 24u);  // stops at 24
    // 23 channels give eleven pairs and a 0, which leaves room for exactly one more code, the mono
    // bus's 0.
    EXPECT_EQ(host::channelCodesFor({23, 1}).back(), 0);
    // 5 ms at 44100 Hz is 220.5 samples and comes out as 220. At 100 Hz it would be half a sample,
    // and the result is held at 1 or more so that the ramp always has a length.
    EXPECT_EQ(host::rampSamplesFor(44100.0), 220);
    EXPECT_EQ(host::rampSamplesFor(48000.0), 240);
    EXPECT_EQ(host::rampSamplesFor(100.0), 1);
    EXPECT_EQ(host::rampSamplesFor(0.0), 1);
}

// ---- The chain and its render -----------------------------------------------------------

TEST_F(HostedChainTest, RetiredChainIsFreedTwoEpochsLater)
{
    host(2);
    const host::HostedChain* first = h.current;
    // The epoch is set by hand in place of finished blocks. The swap stamps the old chain with 10;
    // at 11 it must stay, at 12 it may go. The skipped and the run block at the end then take 12
    // to 14.
    h.live.epoch.store(10);
    host(1);
    ASSERT_EQ(h.live.retired.size(), 1u);
    EXPECT_EQ(h.live.retired[0].chain, first);
    EXPECT_EQ(h.live.retired[0].epoch, 10u);
    h.live.epoch.store(11);
    h.collectRetired();
    EXPECT_EQ(h.live.retired.size(), 1u) << "a block that began before the swap may still run it";
    h.live.epoch.store(12);
    h.collectRetired();
    EXPECT_TRUE(h.live.retired.empty());
    // Blocks move the epoch on whether the chain ran or not.
    h.preparePending.store(1);
    block(64);
    h.preparePending.store(0);
    block(64);
    EXPECT_EQ(h.live.epoch.load(), 14u);
}

TEST_F(HostedChainTest, RampTakesFiveMsAndStartsAtTheChannelsGain)
{
    for (const double rate : {44100.0, 48000.0}) {
        SCOPED_TRACE(rate);
        h.prepareNow(rate, 512);
        // Stored before the chain is built, since the chain takes its starting gain from here; set
        // later, the first block would ramp and left()[0] would not be at the start gain.
        h.pmixGainDb[0].store(-6.0f);
        h.pmixGainDb[1].store(0.0f);
        host(2);
        const int ramp = h.current->rampSamples;
        EXPECT_EQ(ramp, rate == 44100.0 ? 220 : 240);
        const float start = std::pow(10.0f, -6.0f / 20.0f);
        EXPECT_EQ(h.current->gainRamp[0].current, start) << "a new chain starts at the gain, not at unity";
        ASSERT_TRUE(block(512));
        EXPECT_FLOAT_EQ(left()[0], 0.1f * start);
        EXPECT_FLOAT_EQ(right()[0], 0.2f);  // left and right differ

        h.pmixGainDb[0].store(0.0f);  // a step of +6 dB
        ASSERT_TRUE(block(512));
        // The ramp is linear in gain, not in dB, and its first sample is already one step in. At
        // 48 kHz that is (1 - 0.5012) / 240, about 0.0021, so left()[0] is near 0.0503.
        const float step = (1.0f - start) / static_cast<float>(ramp);
        EXPECT_NEAR(left()[0], 0.1f * (start + step), 1e-6f);
        EXPECT_LT(left()[ramp - 2], 0.1f) << "still ramping one sample before the end";
        // Compared exactly: the ramp has to land on the target itself, not on a sum of steps that
        // is merely close. The 512-sample block holds the whole ramp, so both its end and the
        // steady part are visible.
        EXPECT_EQ(left()[ramp - 1], 0.1f) << "the target after exactly rampSamples";
        EXPECT_EQ(left()[511], 0.1f);
        // Without this the next rate's prepareNow would negotiate the old instance again before
        // the new one is hosted.
        h.unloadNow();
    }
}

TEST_F(HostedChainTest, MonoChannelsReachBothSidesAndMetersDecay)
{
    host(3);  // left, right, and a mono last channel
    ASSERT_TRUE(block(64));
    // The mono channel goes to both sides at about -3 dB: 0.3 * 0.7071 is 0.2121, so left is
    // 0.3121 and right 0.4121. Its meter shows 0.3, the channel's own peak before that factor.
    EXPECT_FLOAT_EQ(left()[5], 0.1f + 0.3f * 0.70710677f);
    EXPECT_FLOAT_EQ(right()[5], 0.2f + 0.3f * 0.70710677f);
    EXPECT_FLOAT_EQ(h.outputMeters[0].load(), 0.1f);
    EXPECT_FLOAT_EQ(h.outputMeters[2].load(), 0.3f);
    EXPECT_EQ(h.outputMeters[3].load(), 0.0f);

    // A block longer than the chain's is skipped, and so is every block while a
    // preparation is pending: the meters decay by 0.952 each time.
    EXPECT_FALSE(block(257));
    EXPECT_FLOAT_EQ(h.outputMeters[2].load(), 0.3f * 0.952f);
    h.preparePending.store(1);
    EXPECT_FALSE(block(64));
    EXPECT_FLOAT_EQ(h.outputMeters[2].load(), 0.3f * 0.952f * 0.952f);
    h.preparePending.store(0);
    EXPECT_TRUE(block(256));  // exactly the chain's block
}

// Meters a wider chain left above 0 (its last block may land after the new chain's reset)
// fall by 0.952 a block on the first and the last unrouted channel, and reach exactly 0
// once below -120 dB instead of creeping through the subnormals.
TEST_F(HostedChainTest, UnroutedMetersALastBlockLeftFallToRest)
{
    host(2);
    h.outputMeters[2].store(0.5f);
    h.outputMeters[23].store(0.25f);
    // These follow the meters with the same float multiplication, one per block, which is why
    // exact comparison holds. They keep falling after the meter has been set to 0, so the expected
    // value switches to 0 below 1.0e-6.
    float m2 = 0.5f, m23 = 0.25f;
    int blocks = 0;
    while (h.outputMeters[2].load() != 0.0f && blocks < 400) {
        ASSERT_TRUE(block(64));
        ++blocks;
        m2 *= 0.952f;
        m23 *= 0.952f;
        EXPECT_EQ(h.outputMeters[2].load(), m2 < 1.0e-6f ? 0.0f : m2) << "block " << blocks;
        EXPECT_EQ(h.outputMeters[23].load(), m23 < 1.0e-6f ? 0.0f : m23) << "block " << blocks;
    }
    // From 0.5, a factor of 0.952 a block needs about 267 blocks to pass 1.0e-6. The bound of 400
    // ends the loop if a meter never comes to rest; meter 23 starts lower and gets there first.
    EXPECT_LT(blocks, 400) << "0.5 reaches rest within 300 blocks";
    EXPECT_EQ(h.outputMeters[23].load(), 0.0f);
    EXPECT_EQ(h.outputMeters[1].load(), 0.2f) << "a routed meter is held at its channel's peak";
}

TEST_F(HostedChainTest, ALongerBlockAfterAPrepareForAShorterOneIsSkipped)
{
    host(2);
    h.prepareNow(48000.0, 512);  // the same instance, negotiated again
    ASSERT_NE(h.current, nullptr);
    EXPECT_EQ(h.current->blockSize, 512);
    // SetUp prepared for 256, so this block runs only if the second prepare rebuilt the chain with
    // the larger size.
    EXPECT_TRUE(block(512));
    EXPECT_FALSE(block(1024));
}

TEST_F(HostedChainTest, ABlockWithItsMidiNeitherAllocatesNorGrowsTheBuffer)
{
    FakeHostedPlugin* fake = host(2);
    // The fill callback captures nothing and gets its data through the void pointer, so the note
    // count travels in this struct.
    struct Notes {
        int count;
    } notes{384};
    const auto fill = [](void* ctx, juce::MidiBuffer& midi, int n) noexcept {
        for (int i = 0; i < static_cast<Notes*>(ctx)->count; ++i) {
            const std::uint8_t bytes[3] = {0x99, static_cast<std::uint8_t>(36 + i % 40), 100};
            // With 384 notes in 256 samples the offsets run 0 to 255 and then 0 to 127 again, so
            // the later notes are inserted among the earlier ones and not just appended.
            midi.addEvent(bytes, 3, i % n);
        }
    };
    host::HostedChain* chain = h.chainForBlock(256);
    ASSERT_NE(chain, nullptr);
    // If the buffer had to grow beyond what the chain reserved, its storage would normally move;
    // the same address after the block shows that the notes fit.
    const auto* storage = chain->midi.data.getRawDataPointer();
    bool threw = false;
    EXPECT_TRUE(h.runBlock(*chain, 256, fill, &notes, threw));
    EXPECT_EQ(chain->midi.data.getRawDataPointer(), storage);
    EXPECT_EQ(fake->eventCount, 16);  // the fake keeps the first 16 it saw
}

TEST_F(HostedChainTest, AnInstanceThatThrowsOrGivesNonFiniteSamplesIsNotHeard)
{
    using Fault = FakeHostedPlugin::Fault;
    const struct {
        Fault fault;
        int channels;
    } cases[] = {
        {Fault::throws, 2},   {Fault::nonFinite, 1}, {Fault::nonFinite, 2},
        {Fault::huge, 4},  // two channels on each side
        {Fault::dropsChannel, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault) * 100 + c.channels);
        FakeHostedPlugin* fake = host(c.channels);
        // A healthy block first, so that the refusal below can be put down to the fault and not to
        // the chain. The next case hosts a new fake, so no fault carries over.
        ASSERT_TRUE(block(64));
        fake->fault = c.fault;
        host::HostedChain* chain = h.chainForBlock(64);
        bool threw = false;
        EXPECT_FALSE(h.runBlock(*chain, 64, nullptr, nullptr, threw));
        // The flag separates a plug-in that threw from one whose output or layout was refused;
        // both give false.
        EXPECT_EQ(threw, c.fault == Fault::throws);
        h.endBlock();
    }
    // One channel at the float limit fits its side.
    FakeHostedPlugin* fake = host(2);
    fake->fault = Fault::huge;
    // With two outputs a side gets a single channel, so nothing is added to the largest float and
    // the sum stays finite. The four-channel case above adds two of them a side and overflows.
    EXPECT_TRUE(block(64));
}

TEST_F(HostedChainTest, ChainsArePublishedAndRetiredWhileBlocksRun)
{
    host(2);
    std::atomic<bool> stop{false};
    std::promise<void> running;
    std::thread audio([&] {
        // One block runs before the promise is set, so the swaps below start against an audio
        // thread known to be running.
        block(64);
        running.set_value();
        while (!stop.load())
            block(64);
    });
    ASSERT_EQ(running.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    for (int i = 0; i < 300; ++i) {
        // Every seventh round unloads; the others host one to five outputs, so the audio thread
        // meets no chain, mono, pairs and odd widths in turn. The gains are written and retired
        // chains collected in the same rounds, to overlap with running blocks.
        if (i % 7 == 6)
            h.unloadNow();
        else
            host(1 + i % 5);
        h.pmixGainDb[static_cast<std::size_t>(i % 3)].store(-static_cast<float>(i % 12));
        h.collectRetired();
    }
    stop.store(true);
    audio.join();
    // Two more blocks, and every retired chain can go.
    block(64);
    block(64);
    h.collectRetired();
    EXPECT_TRUE(h.live.retired.empty());
}

// ---- Negotiation with a live chain (the mend) --------------------------------------------

TEST_F(HostedChainTest, ATooWideInstanceLeavesTheLiveChainItsNamesAndItsInstance)
{
    FakeHostedPlugin* kept = host(2);
    h.pmixGainDb[1].store(-3.0f);
    // Kept as pointers so that the checks below prove it is the very same chain and instance, not
    // an equal one built anew.
    host::HostedChain* live = h.current;
    const juce::StringArray names = h.outputNames;
    std::unique_ptr<juce::AudioPluginInstance> wide = std::make_unique<FakeHostedPlugin>(26);
    h.loadedDesc.name = "Wide";
    const juce::String problem = h.negotiateBuses(wide, {});
    EXPECT_EQ(problem, "Kolvaren can host up to 24 outputs; Wide needs 26.");
    ASSERT_NE(wide, nullptr) << "the instance stays with the caller";
    // A failed load is reported while the earlier chain goes on playing, so loadFailed does not
    // mean that nothing is loaded.
    EXPECT_TRUE(h.loadFailed);
    EXPECT_EQ(h.current, live);
    EXPECT_EQ(h.live.chain.load(), live);
    EXPECT_EQ(h.outputNames, names);
    EXPECT_EQ(h.changeWatch.watched, kept);
    EXPECT_TRUE(h.live.retired.empty());
    EXPECT_TRUE(block(64));
    EXPECT_EQ(kv6::test::eventLines(host::event::tooManyOutputs).back(), "D 0x0908 26 24 | Wide");
}

TEST_F(HostedChainTest, AStateThatIsNotBase64LeavesThePluginAtItsDefaults)
{
    // host() also expects an empty problem text here: a state that cannot be decoded is not a
    // reason to refuse the plug-in.
    StatefulFake* fake = host<StatefulFake>(2, 0, "not base64 at all!");
    ASSERT_NE(fake, nullptr);
    EXPECT_TRUE(fake->restored.empty());
    const std::uint8_t bytes[] = {1, 2, 3, 4};
    fake = host<StatefulFake>(2, 0, juce::Base64::toBase64(bytes, sizeof(bytes)));
    EXPECT_EQ(fake->restored, (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

// ---- The change watch -------------------------------------------------------------------

TEST_F(HostedChainTest, ChangeWatchMarksOnlyTheUsersChanges)
{
    // A change counts when the host is not busy and the editor is open or was closed less than
    // 1500 ms ago. The rows test both sides of that limit, and that busy wins over an open editor.
    struct Case {
        const char* name;
        int busy;
        bool editorOpen;
        double closedAgoMs;  // < 0: never closed
        bool parameter;      // a parameter change, else a state change with these details
        juce::AudioProcessorListener::ChangeDetails details;
        bool marked;
    };
    using D = juce::AudioProcessorListener::ChangeDetails;
    const D state = D{}.withNonParameterStateChanged(true);
    const Case cases[] = {
        {"editor open", 0, true, -1.0, true, {}, true},
        {"editor open, the host busy", 1, true, -1.0, true, {}, false},
        {"1 s after close", 0, false, 1000.0, true, {}, true},
        {"1499 ms after close", 0, false, 1499.0, false, state, true},
        {"1500 ms after close", 0, false, 1500.0, true, {}, false},
        {"2 s after close", 0, false, 2000.0, true, {}, false},
        {"never opened", 0, false, -1.0, true, {}, false},
        {"parameter info only", 0, true, -1.0, false, D{}.withParameterInfoChanged(true), false},
        {"program only", 0, true, -1.0, false, D{}.withProgramChanged(true), false},
        {"non-parameter state", 0, true, -1.0, false, state, true},
    };
    FakeHostedPlugin* fake = host(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h.changeWatch.busy = c.busy;
        h.changeWatch.editorOpen = c.editorOpen;
        h.changeWatch.editorClosedAtMs = c.closedAgoMs < 0.0 ? -1.0 : fakeHiRes - c.closedAgoMs;
        if (c.parameter)
            h.changeWatch.audioProcessorParameterChanged(fake, 0, 0.5f);
        else
            h.changeWatch.audioProcessorChanged(fake, c.details);
        // Taking the flags also clears them, so a row cannot inherit the mark of the one before.
        EXPECT_EQ(h.takeChangeFlags(), c.marked ? 1u : 0u);
    }
    h.changeWatch.busy = 0;
    h.changeWatch.editorOpen = true;
    // Another processor, and a report from another thread, never count.
    FakeHostedPlugin other(2);
    h.changeWatch.audioProcessorParameterChanged(&other, 0, 0.5f);
    std::thread([&] { h.changeWatch.audioProcessorParameterChanged(fake, 0, 0.5f); }).join();
    EXPECT_EQ(h.takeChangeFlags(), 0u);
    // The instance's own notification reaches the watch.
    fake->updateHostDisplay(state);
    h.changeWatch.dirtyFlags.fetch_or(2);  // a user load
    // A change made in the plug-in is bit 1 and the user load is bit 2; both are pending, so the
    // take gives 3, and the next one 0.
    EXPECT_EQ(h.takeChangeFlags(), 3u);
    EXPECT_EQ(h.takeChangeFlags(), 0u);
}

// ---- Capture ----------------------------------------------------------------------------

state::HostedPluginState someRecord()
{
    // The fields get values that differ from one another, tail bytes included, so that comparing
    // whole records reveals one that a capture loses or mixes up.
    state::HostedPluginState r;
    r.present = 1;
    r.identifier = "/nowhere/Gone.vst3";
    r.uid = 77;
    r.name = "Gone";
    r.pmixGainsDb = {1.0f, -2.0f};
    r.stateBlob = {5, 6};
    r.tailFormat = 3;
    r.tailBytes = {0xAA};
    return r;
}

TEST_F(HostedChainTest, CaptureWithNothingLoadedOrARestoreQueued)
{
    const state::HostedPluginState r = someRecord();
    h.applyStateNow(r);  // missing file: nothing loaded, the record kept
    EXPECT_TRUE(h.loadFailed);
    state::HostedPluginState out;
    h.captureState(out, true);
    EXPECT_EQ(out, r);
    std::thread([&] { h.captureOffMessageThread(out, true); }).join();
    EXPECT_EQ(out, r);

    // A restore handed over from another thread and not yet run is what a save gets.
    state::HostedPluginState queued = r;
    queued.name = "Queued";
    // join blocks the message thread, so applyState has to queue the record and return. Waiting
    // for the restore here would never end, as it can run only once the test pumps messages.
    std::thread([&] { h.applyState(queued); }).join();
    std::thread([&] { h.captureOffMessageThread(out, false); }).join();
    EXPECT_EQ(out, queued);
    EXPECT_EQ(kv6::test::eventLines(host::event::restorePosted), (std::vector<std::string>{"D 0x0919 1"}));
    // Pumping lets the posted restore run; it empties pending, and the record then shows up as the
    // requested one.
    ASSERT_TRUE(kv6::test::pumpUntil([&] { return !h.pending.has_value(); }, 3000));
    EXPECT_EQ(h.requested.name, "Queued");
}

TEST_F(HostedChainTest, CaptureOnTheMessageThreadAndOffItWithTheEditorClosed)
{
    StatefulFake* fake = host<StatefulFake>(2);
    h.loadedDesc.fileOrIdentifier = "/x/Fake.vst3";
    h.loadedDesc.uniqueId = 99;
    h.pmixGainDb[0].store(-1.5f);
    h.pmixGainDb[1].store(2.0f);
    const std::uint64_t count = h.snapshotCount;
    state::HostedPluginState out;
    // Called on the message thread itself, where it refreshes the snapshot at once, hence exactly
    // one more in the count.
    h.captureOffMessageThread(out, true);
    EXPECT_EQ(h.snapshotCount, count + 1);
    EXPECT_EQ(out.present, 1);
    EXPECT_EQ(out.enabled, 1);
    EXPECT_EQ(out.isAudioUnit, 0);
    EXPECT_EQ(out.tailFormat, 0);
    EXPECT_EQ(out.identifier, "/x/Fake.vst3");
    EXPECT_EQ(out.uid, 99);
    EXPECT_EQ(out.pmixGainsDb, (std::vector<float>{-1.5f, 2.0f}));
    EXPECT_EQ(out.stateBlob, (std::vector<std::uint8_t>{7, 8, 9}));

    // Off the message thread with the editor closed: at once, the live gains and
    // the given switch over the snapshot, no call into the plug-in.
    h.pmixGainDb[1].store(-4.0f);
    const int reads = fake->stateReads;
    const auto started = std::chrono::steady_clock::now();
    // The message thread is stuck in join, so a capture that waited for it would use up the 150 ms
    // limit; finishing within 100 ms shows that it did not wait.
    std::thread([&] { h.captureOffMessageThread(out, false); }).join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
    EXPECT_EQ(fake->stateReads, reads);
    EXPECT_EQ(out.enabled, 0);
    // The first gain is still the snapshot's value; the second was changed after the snapshot, so
    // -4 can only have come from the live gains.
    EXPECT_EQ(out.pmixGainsDb, (std::vector<float>{-1.5f, -4.0f}));
    EXPECT_EQ(kv6::test::eventLines(host::event::offThreadCapture), (std::vector<std::string>{"D 0x0916 0"}));
    std::thread([&] { h.captureOffMessageThread(out, false); }).join();
    EXPECT_EQ(kv6::test::eventLines(host::event::offThreadCapture).size(), 1u) << "logged once per host";
}

TEST_F(HostedChainTest, CaptureWithTheEditorShownWaitsAtMost150MsForABlockedMessageThread)
{
    host<StatefulFake>(2);
    h.refreshStateSnapshot();  // as a load leaves it
    h.editorShown.store(true);
    state::HostedPluginState out;
    // The message thread is blocked in this test's body while the save runs.
    const auto capture = [&] {
        auto saved = std::async(std::launch::async, [&] {
            const auto started = std::chrono::steady_clock::now();
            h.captureOffMessageThread(out, true);
            return std::chrono::steady_clock::now() - started;
        });
        // Blocks the message thread until the save is done, so the refresh the save asks for
        // cannot run and the wait must time out.
        return saved.get();
    };
    const auto first = capture();
    // The limit is 150 ms; 10 ms of slack allows for coarse timers.
    EXPECT_GE(first, std::chrono::milliseconds(140));
    EXPECT_LT(first, std::chrono::milliseconds(1000));
    EXPECT_EQ(out.present, 1) << "the last snapshot";
    EXPECT_EQ(kv6::test::eventLines(host::event::captureTimedOut), (std::vector<std::string>{"D 0x0917 150"}));
    fakeCounter += 10000;
    capture();
    EXPECT_EQ(kv6::test::eventLines(host::event::captureTimedOut).size(), 1u) << "10 s later: nothing";
    // The two steps add up to 30001 ms since the logged timeout, just past the 30 s during which
    // repeats stay quiet.
    fakeCounter += 20001;
    capture();
    EXPECT_EQ(kv6::test::eventLines(host::event::captureTimedOut).size(), 2u) << "more than 30 s: again";

    // With the message thread free, the refresh runs there and the wait ends with it.
    const std::uint64_t count = h.snapshotCount;
    auto saved = std::async(std::launch::async, [&] { h.captureOffMessageThread(out, true); });
    // Pumping, not get(), keeps this thread handling messages; with get() the save would time out
    // as before.
    ASSERT_TRUE(kv6::test::pumpUntil([&] { return saved.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 3000));
    EXPECT_GT(h.snapshotCount, count);
    h.editorShown.store(false);
}

TEST_F(HostedChainTest, APluginThatThrowsFromItsStateKeepsTheSnapshotAndBusyBalanced)
{
    StatefulFake* fake = host<StatefulFake>(2);
    h.refreshStateSnapshot();
    const state::HostedPluginState before = h.snapshot;
    fake->stateThrows = true;
    state::HostedPluginState out;
    // Falls back to the last good snapshot when the plug-in throws, so the save still has a state
    // to write.
    EXPECT_NO_THROW(h.captureOffMessageThread(out, true));
    EXPECT_EQ(out.stateBlob, before.stateBlob);
    // busy is raised around calls into the plug-in. If a throw left it above 0, the change watch
    // would ignore the user's changes from then on.
    EXPECT_EQ(h.changeWatch.busy, 0);
    EXPECT_NO_THROW(h.refreshStateSnapshot());
    EXPECT_EQ(h.snapshot, before);
    EXPECT_EQ(h.changeWatch.busy, 0);
    // The direct capture lets the exception through, unlike the two calls above, so its callers
    // must be ready for it.
    EXPECT_THROW(h.captureState(out, true), std::runtime_error);
    EXPECT_EQ(h.changeWatch.busy, 0);
}

TEST_F(HostedChainTest, PollSnapshotEvery500MsWhileTheEditorIsShownAndSavesComeOffThread)
{
    host<StatefulFake>(2);
    h.refreshStateSnapshot();
    // Sets the clock relative to the last snapshot, polls once and tells whether the count rose. A
    // refresh moves snapshotAtMs, so the next call measures from the new time.
    const auto refreshedAfter = [&](double ms, bool shown, bool seen) {
        const std::uint64_t count = h.snapshotCount;
        h.editorShown.store(shown);
        h.offThreadCaptureSeen.store(seen);
        fakeHiRes = h.snapshotAtMs + ms;
        h.pollSnapshot();
        return h.snapshotCount > count;
    };
    EXPECT_TRUE(refreshedAfter(500.0, true, true));
    // 500 ms is enough and 499 is not. The calls after it wait 800 ms but take away one condition
    // at a time: editor shown, off-thread saves seen, a plug-in loaded.
    EXPECT_FALSE(refreshedAfter(499.0, true, true));
    EXPECT_FALSE(refreshedAfter(800.0, false, true));
    EXPECT_FALSE(refreshedAfter(800.0, true, false));
    h.unloadNow();
    EXPECT_FALSE(refreshedAfter(800.0, true, true)) << "nothing loaded";
    h.editorShown.store(false);
}

}  // namespace
