// The stage driver's block preparation: the snapshot hand-over to the lanes,
// ducks and ramps, the original blend's level match, lane reset requests, the
// transport kinds and the MIDI trigger queues, on a render engine of its own.
#include "audio/engine/RenderEngine.h"
#include "audio/block/TransportRecords.h"
#include "audio/lane/LaneServices.h"
#include "audio/pass/LaneMidiQueue.h"
#include "audio/stage/StageDriver.h"
#include "support/RealtimeProbe.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <memory>
#include <vector>

namespace kv6::render {
namespace {

constexpr float kRate = 48000.0f;
constexpr std::int32_t kBlock = 512;

// Records which render states the lane resets cleared.
class ResetSpy : public LaneServices {
public:
    std::vector<const LaneEngine::RenderState*> playbackResets;
    void resetPlayback(LaneEngine::RenderState& s) noexcept override { playbackResets.push_back(&s); }
    void clearDetector(LaneEngine::RenderState&, std::int32_t) noexcept override {}
    void resetClassifierFeed(RenderEngine&) noexcept override {}
};

// A render engine as the rebuild leaves it (48 kHz, 512 frames), with an
// input of 1.0 on the left and -0.5 on the right.
struct Rig {
    std::unique_ptr<RenderEngine> engine = std::make_unique<RenderEngine>();
    SnapshotWorking published{};
    std::vector<float> inL = std::vector<float>(kBlock, 1.0f);
    std::vector<float> inR = std::vector<float>(kBlock, -0.5f);
    std::vector<float> outL = std::vector<float>(kBlock, 0.0f);
    std::vector<float> outR = std::vector<float>(kBlock, 0.0f);

    Rig()
    {
        engine->derived = deriveEngineValues(kRate, kBlock, 0);
        restartStageDriver(*engine);
        engine->prepared.store(1);
    }
    void publish() { engine->snapshotExchange.publish(published); }
    void run(const TransportRecord& t = {}, std::int32_t n = kBlock)
    {
        LaneInputSet set{};
        set.frames = n;
        set.input = StereoInput{inL.data(), inR.data(), n};
        stageDriver(*engine, &set, &t, StageOutput{outL.data(), outR.data(), n});
    }
    StageState& stage() { return engine->stage; }
};

using test::playingAt;

TEST(StageDriver, UnpreparedEnginePassesTheInputThroughAndTakesNothing)
{
    Rig rig;
    rig.engine->prepared.store(0);
    rig.stage().availableFlags = {1, 1};
    rig.stage().midiInput.midiTriggerCount = 3;
    rig.published.globals.masterGain = 0.5f;
    rig.publish();
    rig.run(playingAt(0));
    EXPECT_EQ(rig.outL, rig.inL);
    EXPECT_EQ(rig.outR, rig.inR);
    EXPECT_EQ(rig.stage().availableFlags, (std::array<std::uint8_t, 2>{0, 0}));
    EXPECT_EQ(rig.stage().midiInput.midiTriggerCount, 0);
    EXPECT_EQ(rig.stage().handOverDone, 0);
    EXPECT_EQ(rig.stage().wasPlaying, 0) << "no transport handling before the rebuild";
    EXPECT_EQ(rig.engine->snapshotExchange.inUse.load(), -1);
}

// The lanes' incoming records carry the published record (marked through
// detection.tracking) with the choke value's bits.
TEST(StageDriver, HandOverCopiesOnlyWhatChanged)
{
    ResetSpy spy;
    installLaneServices(&spy);
    Rig rig;
    for (std::size_t k = 0; k < 6; ++k)
        rig.published.lanes[k].detection.tracking = 0.5f + static_cast<float>(k);
    rig.publish();
    const auto marked = [&](std::size_t k) { return rig.engine->lanes[k].incomingSettings.detection.tracking; };
    const auto choke = [&](std::size_t k) { return rig.engine->lanes[k].incomingSettings.detection.reservedWord; };

    // The first call after the rebuild copies all six.
    rig.run();
    for (std::size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(marked(k), 0.5f + static_cast<float>(k)) << k;
        EXPECT_EQ(choke(k), static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(0.1f))) << k;
        EXPECT_EQ(rig.engine->lanes[k].settingsDirty, 0) << "applied at once";
    }
    EXPECT_EQ(rig.stage().handOverDone, 1);

    // A stable call copies none; a lane whose hold byte is set defers to its preparation.
    for (auto& lane : rig.engine->lanes)
        lane.incomingSettings.detection.tracking = -1.0f;
    rig.engine->lanes[2].settingsHold = 1;
    rig.engine->lanes[2].handOverMask = 1;
    rig.run();
    EXPECT_EQ(rig.stage().sameSnapshot, 1);
    for (std::size_t k = 0; k < 6; ++k)
        EXPECT_EQ(marked(k), -1.0f) << k;
    EXPECT_EQ(rig.engine->lanes[2].applyOnPrepare, 1);
    EXPECT_EQ(rig.engine->lanes[2].settingsHold, 1);
    EXPECT_EQ(rig.engine->lanes[1].applyOnPrepare, 0);

    // The choke value alone makes every lane take its record again.
    rig.stage().autoHatChoke.store(0.7f);
    rig.run();
    for (std::size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(marked(k), 0.5f + static_cast<float>(k)) << k;
        EXPECT_EQ(choke(k), static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(0.7f))) << k;
    }
    EXPECT_EQ(rig.engine->lanes[2].settingsHold, 0);
    EXPECT_EQ(rig.engine->lanes[2].handOverMask, 0) << "cleared by an unstable hand-over";
    EXPECT_EQ(rig.engine->lanes[2].applyOnPrepare, 0);

    // A new publication copies all again.
    for (auto& lane : rig.engine->lanes)
        lane.incomingSettings.detection.tracking = -1.0f;
    rig.published.lanes[4].detection.tracking = 9.0f;
    rig.publish();
    rig.run();
    EXPECT_EQ(rig.stage().sameSnapshot, 0);
    EXPECT_EQ(marked(4), 9.0f);
    EXPECT_EQ(marked(0), 0.5f);
    EXPECT_EQ(rig.engine->snapshotExchange.inUse.load(), -1) << "the slot is held for the call only";
    installLaneServices(nullptr);
}

// Publications that copy only the parts built since their slot was written,
// and lanes that take only the parts built since their last take: whatever
// parts move between calls, and whichever slot a call reads, every lane's
// incoming record is the published record whole, with the choke value's bits,
// and so is the record its settings apply took.
TEST(StageDriver, PartialTakesGiveEveryLaneTheWholePublishedRecord)
{
    struct Step {
        const char* name;
        std::uint8_t heads;   // lanes whose head is built anew
        std::uint8_t layers;  // lanes whose layer slots are built anew
        std::uint8_t unbuilt; // lanes given a record no build made (serials 0)
        float choke;
    };
    const Step steps[] = {
        {"every part built", 0x3f, 0x3f, 0, 0.1f},
        {"one lane's head", 0x01, 0, 0, 0.1f},
        {"two heads and a layer set", 0x06, 0x04, 0, 0.1f},
        {"nothing new, the choke moves", 0, 0, 0, 0.4f},
        {"a layer set alone", 0, 0x20, 0, 0.4f},
        {"a hand-made record", 0x01, 0, 0x08, 0.4f},
        {"the hand-made record changed by hand", 0, 0, 0x08, 0.4f},
        {"built again after the hand-made one", 0x08, 0x08, 0, 0.2f},
        {"one head, then another", 0x10, 0, 0, 0.2f},
        {"the first head again", 0x01, 0x01, 0, 0.2f},
    };
    ResetSpy spy;
    installLaneServices(&spy);
    Rig rig;
    SnapshotWorking built{};
    std::uint64_t serial = 1000;
    float mark = 0.0f;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        for (std::size_t k = 0; k < 6; ++k) {
            LaneSettingsRecord& lane = built.lanes[k];
            if (((step.heads >> k) & 1u) != 0) {
                lane.detection.tracking = ++mark;
                lane.effects.pan = -mark;
                built.serials[k].head = ++serial;
            }
            if (((step.layers >> k) & 1u) != 0) {
                lane.layers.slotLevels[static_cast<std::size_t>(k)] = ++mark;
                lane.layers.slots[9].tail[1] = mark;
                built.serials[k].layers = ++serial;
            }
            if (((step.unbuilt >> k) & 1u) != 0) {
                lane.voice.reverbMix = ++mark;
                lane.layers.slotVelHi[2] = static_cast<std::uint8_t>(mark);
                built.serials[k] = LaneSerials{};
            }
        }
        SnapshotWorking& slot = rig.engine->snapshotExchange.beginWrite();
        copyChangedParts(slot, built);
        rig.engine->snapshotExchange.endWrite(slot);
        rig.stage().autoHatChoke.store(step.choke);
        rig.run();
        for (std::size_t k = 0; k < 6; ++k) {
            LaneSettingsRecord expected = built.lanes[k];
            expected.detection.reservedWord = static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(step.choke));
            EXPECT_TRUE(rig.engine->lanes[k].incomingSettings == expected) << "lane " << k;
            EXPECT_TRUE(rig.engine->lanes[k].appliedSettings == expected) << "applied, lane " << k;
        }
    }
    installLaneServices(nullptr);
}

TEST(StageDriver, ResetRequestsResetTheirLanesInOrderAndClearTheWord)
{
    ResetSpy spy;
    installLaneServices(&spy);
    Rig rig;
    rig.publish();
    rig.run();  // stopped: no lane reset of its own
    spy.playbackResets.clear();
    rig.engine->laneFeedArmed.fill(1);
    rig.engine->resetRequests.fetch_or((1u << 0) | (1u << 5));
    rig.run();
    const std::vector<const LaneEngine::RenderState*> wanted{&rig.engine->lanes[0].render, &rig.engine->lanes[5].render};
    EXPECT_EQ(spy.playbackResets, wanted);
    EXPECT_EQ(rig.engine->resetRequests.load(), 0u);
    EXPECT_EQ(rig.engine->laneFeedArmed, (std::array<std::uint8_t, 6>{0, 1, 1, 1, 1, 0}));
    installLaneServices(nullptr);
}

// 512-frame blocks, then the host moves back by `back` frames.
TEST(StageDriver, BackwardJumpIsARepositionOnlyWhenAskedAndNotAHostLoop)
{
    struct Case {
        const char* name;
        std::uint8_t jumpAsReposition;
        std::uint8_t live;
        std::uint8_t looping;
        std::uint8_t fromOverride;
        std::int64_t back;
        std::uint8_t kind;
    };
    const Case cases[] = {
        {"live jump, option on", 1, 1, 0, 0, 600, 1},
        {"live jump, option off", 0, 1, 0, 0, 600, 2},
        {"host looping", 1, 1, 1, 0, 600, 2},
        {"not live", 1, 0, 0, 0, 600, 2},
        {"within one block", 1, 1, 0, 0, 300, 2},
        {"transport override", 1, 0, 0, 1, 600, 1},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.publish();
        rig.stage().jumpAsReposition = c.jumpAsReposition;
        TransportRecord t = playingAt(10000);
        t.live = c.live;
        rig.run(t);
        EXPECT_EQ(rig.stage().playStartCount, 1u) << c.name;
        t.position = 10000 + kBlock - c.back;
        t.looping = c.looping;
        t.fromOverride = c.fromOverride;
        rig.run(t);
        EXPECT_EQ(rig.stage().lastKind, c.kind) << c.name;
        EXPECT_EQ(rig.stage().repositionCount.load(), c.kind == 1 ? 1u : 0u) << c.name;
        EXPECT_EQ(rig.stage().loopWrapCount, c.kind == 2 ? 1u : 0u) << c.name;
        EXPECT_EQ(rig.stage().lastBlockLength, kBlock) << c.name;
    }
}

TEST(StageDriver, PlannedResumeCountsAsContinuous)
{
    Rig rig;
    rig.publish();
    rig.run(playingAt(0));
    rig.stage().resumePoint.cursorPosition = kBlock;
    rig.stage().resumePoint.hostPosition = 40000;
    rig.stage().resumePoint.countdown = 256;
    rig.run(playingAt(40000));
    EXPECT_EQ(rig.stage().lastKind, 0);
    EXPECT_EQ(rig.stage().resumed, 1);
    EXPECT_EQ(rig.stage().resumePoint.countdown, 0);
    EXPECT_EQ(rig.stage().resumePoint.matches.load(), 1u);
    rig.run(playingAt(90000));
    EXPECT_EQ(rig.stage().lastKind, 1) << "a jump forward without a planned resume";
}

// The original blend turned on takes its level match from the assembly's two
// energy sums, then fades the lanes to the original over 10 ms.
TEST(StageDriver, OriginalOnTakesTheLevelMatchAndRamps)
{
    struct Case {
        double num;
        double den;
        float match;
    };
    const Case cases[] = {{4.0, 1.0, 2.0f}, {100.0, 1.0, 3.9810717f}, {1.0, 100.0, 0.25118864f}, {0.0, 1.0, 1.0f}};
    for (const Case& c : cases) {
        Rig rig;
        rig.publish();
        rig.run();
        OutputAssembly& a = rig.engine->outputs;
        a.dryEnergy = c.num;
        a.inputEnergy = c.den;
        rig.published.globals.originalOn = 1;
        rig.publish();
        rig.run(TransportRecord{}, 0);
        EXPECT_FLOAT_EQ(rig.stage().originalMatchGain, c.match) << c.num << "/" << c.den;
        EXPECT_FLOAT_EQ(a.matchGain, c.match);
        EXPECT_EQ(a.dryCross.target, 0.0f);
        EXPECT_EQ(a.dryCross.remaining, 480) << "10 ms at 48 kHz";
        EXPECT_FLOAT_EQ(a.dryCross.step, -1.0f / 480.0f);

        // Off again: back to the lanes over the same length.
        rig.published.globals.originalOn = 0;
        rig.publish();
        rig.run(TransportRecord{}, 0);
        EXPECT_EQ(a.dryCross.target, 1.0f);
        EXPECT_EQ(a.dryCross.remaining, 480);
    }
}

TEST(StageDriver, MasterGainScalesTheOutputAndRampsItsChanges)
{
    Rig rig;
    rig.published.globals.masterGain = 0.5f;
    rig.publish();
    rig.run();
    for (std::size_t i = 0; i < rig.outL.size(); ++i) {
        ASSERT_FLOAT_EQ(rig.outL[i], 0.5f) << i;
        ASSERT_FLOAT_EQ(rig.outR[i], -0.25f) << i;
    }
    EXPECT_EQ(rig.stage().masterChanges, 1u);

    rig.published.globals.masterGain = 0.25f;
    rig.publish();
    rig.run();
    EXPECT_NEAR(rig.outL[0], 0.5f - 0.25f / 480.0f, 1e-6f);
    EXPECT_GT(rig.outL[200], rig.outL[400]);
    EXPECT_FLOAT_EQ(rig.outL[479], 0.25f);
    EXPECT_FLOAT_EQ(rig.outL[511], 0.25f);
    EXPECT_EQ(rig.stage().masterChanges, 2u);
}

// The lane's duck record sets the assembly's envelope: at 48 kHz the hold of
// 6000 is 6531 frames and the fall 1633; the lane sinks to its depth.
TEST(StageDriver, DuckRecordsShapeTheLanesEnvelopes)
{
    struct Case {
        float depthGain;
        float floor;
    };
    for (const Case c : {Case{0.5f, 0.5f}, Case{0.25f, 0.25f}}) {
        Rig rig;
        for (DuckRecord& d : rig.published.globals.duck)
            d.depthGain = c.depthGain;
        rig.publish();
        rig.run();
        const DuckState& state = rig.stage().duckStates[1];
        EXPECT_EQ(state.hold, 6531);
        EXPECT_EQ(state.quarter, 1633);
        OutputAssembly& a = rig.engine->outputs;
        for (const DuckEnvelope& e : a.ducks) {
            EXPECT_EQ(e.holdLength, 6531);
            EXPECT_EQ(e.fadeLength, 1633);
            EXPECT_EQ(e.floorPercent, static_cast<std::int32_t>(c.floor * 100.0f));
        }

        // Lane 1 plays 1.0; a duck starts at the first frame.
        constexpr std::int32_t n = 64;
        a.prepare(n, {}, 0);
        a.ducks[1].startOffset = 0;
        AssemblyInput in{};
        in.mode = AssemblyMode::Live;
        in.hasKit[1] = 1;
        in.inputPresent[1] = 1;
        in.blend[1] = 1.0f;
        in.sampleRate = kRate;
        std::vector<float> l(n), r(n), outL(n), outR(n);
        in.laneLeft[1] = l.data();
        in.laneRight[1] = r.data();
        float lowest = 1.0f;
        std::int32_t reached = -1;
        for (std::int32_t at = 0; at < 4096; at += n) {
            std::fill(l.begin(), l.end(), 1.0f);
            std::fill(r.begin(), r.end(), 1.0f);
            assembleOutputs(a, in, outL.data(), outR.data(), n);
            for (std::int32_t i = 0; i < n; ++i) {
                lowest = std::min(lowest, outL[static_cast<std::size_t>(i)]);
                if (reached < 0 && outL[static_cast<std::size_t>(i)] <= c.floor + 1e-6f)
                    reached = at + i;
            }
        }
        EXPECT_FLOAT_EQ(lowest, c.floor);
        // Whole-percent steps: the floor comes up to one step (16 frames) early.
        EXPECT_NEAR(reached, 1633, 17) << "falls over a quarter of the hold";
    }
}

TEST(StageDriver, MidiTriggersQueueOneBlockLateWithinTheCollectedLength)
{
    Rig rig;
    rig.publish();
    rig.run();
    StageState& s = rig.stage();
    rig.engine->lanes[1].render.maxBlock = kBlock;
    struct Case {
        std::int32_t midiLength;
        std::int32_t offset;
        std::uint8_t lane;
        bool queued;
    };
    const Case cases[] = {
        {0, 64, 1, false},    // M = the call's 64 frames
        {0, 63, 1, true},
        {128, 100, 1, true},  // the block render collected 128 frames
        {0, -1, 1, false},
        {0, 10, 6, false},
    };
    for (const Case& c : cases) {
        LaneEngine::RenderState& q = rig.engine->lanes[c.lane < 6 ? c.lane : 1].render;
        q.midiQueueCount = 0;
        s.engineClock = 1000;  // the segment loop moves it on with each call
        s.midiBlockLength = c.midiLength;
        s.midiInput.midiTriggers[0] = MidiTrigger{c.lane, c.offset, 0.75f, 38, 255};
        s.midiInput.midiTriggerCount = 1;
        rig.run(TransportRecord{}, 64);
        EXPECT_EQ(s.midiInput.midiTriggerCount, 0);
        EXPECT_EQ(s.midiBlockLength, 0);
        ASSERT_EQ(q.midiQueueCount, c.queued ? 1 : 0) << c.offset;
        if (c.queued) {
            EXPECT_EQ(q.midiQueue[0].time, c.offset + 1000 + kBlock);
            EXPECT_EQ(q.midiQueue[0].velocity, 0.75f);
            EXPECT_EQ(q.midiQueue[0].note, 38);
        }
    }
}

TEST(LaneMidiQueue, KeepsTimeOrderAndCountsOverflow)
{
    auto state = std::make_unique<LaneEngine::RenderState>();
    // Arrival order tagged in the velocity.
    const std::int64_t times[] = {50, 10, 50, 30};
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(queueLaneMidi(*state, LaneMidiEntry{times[i], 0.1f * static_cast<float>(i + 1), 0, 255}));
    ASSERT_EQ(state->midiQueueCount, 4);
    const float order[] = {0.2f, 0.4f, 0.1f, 0.3f};  // 10, 30, then the two 50s as they came
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(state->midiQueue[static_cast<std::size_t>(i)].velocity, order[i]) << i;

    for (int i = 4; i < kLaneMidiQueue; ++i)
        ASSERT_TRUE(queueLaneMidi(*state, LaneMidiEntry{1000 + i, 1.0f, 0, 255}));
    EXPECT_FALSE(queueLaneMidi(*state, LaneMidiEntry{5, 1.0f, 0, 255}));
    EXPECT_EQ(state->midiQueueCount, kLaneMidiQueue);
    EXPECT_EQ(state->midiQueueOverflow, 1u);
}

// The lane's pass takes the entries due in its segment as hits at their offsets.
TEST(LaneMidiQueue, DueEntriesBecomeLaneHitsAtTheirOffsets)
{
    auto state = std::make_unique<LaneEngine::RenderState>();
    auto lane = std::make_unique<LanePassState>();
    queueLaneMidi(*state, LaneMidiEntry{1575, 0.75f, 38, 255});
    queueLaneMidi(*state, LaneMidiEntry{1700, 0.5f, 38, 1});
    lane->blockStart = 1512;
    EXPECT_EQ(takeLaneMidi(*state, *lane, nullptr, 1512, 20000, 64), 1);
    ASSERT_EQ(lane->hits.count, 1);
    const detect::HitEntry& hit = lane->hits.entries[0];
    EXPECT_EQ(hit.offset, 63);
    EXPECT_EQ(hit.hit.hitPosition, 1575);
    EXPECT_EQ(hit.hit.hostPosition, 20063);
    EXPECT_EQ(hit.hit.levelClamped, 0.75f);
    EXPECT_EQ(hit.hit.sourceKind, static_cast<std::uint8_t>(detect::HitSource::External));
    ASSERT_EQ(state->midiQueueCount, 1);
    EXPECT_EQ(state->midiQueue[0].time, 1700);

    // An entry already past goes at the segment's first frame.
    lane->hits.count = 0;
    lane->blockStart = 4000;
    EXPECT_EQ(takeLaneMidi(*state, *lane, nullptr, 4000, -1, 64), 1);
    ASSERT_EQ(lane->hits.count, 1);
    EXPECT_EQ(lane->hits.entries[0].offset, 0);
    EXPECT_EQ(lane->hits.entries[0].hit.articulationClass, 1);
    EXPECT_EQ(lane->hits.entries[0].hit.hostPosition, -1);
    EXPECT_EQ(state->midiQueueCount, 0);
}

// A hundred calls with a new snapshot, a choke change, a reset request, MIDI
// and transport moves each time: nothing allocates, frees or locks.
TEST(StageDriverRealtime, HundredCallsNeitherAllocateNorLock)
{
    Rig rig;
    rig.publish();
    rig.run();
    rig.stage().jumpAsReposition = 1;
    rig.stage().hostRateTracking = 1;
    rig.engine->lanes[0].render.maxBlock = kBlock;
    const kv6::test::RealtimeScope scope;
    for (int i = 0; i < 100; ++i) {
        rig.published.globals.masterGain = 0.5f + 0.004f * static_cast<float>(i);
        rig.published.globals.originalOn = static_cast<std::uint8_t>((i / 10) % 2);
        rig.published.lanes[static_cast<std::size_t>(i % 6)].detection.tracking = static_cast<float>(i);
        rig.publish();
        rig.stage().autoHatChoke.store(0.1f * static_cast<float>(i % 3));
        rig.engine->resetRequests.fetch_or(1u << (i % 6));
        rig.stage().midiInput.midiTriggers[0] = MidiTrigger{0, i % kBlock, 0.5f, 36, 255};
        rig.stage().midiInput.midiTriggerCount = 1;
        TransportRecord t = playingAt(i % 20 == 19 ? 1000 : 100000 + i * kBlock);
        t.live = 1;
        t.playing = i % 33 == 32 ? 0 : 1;
        rig.run(t);
    }
    const kv6::test::RtCounts seen = scope.counts();
    EXPECT_TRUE(seen.clean()) << seen.describe();
    EXPECT_GT(rig.stage().playStartCount, 1u);
    EXPECT_GT(rig.stage().repositionCount.load(), 0u);
}

}  // namespace
}  // namespace kv6::render
