/*
 * Drives processLanes one 256-sample segment at a time and checks what it leaves in the engine
 * record: hit lists, due lists, gains, stems and counters. PassHarness wires buffers, lanes and
 * record together, and a test then sets the state it needs, runs a segment and reads the result.
 * Several tests run further segments on the same record, because carrying state from one to the
 * next is part of what they check.
 */
#include "audio/pass/LanePass.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kv6::render {
namespace {

// A pass over six silent lanes with one block of input; map events are
// committed hits referenced by offset, as the stage driver hands them over.
struct PassHarness : ::testing::Test {
    static constexpr std::int32_t kFrames = 256;
    std::unique_ptr<EngineRecord> pass = std::make_unique<EngineRecord>();
    std::vector<float> inL = std::vector<float>(kFrames, 0.25f), inR = std::vector<float>(kFrames, -0.25f);
    // Output buffers start at 9 and direct outs at 5, values the input does not contain, so an
    // untouched buffer can be told from one that was written or silenced.
    std::vector<float> outL = std::vector<float>(kFrames, 9.0f), outR = std::vector<float>(kFrames, 9.0f);
    std::array<std::vector<float>, 12> direct;
    std::array<std::vector<float>, kPassLanes> laneSignal;
    BlockIoRecord io{};
    OutputPair out{};
    // Just the addresses of these two matter; they serve as distinct kit identities.
    int kitA = 0, kitB = 0;

    void SetUp() override {
        for (auto& d : direct) d.assign(kFrames, 5.0f);
        for (std::size_t k = 0; k < kPassLanes; ++k) {
            // The record and the input block hold raw pointers into the harness vectors, so a test
            // may change samples but must not resize the buffers.
            pass->directOuts[k] = {direct[2 * k].data(), direct[2 * k + 1].data()};
            pass->lanes[k].lane = static_cast<std::uint32_t>(k);
            pass->lanes[k].prepareHistory(8192, 1, 0);
            laneSignal[k].assign(kFrames, 0.0f);
            io.lanes[k] = LaneInputPair{laneSignal[k].data(), laneSignal[k].data(), kFrames};
        }
        io.mainLeft = inL.data();
        io.mainRight = inR.data();
        io.mainLength = kFrames;
        io.length = kFrames;
        out = OutputPair{outL.data(), outR.data(), kFrames, 48000};
    }
    // Returns the offsets in list order without sorting, so a comparison also checks the order of
    // the hits.
    std::vector<std::int32_t> offsets(std::size_t lane) const {
        std::vector<std::int32_t> o;
        const LaneHitList& list = pass->lanes[lane].hits;
        for (std::int32_t i = 0; i < list.count; ++i) o.push_back(list.entries[static_cast<std::size_t>(i)].offset);
        return o;
    }
};

TEST_F(PassHarness, InactiveEnginePassesInputAndSilencesDirectOuts) {
    pass->directOuts[3][1] = nullptr;  // a missing buffer skips its pair
    processLanes(*pass, io, 0, nullptr, nullptr, 0, out);
    EXPECT_FLOAT_EQ(outL[100], 0.25f);
    EXPECT_FLOAT_EQ(outR[255], -0.25f);
    for (std::size_t k = 0; k < kPassLanes; ++k) {
        // With the right buffer of lane 3 missing, its left one is not silenced either and keeps
        // the fill value 5.
        EXPECT_FLOAT_EQ(direct[2 * k][7], k == 3 ? 5.0f : 0.0f) << "lane " << k;
    }
    EXPECT_EQ(pass->counters.passThrough, 1);
}

TEST_F(PassHarness, MapEventsBecomeLaneHitsInOffsetOrder) {
    pass->engineActive = 1;
    pass->lanes[0].kit = &kitA;
    pass->lanes[2].kit = &kitA;
    map::CommittedMap committed{};
    // Lanes 0 and 2 carry the same kit in the map and in the record. Lane 3 has kitB in the map
    // but none in the record, so its hit is refused.
    const std::array<const void*, kPassLanes> mapKits{&kitA, nullptr, &kitA, &kitB, nullptr, nullptr};
    for (std::size_t k = 0; k < kPassLanes; ++k) committed.lanes[k].kit = mapKits[k];
    pass->map = &committed;
    std::vector<map::CommittedHit> hits(4);
    hits[0].lane = 0; hits[0].level = 0.8f; hits[0].levelClamped = 0.8f; hits[0].sample = 3; hits[0].frame = 77;
    hits[1].lane = 2; hits[1].articulationLevel = 0.5f; hits[1].requestId = 9;
    hits[2].lane = 0; hits[2].noMapFrame = 1;
    hits[3].lane = 3;  // the map's kit for lane 3 is not the lane's
    map::CommittedHit outOfRange;
    outOfRange.lane = 6;
    // The two hits for lane 0 arrive as 200 and then 50, so the sorted list requires reordering.
    const MapEventRef events[] = {{200, &hits[0]}, {10, &hits[1]}, {50, &hits[2]}, {0, &hits[3]}, {0, &outOfRange}};

    processLanes(*pass, io, 10000, nullptr, events, 5, out);

    EXPECT_EQ(offsets(0), (std::vector<std::int32_t>{50, 200}));
    EXPECT_EQ(offsets(2), std::vector<std::int32_t>{10});
    EXPECT_TRUE(offsets(3).empty());
    EXPECT_EQ(pass->counters.mapEvents.kitMismatches, 1);
    // Of the five events three are admitted. Lane 3 counts as a kit mismatch, while lane 6 does
    // not exist and appears in neither counter.
    EXPECT_EQ(pass->counters.mapEvents.admitted, 3);

    // After sorting, entry 1 is the hit at offset 200, which came from hits[0].
    const detect::HitRecord& kick = pass->lanes[0].hits.entries[1].hit;
    EXPECT_EQ(kick.sourceKind, static_cast<std::uint8_t>(detect::HitSource::MapPlayback));
    // The segment start 10000 plus the offset gives the hit position; the timeline 48000 plus the
    // same offset gives the host position.
    EXPECT_EQ(kick.hitPosition, 10200);
    EXPECT_EQ(kick.hostPosition, 48200);
    EXPECT_EQ(kick.mapFrame, 77);
    EXPECT_EQ(kick.sampleChoice.sample, 3);
    EXPECT_FLOAT_EQ(kick.levelClamped, 0.8f);
    EXPECT_EQ(pass->lanes[0].hits.entries[0].hit.mapFrame, -1) << "a hit without a map frame";
    EXPECT_EQ(pass->lanes[2].hits.entries[0].hit.mapValue, 9u);

    // Without a timeline the events still play; host positions are then none.
    out.timeline = -1;
    processLanes(*pass, io, 10256, nullptr, events, 1, out);
    // A single offset shows that the list starts anew with each segment and does not keep the
    // earlier hits.
    ASSERT_EQ(offsets(0), std::vector<std::int32_t>{200});
    EXPECT_EQ(pass->lanes[0].hits.entries[0].hit.hostPosition, -1);
}

TEST_F(PassHarness, HatEventWithoutMeasureTakesItsAttackFromTheHistory) {
    pass->engineActive = 1;
    std::vector<float> history(3000, 0.0f);
    // A lone spike in silence leaves one clear attack to find, 499 samples before the play
    // position.
    history[2500] = 1.0f;
    pass->lanes[2].writeHistory(history.data(), 3000);
    pass->attackDecimated = 0;
    map::CommittedHit hat;
    hat.lane = 2;
    // The lead is counted from the event's position: 2000 + 40 + 959 = 2999, the last sample
    // written to the history above.
    hat.lead = 2999 - 2000 - 40;  // plays at history index 2999
    const MapEventRef events[] = {{40, &hat}};
    processLanes(*pass, io, 2000, nullptr, events, 1, out);
    ASSERT_EQ(pass->lanes[2].hits.count, 1);
    EXPECT_EQ(pass->lanes[2].hits.entries[0].hit.onsetPosition, 2500);
}

TEST_F(PassHarness, DueHitsOfTheSegmentAreListed) {
    pass->engineActive = 1;
    LanePassState& snare = pass->lanes[1];
    snare.due[0].due = 5000 + 30;
    // A segment covers 5000 up to but not including 5256, so this hit belongs to the next one, at
    // offset 0.
    snare.due[1].due = 5000 + 256;  // next segment
    snare.dueCount = 2;
    processLanes(*pass, io, 5000, nullptr, nullptr, 0, out);
    ASSERT_EQ(snare.dueListCount, 1);
    EXPECT_EQ(snare.dueList[0].offset, 30);
    processLanes(*pass, io, 5256, nullptr, nullptr, 0, out);
    // One entry again: the hit at 5030 was used up by the first segment and is not listed a second
    // time.
    ASSERT_EQ(snare.dueListCount, 1);
    EXPECT_EQ(snare.dueList[0].offset, 0);
}

TEST_F(PassHarness, ScopeFocusSetsLaneGainsOnlyWhenItChanges) {
    pass->engineActive = 1;
    for (auto& ramp : pass->gains.ramps) ramp.length = 4;
    // The high byte is the lane plus 1 and the low byte is the kind, so 0x0302 focuses lane 2. Its
    // gain target stays 1 and the others go to 0.
    pass->scopeFocus = 0x0302;  // lane 2, kind 2
    processLanes(*pass, io, 0, nullptr, nullptr, 0, out);
    EXPECT_EQ(pass->focusedLane, 2);
    EXPECT_EQ(pass->focusKind[2], 2);
    for (std::size_t k = 0; k < kPassLanes; ++k) EXPECT_FLOAT_EQ(pass->gains.ramps[k].target, k == 2 ? 1.0f : 0.0f);

    // An unknown kind clears the focus although the high byte still names a lane, and the targets
    // return to 1.
    pass->scopeFocus = 0x0304;  // kind 4: no focus
    processLanes(*pass, io, 256, nullptr, nullptr, 0, out);
    EXPECT_EQ(pass->focusedLane, -1);
    for (std::size_t k = 0; k < kPassLanes; ++k) EXPECT_FLOAT_EQ(pass->gains.ramps[k].target, 1.0f);
}

TEST_F(PassHarness, KitModeKeepsKitTimeAndTheStems) {
    pass->engineActive = 1;
    pass->mode = EngineMode::Kit;
    for (StemSampleRing& stem : pass->stems) stem.prepare(2048);
    laneSignal[4][3] = 0.5f;
    processLanes(*pass, io, 123456, nullptr, nullptr, 0, out);
    // Kit time starts from 0 and advances by the segment length, whatever the start position
    // passed in.
    EXPECT_EQ(pass->kitPosition, kFrames);
    // Both ends of a peak range are included: 3 to 3 reads the one sample set above, and 0 to 2
    // stops just before it.
    EXPECT_FLOAT_EQ(pass->stems[4].peak(3, 3), 0.5f);
    EXPECT_FLOAT_EQ(pass->stems[4].peak(0, 2), 0.0f);
    EXPECT_EQ(pass->stems[4].end, kFrames);
    for (const auto upTo : pass->completeUpTo) EXPECT_EQ(upTo, kFrames);
    // A segment of length 0 moves nothing.
    io.length = 0;
    processLanes(*pass, io, 123456 + kFrames, nullptr, nullptr, 0, out);
    EXPECT_EQ(pass->kitPosition, kFrames);
}

TEST_F(PassHarness, HatOpennessPostsBecomePendingOncePerChange) {
    pass->engineActive = 1;
    pass->opennessPosted = 1.5f;
    pass->opennessChanges = 1;
    processLanes(*pass, io, 1000, nullptr, nullptr, 0, out);
    // The posted 1.5 is limited to 1, and the pending position is the start of the segment that
    // picked it up.
    EXPECT_FLOAT_EQ(pass->hatPending.value, 1.0f);
    EXPECT_EQ(pass->hatPending.position, 1000);

    pass->opennessPosted = 0.2f;  // no change counted: ignored
    processLanes(*pass, io, 1256, nullptr, nullptr, 0, out);
    EXPECT_FLOAT_EQ(pass->hatPending.value, 1.0f);

    pass->opennessPosted = -1.0f;  // negative posts are no value
    pass->opennessChanges = 2;
    processLanes(*pass, io, 1512, nullptr, nullptr, 0, out);
    EXPECT_EQ(pass->hatPending.position, 1000);

    // Position 5000 lies beyond the segment at 1768, so the pending value must not be replaced by
    // the new 0.4.
    pass->hatPending.position = 5000;  // a pending pair still ahead stays
    pass->opennessPosted = 0.4f;
    pass->opennessChanges = 3;
    processLanes(*pass, io, 1768, nullptr, nullptr, 0, out);
    EXPECT_FLOAT_EQ(pass->hatPending.value, 1.0f);
}

TEST_F(PassHarness, ClampValueKeptInRange) {
    pass->engineActive = 1;
    struct Case {
        float published, working;
    };
    // Values are limited to 0.01 to 0.99, and the closing 0.3 shows that a limited value does not
    // stick.
    const Case cases[] = {{0.5f, 0.5f}, {2.0f, 0.99f}, {-1.0f, 0.01f}, {0.3f, 0.3f}};
    for (const Case& c : cases) {
        pass->clampPublished = c.published;
        processLanes(*pass, io, 0, nullptr, nullptr, 0, out);
        EXPECT_FLOAT_EQ(pass->clampWorking, c.working) << c.published;
    }
}

}  // namespace
}  // namespace kv6::render
