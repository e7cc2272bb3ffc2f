// A kit file on disk loads into a lane of a real processor through its own
// kit-load road and pool, while another thread keeps processing blocks that
// neither allocate, free nor lock. A User load that picks another input lane
// carries the input's map data and stack along.
#include "processor/ProcessorFixture.h"
#include "KitApplySupport.h"
#include "analysis/map/session/MapSession.h"
#include "processor/prepare/Preparation.h"
#include "audio/voices/LaneInstruments.h"
#include "state/kitload/DropKit.h"
#include "support/RealtimeProbe.h"

#include <atomic>
#include <optional>
#include <thread>

namespace kv6::state {
namespace {

using ProcessorKitLoad = kv6::test::ProcessorFixture;

// The test's own thread plays the message thread and a second thread plays the host's audio
// thread. The load finishes through the pumping, so the main thread must keep pumping while it
// waits.
TEST_F(ProcessorKitLoad, KitOnDiskReachesLaneOneWhileBlocksRun)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    const std::string kit = test::writeFixtureKit(kv6::test::makeTempDir("prockit"), "snare.zem", 3);
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    p->prepareToPlay(48000.0, 256);
    EngineCore& engine = Access::engine(*p);
    ASSERT_NE(engine.kitLoads, nullptr);

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    kv6::test::RtCounts seen;
    std::thread audio([&] {
        // processBlock reads its inputs from and writes its outputs to the same buffer, so the
        // buffer needs the larger of the two channel counts.
        juce::AudioBuffer<float> buffer(p->getTotalNumInputChannels() > p->getTotalNumOutputChannels()
                                            ? p->getTotalNumInputChannels()
                                            : p->getTotalNumOutputChannels(),
                                        256);
        juce::MidiBuffer midi;
        // Room is reserved before the loop, so adding events within that size does not allocate
        // inside a counted block.
        midi.ensureSize(1024);
        for (int i = 0; !stop.load(); ++i) {
            buffer.clear();
            // The lock is taken before the probe's scope opens, and the scope closes before the
            // lock is released. The test's own locking therefore stays out of the counts.
            const juce::ScopedLock lock(p->getCallbackLock());
            const kv6::test::RealtimeScope scope;
            p->processBlock(buffer, midi);
            if (i >= 20)  // after the warm-up blocks
                seen += scope.counts();
            // Counted once the block is done: a value of 20 means that blocks 0 to 19 have
            // finished and that the next one is the first whose counts are added.
            blocks.fetch_add(1);
        }
    });
    // The load starts only after the warm-up, so each block that runs beside it is a counted one.
    ASSERT_TRUE(test::pumpUntil([&] { return blocks.load() >= 20; }));

    std::optional<ZemLoadOutcome> outcome;
    // outcome starts empty, so has_value() tells that the callback has run, whether the load
    // succeeded or failed. Success is checked on its own below.
    engine.kitLoads->loadZemAsync(1, kit, ZemLoadOrigin::User, [&](ZemLoadOutcome o) { outcome = std::move(o); });
    // The result is kept and asserted only after the join: ASSERT returns from the test, and
    // destroying a thread that is still joinable ends the program.
    const bool finished = test::pumpUntil([&] { return outcome.has_value(); });
    // Blocks go on for a while after the load has landed, so the counts also cover playing with
    // the new kit in the lane.
    test::pumpFor(50);
    stop.store(true);
    // seen is a plain object that the audio thread writes. The join orders its last write before
    // the reads below.
    audio.join();
    ASSERT_TRUE(finished);
    EXPECT_TRUE(outcome->ok()) << outcome->message;

    const Instrument* inst = engine.renderEngine.kitCells->lanes[1].load();
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(inst->sampleCount, 3);
    EXPECT_TRUE(inst->builtFor(48000));
    // The lane must get a detector configuration along with the instrument; the instrument cell
    // alone would not show that.
    EXPECT_NE(engine.renderEngine.kitCells->detectors[1].primary, nullptr);
    EXPECT_EQ(engine.kitLoads->laneKit(1).path, kit);
    EXPECT_GT(blocks.load(), 20);
    EXPECT_TRUE(seen.clean()) << seen.describe();
}

// The apply stores the lane's detection settings as its parameters give them;
// a changed setting drops the lane's live captures, an unchanged one keeps them.
TEST_F(ProcessorKitLoad, TheApplyStoresTheLanesDetectionSettingsOnlyWhenTheyChanged)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    const std::string kit = test::writeFixtureKit(kv6::test::makeTempDir("prockitset"), "kick.zem", 2);
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    // The poll's pending-rebuild check stores a changed lane's settings too (keeping
    // its captures): a tick between the change and the load would take it first.
    p->stopTimer();
    p->prepareToPlay(48000.0, 256);
    EngineCore& engine = Access::engine(*p);
    ASSERT_NE(engine.kitLoads, nullptr);
    map::MapSession& session = Access::services(*p).trackMap;
    prepare::Preparation& prep = Access::preparation(*p);
    // Each call has its own outcome, so an earlier result cannot end a later wait. The lambda
    // returns nothing, as ASSERT_TRUE needs: a failure there leaves the lambda, not the test.
    const auto load = [&] {
        std::optional<ZemLoadOutcome> outcome;
        engine.kitLoads->loadZemAsync(0, kit, ZemLoadOrigin::User, [&](ZemLoadOutcome o) { outcome = std::move(o); });
        ASSERT_TRUE(test::pumpUntil([&] { return outcome.has_value(); }));
        EXPECT_TRUE(outcome->ok()) << outcome->message;
    };

    load();
    EXPECT_TRUE(map::sameLaneDetectionSettings(session.laneSettings[0], prep.laneDetectionSettings(0)));
    EXPECT_EQ(session.laneSettings[0].detectPhaseFlip, 0);

    // Nothing changed: the lane's captures stay.
    session.captures[0].resize(1);
    // Taken after the first load, which may have moved the counter itself. The later checks
    // compare against this value, not against zero.
    const std::uint64_t revision = session.captureRevision;
    load();
    EXPECT_EQ(session.captures[0].size(), 1u);
    EXPECT_EQ(session.captureRevision, revision);

    // The lane's alignment mode changed: the new record is stored and the captures go.
    setParameter(*p, "kick.align.mode", 1.0f);
    // Lane 0 still holds the capture put in above, so finding it empty later is a real change.
    // Lane 1 gets one as a control.
    session.captures[1].resize(1);
    // The kit file is the same as before, so the dropped captures can come only from the changed
    // setting, not from a different kit.
    load();
    EXPECT_EQ(session.laneSettings[0].simpleAlign, 1);
    EXPECT_TRUE(map::sameLaneDetectionSettings(session.laneSettings[0], prep.laneDetectionSettings(0)));
    EXPECT_TRUE(session.captures[0].empty());
    // Exactly one step over both loads: the unchanged one left the counter alone and the changed
    // one raised it once.
    EXPECT_EQ(session.captureRevision, revision + 1);
    EXPECT_EQ(session.captures[1].size(), 1u);  // other lanes keep theirs
}

// The input's data lives in three places: the map's hits, the room's stack entries and the
// instrument cells. Each is checked on both lanes, because the data has to move rather than be
// copied.
TEST_F(ProcessorKitLoad, UserLoadOnAnotherLaneMovesTheInputLanesMapAndStack)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    const std::string kit = test::writeFixtureKit(kv6::test::makeTempDir("procmove"), "tom.zem", 2);
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    p->prepareToPlay(48000.0, 256);
    setParameter(*p, "input.mode", 1.0f);  // Drum
    EngineCore& engine = Access::engine(*p);
    prepare::Preparation& prep = Access::preparation(*p);
    map::MapSession& session = Access::services(*p).trackMap;
    kit::LaneStackRoom& stacks = Access::laneStacks(*p);
    const int from = prep.inputMode.inputLane;
    // Picks a lane that differs from the input lane whatever that is: 3 gives 4, and any other
    // lane, such as 0, gives 3.
    const int to = from == 3 ? 4 : 3;

    map::MapHit hit;
    // The frame number is the mark by which the hit is recognised on the new lane.
    hit.frame = 4800;
    hit.lane = static_cast<std::uint8_t>(from);
    session.mapStates[0].lanes[static_cast<std::size_t>(from)].hits = {hit};
    kit::StackEntry entry;
    entry.present = 1;
    entry.path = "/kits/layer.zem";
    stacks.stacks[static_cast<std::size_t>(from)][0] = entry;
    std::unique_ptr<Instrument> layer = test::fakeInstrument();
    // Kept to compare addresses at the end: the new lane's cell must hold this very instrument,
    // not another one with the same path.
    const Instrument* layerKit = layer.get();
    ASSERT_TRUE(voices::setStackInstrument(*engine.kitSite, from, 0, layer));
    // Cleared after the setup, so a bit found below was set by the load.
    engine.renderEngine.resetRequests.store(0);

    std::optional<ZemLoadOutcome> outcome;
    engine.kitLoads->loadZemAsync(to, kit, ZemLoadOrigin::User, [&](ZemLoadOutcome o) { outcome = std::move(o); });
    ASSERT_TRUE(test::pumpUntil([&] { return outcome.has_value(); }));
    ASSERT_TRUE(outcome->ok()) << outcome->message;

    EXPECT_EQ(prep.inputMode.inputLane, to);
    EXPECT_TRUE(session.mapStates[0].lanes[static_cast<std::size_t>(from)].hits.empty());
    ASSERT_EQ(session.mapStates[0].lanes[static_cast<std::size_t>(to)].hits.size(), 1u);
    EXPECT_EQ(session.mapStates[0].lanes[static_cast<std::size_t>(to)].hits[0].frame, 4800);
    // The requests hold one bit per lane, so lane 3 is tested with 1 << 3 = 8. The lane that gave
    // up its data must be asked to reset.
    EXPECT_NE(engine.renderEngine.resetRequests.load() & (1u << static_cast<unsigned>(from)), 0u);

    const voices::LaneInstruments& cells = *engine.renderEngine.kitCells;
    EXPECT_EQ(stacks.stacks[static_cast<std::size_t>(to)][0].path, "/kits/layer.zem");
    EXPECT_EQ(stacks.stacks[static_cast<std::size_t>(from)][0].present, 0);
    EXPECT_EQ(cells.stacks[static_cast<std::size_t>(to)][0].load(), layerKit);
    EXPECT_EQ(cells.stacks[static_cast<std::size_t>(from)][0].load(), nullptr);
    // The moved entry plays from the next block: its render state exists.
    EXPECT_NE(engine.renderEngine.lanes[static_cast<std::size_t>(to)].layerStates[0], nullptr);
}

// A stack entry whose kit is not loaded yet: decoded on the processor's kit-load
// pool at the session rate, installed on the message thread, and given its
// render state, so it plays from the next block.
TEST_F(ProcessorKitLoad, StackKitDecodedOnThePoolLandsWithItsRenderState)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    const std::string kit = test::writeFixtureKit(kv6::test::makeTempDir("procstack"), "ride.zem", 2);
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    p->prepareToPlay(48000.0, 256);
    EngineCore& engine = Access::engine(*p);
    kit::LaneStackRoom& stacks = Access::laneStacks(*p);
    kit::StackEntry entry;
    entry.present = 1;
    entry.path = kit;
    // Only the room's record is written. The instrument cell stays empty, and that gap is what
    // syncLaneStack has to fill.
    stacks.stacks[4][0] = entry;

    kit::syncLaneStack(stacks, 4);
    EXPECT_EQ(engine.renderEngine.kitCells->stacks[4][0].load(), nullptr);  // not decoded on this thread
    // A count of 0 would also hold if nothing had been queued, so the instrument check below is
    // what proves that a load took place.
    ASSERT_TRUE(test::pumpUntil([&] { return stacks.loadsInFlight(4) == 0; }));

    const Instrument* inst = engine.renderEngine.kitCells->stacks[4][0].load();
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(kit::instrumentSourcePath(*inst), kit);
    EXPECT_TRUE(inst->builtFor(48000));
    const LaneEngine& lane = engine.renderEngine.lanes[4];
    ASSERT_NE(lane.layerStates[0], nullptr);
    // The test never calls ensureStackRenders here, so the render state and its link to the new
    // instrument come from the landing load itself.
    EXPECT_EQ(lane.layerStates[0]->peer.instrument, inst);
}

// A stack entry's toggle bit is remembered per lane, entry and kit: parked and
// restored with its warm kit, the entry's fresh render state takes it back.
TEST_F(ProcessorKitLoad, ParkedStackEntryGetsItsToggleBitBackWithItsKit)
{
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    p->prepareToPlay(48000.0, 256);
    EngineCore& engine = Access::engine(*p);
    prepare::Preparation& prep = Access::preparation(*p);
    kit::LaneStackRoom& stacks = Access::laneStacks(*p);
    const LaneEngine& lane = engine.renderEngine.lanes[2];

    kit::StackEntry entry;
    entry.present = 1;
    entry.path = "/kits/fake.zem";  // the fake instrument's own name: the warm kit matches it
    stacks.stacks[2][4] = entry;
    std::unique_ptr<Instrument> layer = test::fakeInstrument();
    const Instrument* layerKit = layer.get();
    ASSERT_TRUE(voices::setStackInstrument(*engine.kitSite, 2, 4, layer));
    // The instrument went straight into its cell, so the render state that the next lines read is
    // asked for by hand.
    prep.ensureStackRenders(2);
    ASSERT_NE(lane.layerStates[4], nullptr);
    ASSERT_EQ(lane.layerStates[4]->peer.instrument, layerKit);
    // No block runs in this test, so the bit and the mark that makes it count are written
    // directly.
    lane.layerStates[4]->peer.toggleBit = 1;
    lane.layerStates[4]->peer.toggleValid = 1;

    // The first sync goes from the render state to the room and leaves one record, keyed by lane
    // 2, entry 4 and the kit's identity.
    prep.syncStackToggleBits();
    const std::uint32_t identity = voices::kitIdentity(layerKit);
    ASSERT_EQ(stacks.toggleBits.size(), 1u);
    EXPECT_EQ(stacks.toggleBits[0].lane, 2);
    EXPECT_EQ(stacks.toggleBits[0].entry, 4);
    EXPECT_EQ(stacks.toggleBits[0].identity, identity);
    EXPECT_EQ(stacks.toggleBits[0].bit, 1);
    EXPECT_EQ(stacks.toggleBitsChanged, 1);
    // Cleared by hand, so the second sync would show if it reported a change again for a bit that
    // is already recorded.
    stacks.toggleBitsChanged = 0;
    prep.syncStackToggleBits();  // nothing new
    EXPECT_EQ(stacks.toggleBits.size(), 1u);
    EXPECT_EQ(stacks.toggleBitsChanged, 0);

    kit::LaneStackState parked;
    kit::StackParkCounts counts;
    kit::parkLaneStack(parked, stacks, 2, true, counts);
    prep.ensureStackRenders(2);
    // The render state object stays after parking and loses only its instrument, which is why it
    // can still be dereferenced here.
    EXPECT_EQ(lane.layerStates[4]->peer.instrument, nullptr);
    EXPECT_TRUE(stacks.toggleBits.empty());

    kit::restoreLaneStack(stacks, 2, parked, true, counts);
    EXPECT_EQ(counts.restored, 1);
    ASSERT_EQ(engine.renderEngine.kitCells->stacks[2][4].load(), layerKit);
    // The order matters: this call binds the restored kit and leaves the bit invalid, then the
    // sync carries the remembered bit from the room back to the render state.
    prep.ensureStackRenders(2);
    EXPECT_EQ(lane.layerStates[4]->peer.toggleValid, 0);  // bound afresh
    prep.syncStackToggleBits();
    EXPECT_EQ(lane.layerStates[4]->peer.toggleValid, 1);
    EXPECT_EQ(lane.layerStates[4]->peer.toggleBit, 1);
}

TEST_F(ProcessorKitLoad, InstanceIdIsMadeOnceAndKept)
{
    auto p = make();
    const std::string first = p->instanceId();
    // Sixteen hex digits hold 64 bits. The length is checked separately because the character
    // search below would also accept an empty string.
    EXPECT_EQ(first.size(), 16u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(p->instanceId(), first);
    // Another instance has its own.
    EXPECT_NE(make()->instanceId(), first);
}

TEST_F(ProcessorKitLoad, SwitchingToKitModeParksTheInputLanesKitWhileBlocksRun)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    const std::string dir = kv6::test::makeTempDir("prockitmode");
    const std::string drumKit = test::writeFixtureKit(dir, "drum.zem", 2);
    const std::string kitLane0 = test::writeFixtureKit(dir, "kick.zem", 3);
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    p->prepareToPlay(48000.0, 256);
    EngineCore& engine = Access::engine(*p);
    prepare::Preparation& prep = Access::preparation(*p);
    ASSERT_NE(engine.kitLoads, nullptr);
    KitLoadRoad& road = *engine.kitLoads;
    setParameter(*p, "input.mode", 1.0f);  // Drum
    // Blocks are processed under the same lock, so a mode switch falls between two blocks and
    // never in the middle of one.
    const auto poll = [&] {
        const juce::ScopedLock lock(p->getCallbackLock());
        prep.pollInputMode();
    };
    // Without this call the poll after the change to Kit would be the first one, and would record
    // the mode instead of switching.
    poll();  // the first poll only records the mode
    const int input = prep.inputMode.inputLane;

    std::optional<ZemLoadOutcome> outcome;
    road.loadZemAsync(input, drumKit, ZemLoadOrigin::System, [&](ZemLoadOutcome o) { outcome = std::move(o); });
    ASSERT_TRUE(test::pumpUntil([&] { return outcome.has_value(); }));
    ASSERT_TRUE(outcome->ok()) << outcome->message;
    // The address is kept to show that parking and bringing back move this same instrument instead
    // of decoding the file again.
    const Instrument* drum = engine.renderEngine.kitCells->lanes[static_cast<std::size_t>(input)].load();
    ASSERT_NE(drum, nullptr);
    // Kit mode's kit for lane 0 is loaded into its parked slot.
    road.loadZemIntoStore(2, 0, kitLane0);
    // The store load is given no callback, so the filled slot is the sign that it has finished.
    ASSERT_TRUE(test::pumpUntil([&] { return road.kitStore().storeSlots[0].instrument != nullptr; }));

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    kv6::test::RtCounts seen;
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(std::max(p->getTotalNumInputChannels(), p->getTotalNumOutputChannels()), 256);
        juce::MidiBuffer midi;
        midi.ensureSize(1024);
        for (int i = 0; !stop.load(); ++i) {
            buffer.clear();
            const juce::ScopedLock lock(p->getCallbackLock());
            const kv6::test::RealtimeScope scope;
            p->processBlock(buffer, midi);
            if (i >= 20)
                seen += scope.counts();
            blocks.fetch_add(1);
        }
    });
    ASSERT_TRUE(test::pumpUntil([&] { return blocks.load() >= 20; }));

    setParameter(*p, "input.mode", 2.0f);
    // Nothing is pumped between the parameter change and this call, and the checks follow at once:
    // the switch has to be complete when the poll returns.
    poll();
    EXPECT_EQ(road.kitStore().singleStoreSlot.instrument.get(), drum);
    EXPECT_EQ(road.kitStore().singleStoreSlot.path, drumKit);
    ASSERT_NE(engine.renderEngine.kitCells->lanes[0].load(), nullptr);
    EXPECT_EQ(road.laneKit(0).path, kitLane0);
    // Lane 0 is filled and the input lane is empty at the same time, which can hold only while the
    // input lane is not lane 0.
    EXPECT_EQ(engine.renderEngine.kitCells->lanes[static_cast<std::size_t>(input)].load(), nullptr);
    test::pumpFor(30);

    setParameter(*p, "input.mode", 1.0f);
    poll();
    // The way back is the mirror image: the drum kit returns to its lane at the same address, and
    // lane 0's kit goes back to store slot 0 with its path.
    EXPECT_EQ(engine.renderEngine.kitCells->lanes[static_cast<std::size_t>(input)].load(), drum);
    EXPECT_EQ(engine.renderEngine.kitCells->lanes[0].load(), nullptr);
    EXPECT_NE(road.kitStore().storeSlots[0].instrument, nullptr);
    EXPECT_EQ(road.kitStore().storeSlots[0].path, kitLane0);
    test::pumpFor(30);
    stop.store(true);
    audio.join();
    EXPECT_TRUE(seen.clean()) << seen.describe();
}

}  // namespace
}  // namespace kv6::state
