/*
 * Runs whole blocks through a processor bound to an ARA document controller and checks, for the
 * role values 1 to 4, what lands in the buffer and which counters move. The fixture prepares the
 * processor at 48 kHz, points its block state at the fixture's own controller and hooks in a probe
 * that records block renders. A test picks a role, places the playhead with at() and then calls
 * block(), in that order. State carries over from block to block within a test: loop wraps, the
 * re-arm position, the ahead window and the time-out flag all depend on the blocks before.
 */
#include "processor/block/BlockFixture.h"

#include <thread>

using Access = kv6::test::ProcessorAccess;

using kv6::Kolvaren6AudioProcessor;
using kv6::test::BlockTest;
using kv6::test::FakeClock;
using kv6::test::FakeModel;
using kv6::test::FakePlayHead;
namespace ara = kv6::ara;

namespace {

// Filled by count() through the probe's context pointer, so lengths holds one entry per probe
// call, in call order.
struct Counting {
    int calls = 0;
    std::vector<int> lengths;
};

// The context is untyped and must point to a Counting; SetUp passes the fixture's renders.
bool count(void* context, juce::AudioBuffer<float>& b)
{
    auto& c = *static_cast<Counting*>(context);
    ++c.calls;
    c.lengths.push_back(b.getNumSamples());
    return true;
}

class AraRoleTest : public BlockTest {
protected:
    std::unique_ptr<Kolvaren6AudioProcessor> p;
    FakePlayHead head;
    ara::AraDocumentController6 controller;
    ara::AraRenderer6 renderer;
    // Starts at 1 s and lasts 1 s, which at 48 kHz is samples 48000 to 96000. With null for its
    // last two values it covers positions but renders nothing.
    ara::AraPlaybackRegion6 region{1.0, 1.0, 0.0, 1.0, nullptr, nullptr};
    Counting renders;
    FakeModel model;

    void SetUp() override
    {
        BlockTest::SetUp();
        p = make(juce::AudioProcessor::wrapperType_VST3);
        p->prepareToPlay(48000.0, 512);
        p->setPlayHead(&head);
        Access::host(*p).araBound = true;
        Access::blockState(*p).araController = &controller;
        Access::blockState(*p).renderProbe = kv6::block::RenderProbe{&count, &renders};
        renderer.regions = {&region};
        // The default playhead is the first sample of region, playing; a test that never calls
        // at() runs all its blocks there.
        head.info.setTimeInSamples(48000);
        head.info.setIsPlaying(true);
    }
    void TearDown() override
    {
        // Members are destroyed in reverse order of declaration, so head and model go before p.
        // The processor has to let go of both while they still exist.
        p->setPlayHead(nullptr);
        Access::blockState(*p).model = nullptr;
    }

    void role(std::uint8_t r)
    {
        Access::blockState(*p).araRole = r;
        // editorPair goes with role 3 alone and is cleared for the other values, so the two
        // settings cannot disagree within a test.
        Access::blockState(*p).editorPair = r == 3;
    }
    void block(juce::AudioBuffer<float>& b, juce::MidiBuffer& midi)
    {
        const juce::ScopedLock lock(p->getCallbackLock());
        p->processBlock(b, midi);
    }
    void block(juce::AudioBuffer<float>& b)
    {
        juce::MidiBuffer midi;
        block(b, midi);
    }
    void at(std::int64_t position, bool playing)
    {
        // The values stay until the next at(), so two block() calls in a row report the same
        // position. The re-arm and ahead tests rely on that.
        head.info.setTimeInSamples(position);
        head.info.setIsPlaying(playing);
    }
};

TEST_F(AraRoleTest, TransportOnlyLeavesTheBufferUntouched)
{
    role(4);
    p->hostLoopChanged(true, 1000, 5000);
    juce::AudioBuffer<float> b(14, 512);
    fill(b);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 36, 1.0f), 0);
    at(2000, true);
    block(b, midi);
    EXPECT_TRUE(midi.isEmpty());
    for (int ch = 0; ch < 14; ++ch)
        EXPECT_EQ(b.getSample(ch, 100), static_cast<float>(ch + 1) + 0.1f) << ch;
    EXPECT_EQ(controller.loopStart.load(), 1000);
    EXPECT_EQ(controller.loopEnd.load(), 5000);
    EXPECT_EQ(renders.calls, 0);

    at(1500, true);  // back inside the loop: a wrap
    block(b, midi);
    EXPECT_EQ(controller.loopWraps.load(), 1);
    at(6000, true);
    block(b, midi);
    at(500, true);  // before the previous position, outside the loop: no wrap
    block(b, midi);
    EXPECT_EQ(controller.loopWraps.load(), 1);
    // A stopped block takes the wrap count from 1 back to 0 but still stores its own position and
    // state.
    at(500, false);
    block(b, midi);
    EXPECT_EQ(controller.loopWraps.load(), 0);
    EXPECT_EQ(Access::blockState(*p).role4Position, 500);
    EXPECT_FALSE(Access::blockState(*p).role4Playing);
}

TEST_F(AraRoleTest, RegionsToTheOutputWithAndWithoutARenderer)
{
    role(1);
    juce::AudioBuffer<float> b(2, 512);
    fill(b);
    // No playbackRenderer is set yet: the filled buffer must come back silent, and its 512 samples
    // count as played all the same.
    block(b);
    auto& st = Access::blockState(*p).araStats;
    EXPECT_EQ(st.noRendererBlocks.load(), 1);
    EXPECT_EQ(b.getMagnitude(0, 512), 0.0f);
    EXPECT_EQ(renders.calls, 0);  // no block render on this road
    EXPECT_EQ(st.playedSamples.load(), 512);

    Access::blockState(*p).playbackRenderer = &renderer;
    renderer.active = true;
    fill(b);
    block(b);
    EXPECT_EQ(st.rendererBlocks.load(), 1);
    EXPECT_EQ(st.silentBlocks.load(), 1);  // the regions rendered nothing
    EXPECT_EQ(controller.inUse.load(), 0);
    // The write counter is one past the newest note, and the mask folds it into slots 0 to 255: a
    // counter of 257 gives slot 0.
    const auto& note = Access::blockState(*p).transportNotes[(Access::blockState(*p).transportNoteWrite.load() - 1) & 255u];
    EXPECT_EQ(note.regions, 1);
    EXPECT_EQ(note.regionStart, 48000);
    EXPECT_EQ(note.regionEnd, 96000);

    // A stopping controller is not used.
    controller.stopping = 1;
    // The renderer is still set and active here, yet the block lands in the same counter as one
    // without a renderer.
    block(b);
    EXPECT_EQ(st.noRendererBlocks.load(), 2);
    controller.stopping = 0;

    at(48000, false);
    block(b);
    EXPECT_EQ(st.stoppedBlocks.load(), 1);
}

TEST_F(AraRoleTest, RegionsAsInputAreRenderedWithoutGatheringOnTheAudioThread)
{
    role(2);
    ara::AraPlaybackRegion6 second{3.0, 1.0, 0.0, 1.0, nullptr, nullptr};
    ara::AraRegionSequence6 sequence;
    // region can be reached twice, directly and through the sequence, while second starts at 3 s,
    // well past the block at 1 s. The probe must still fire just once.
    sequence.regions = {&region, &second};
    ara::AraRenderer6 editor;
    editor.regions = {&region};
    editor.sequences = {&sequence};
    Access::blockState(*p).editorRenderer = &editor;
    juce::AudioBuffer<float> b(2, 512);
    block(b);
    EXPECT_EQ(renders.calls, 1);  // then rendered as input
    EXPECT_EQ(controller.inUse.load(), 0);
}

TEST_F(AraRoleTest, EditorPairRendersAheadOfThePositionAndSplitsAtTheLoopEnd)
{
    role(3);
    Access::blockState(*p).playbackRenderer = &renderer;
    renderer.active = true;
    const std::int64_t lookAhead = Access::engine(*p).renderEngine.derived.lookAhead;
    // The loop numbers further down are built on this value, so the test ends here if it differs.
    ASSERT_EQ(lookAhead, 3840);
    juce::AudioBuffer<float> b(2, 512);
    fill(b);
    at(100000, true);
    block(b);
    auto& st = Access::blockState(*p).araStats;
    EXPECT_EQ(st.normalBlocks.load(), 1);
    EXPECT_EQ(Access::blockState(*p).pair.displayPosition.load(), 100000 + lookAhead);
    EXPECT_EQ(renders.lengths, std::vector<int>{512});
    EXPECT_EQ(b.getMagnitude(0, 512), 0.0f);  // cleared, then the (silent) regions

    // The render position crosses the loop end: two parts, the second wrapped.
    p->hostLoopChanged(true, 0, 4096);
    renders.lengths.clear();
    // Rendering starts at 0 + 3840, 256 samples short of the loop end at 4096, and the other 256
    // go on from the loop start. The display position keeps the start of the first part, 3840.
    at(0, true);
    block(b);
    EXPECT_EQ(renders.lengths, (std::vector<int>{256, 256}));
    EXPECT_EQ(Access::blockState(*p).pair.displayPosition.load(), lookAhead);
    p->hostLoopChanged(false, 0, 0);

    // A block that does not fit renders silence.
    juce::AudioBuffer<float> mono(1, 512);
    fill(mono);
    renders.lengths.clear();
    // With one channel instead of two the probe must not fire, and the filled samples must not
    // pass through.
    block(mono);
    EXPECT_TRUE(renders.lengths.empty());
    EXPECT_EQ(mono.getMagnitude(0, 512), 0.0f);
}

TEST_F(AraRoleTest, EditorPairReArmsAfterAWarmUpAndResumesAtTheSamePosition)
{
    role(3);
    Access::blockState(*p).playbackRenderer = &renderer;
    renderer.active = true;
    // A leftover that does not match the playhead at 5000, so it cannot count as a finished
    // warm-up; it is here to be seen cleared at the end.
    Access::blockState(*p).warmUp.araWarmStartPosition = 777;
    juce::AudioBuffer<float> b(2, 512);
    at(5000, false);
    block(b);
    auto& st = Access::blockState(*p).araStats;
    EXPECT_EQ(st.rearmBlocks.load(), 1);
    EXPECT_EQ(st.normalBlocks.load(), 0);
    EXPECT_EQ(Access::blockState(*p).pair.rearmPosition, 5000);
    block(b);  // the same position right after: the normal road
    EXPECT_EQ(st.normalBlocks.load(), 1);
    EXPECT_EQ(Access::blockState(*p).pair.rearmPosition, -1);
    EXPECT_EQ(Access::blockState(*p).warmUp.araWarmStartPosition.load(), -1);  // cleared outside the ahead road
}

TEST_F(AraRoleTest, EditorPairRendersAheadOfAPlaybackStart)
{
    role(3);
    Access::blockState(*p).playbackRenderer = &renderer;
    renderer.active = true;
    setParameter(*p, "input.mode", 2.0f);
    model.latencySamples = 1000;
    Access::blockState(*p).model = &model;
    // The lead: the largest latency the engine reports, plus the model's.
    std::int64_t lead = 0;
    // Takes the maximum over the reported slots, not their sum; the model's 1000 samples are then
    // added on top.
    for (const auto& slot : Access::engine(*p).renderEngine.latencyTable)
        if (slot.reported != 0)
            lead = std::max(lead, slot.length);
    lead += 1000;
    juce::AudioBuffer<float> b(2, 512);
    at(20000, false);
    block(b);
    const auto& w = Access::blockState(*p).ahead;
    EXPECT_TRUE(w.armed);
    EXPECT_EQ(w.lead, lead);
    EXPECT_EQ(w.to, 20000 + lead);
    // The planner's pre-roll (the lead: no model path, no ahead time) and a
    // quarter second, the first part rendered.
    const std::int64_t length = lead + 12000;
    // The lead cancels out: 20000 - 12000 + 512 = 8512, whatever the engine reports.
    EXPECT_EQ(w.from, 20000 + lead - length + 512);
    // Rounds up to whole blocks. One part is already rendered, the loop does all but one of the
    // rest, and the block after it finishes the window. A length of 13000 would give 26 parts: 1 +
    // 24 + 1.
    const int parts = static_cast<int>((length + 511) / 512);
    for (int i = 0; i < parts - 2; ++i)
        block(b);
    EXPECT_FALSE(w.done);
    block(b);  // parts of at most 512 cover the window
    EXPECT_TRUE(w.done);
    EXPECT_EQ(w.from, w.to);
    EXPECT_EQ(Access::blockState(*p).araStats.aheadDone.load(), 1);
    // The block the pair now expects to have gone before ends exactly at the playhead, so playback
    // from 20000 counts as a continuation.
    EXPECT_EQ(Access::blockState(*p).pair.expected.position + Access::blockState(*p).pair.expected.numSamples, 20000);

    // A position the warm-up already rendered completes at once, after the re-arm block.
    Access::blockState(*p).warmUp.araWarmStartPosition = 30000;
    Access::blockState(*p).warmUp.araWarmStartLatency = lead;
    Access::blockState(*p).warmUp.araWarmStartReady = 1;
    at(30000, false);
    block(b);
    EXPECT_EQ(Access::blockState(*p).araStats.rearmBlocks.load(), 1);
    block(b);
    EXPECT_EQ(Access::blockState(*p).araStats.aheadHits.load(), 1);
    EXPECT_TRUE(w.done);
    EXPECT_EQ(w.from, 30000 + lead);
    EXPECT_EQ(Access::blockState(*p).warmUp.araWarmStartPosition.load(), -1);

    // A document being edited refuses readers: the window waits for it.
    controller.stopping = 1;
    // Snapshot of the count: the refused block must leave it alone and the next one must raise it
    // by one.
    const int rendered = renders.calls;
    at(40000, false);
    block(b);
    EXPECT_TRUE(w.armed);
    // The window is armed in full, from 40000 - 12000 = 28000, and its start does not move until a
    // part is really rendered.
    EXPECT_EQ(w.from, 40000 + lead - length);
    EXPECT_EQ(renders.calls, rendered);
    controller.stopping = 0;
    block(b);
    EXPECT_EQ(w.from, 40000 + lead - length + 512);
    EXPECT_EQ(renders.calls, rendered + 1);
    EXPECT_EQ(controller.inUse.load(), 0);
}

TEST_F(AraRoleTest, EditorPairWaitsForTheAnalysisInNonRealtimeRenders)
{
    role(3);
    Access::blockState(*p).trackBoundHost = true;
    Access::blockState(*p).playbackRenderer = &renderer;
    Access::blockState(*p).clock = FakeClock::clock();
    p->setNonRealtime(true);
    controller.analysisStarted = 1;
    juce::AudioBuffer<float> b(2, 512);
    std::thread t([&] { block(b); });
    t.join();
    auto& st = Access::blockState(*p).araStats;
    EXPECT_EQ(FakeClock::sleeps.load(), 2500u);  // 2 ms steps up to 5 s
    EXPECT_EQ(st.waitTimeouts.load(), 1);
    EXPECT_EQ(st.waits.load(), 1);
    EXPECT_FLOAT_EQ(st.longestWaitMs.load(), 5000.0f);
    // After a time-out (outside AAX) the wait is skipped.
    std::thread again([&] { block(b); });
    again.join();
    EXPECT_EQ(FakeClock::sleeps.load(), 2500u);

    // Finished analysis: no wait.
    Access::blockState(*p).araStats.waitTimedOut = false;
    controller.analysisDone = 1;
    std::thread done([&] { block(b); });
    done.join();
    EXPECT_EQ(FakeClock::sleeps.load(), 2500u);
}

}  // namespace
