/*
 * Exercises the small steps that turn a segment's detected hits into a lane's hit list, and the
 * capture bookkeeping beside them. The hold tests share a fixture whose segment() plays the part
 * of the lane chain: it fills the list through the hold queue, then advances the queue's position,
 * so a hit held back in one call can surface in the next. The other tests build their own state
 * and mostly walk a table of cases, with the expected result stored next to the input.
 */
#include "audio/pass/LaneStage.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kv6::render {
namespace {

// Numbers the hits 0, 1, 2 in hitPosition, so that a test can still recognise a hit after the hold
// queue has given it another offset.
std::vector<detect::HitEntry> producedAt(std::initializer_list<std::int32_t> offsets) {
    std::vector<detect::HitEntry> out;
    std::int64_t tag = 0;
    for (const std::int32_t offset : offsets) {
        detect::HitEntry entry{};
        entry.offset = offset;
        entry.hit.hitPosition = tag++;
        out.push_back(entry);
    }
    return out;
}

struct HoldFixture : ::testing::Test {
    std::unique_ptr<LanePassState> lane = std::make_unique<LanePassState>();
    std::unique_ptr<HoldQueue> hold = std::make_unique<HoldQueue>();

    void segment(const std::vector<detect::HitEntry>& produced, std::int32_t n) {
        // Emptied first, so that listedOffsets() shows this segment's hits alone.
        lane->hits.count = 0;
        fillLaneHits(*lane, *hold, produced.data(), static_cast<std::int32_t>(produced.size()), n);
        hold->holdPosition += n;  // the lane chain advances it after each segment
    }
    std::vector<std::int32_t> listedOffsets() const {
        std::vector<std::int32_t> out;
        for (std::int32_t i = 0; i < lane->hits.count; ++i) out.push_back(lane->hits.entries[static_cast<std::size_t>(i)].offset);
        return out;
    }
};

TEST_F(HoldFixture, WithoutHoldTheFirst64ProducedHitsAreListed) {
    // Six more than the list takes: offsets 0 to 63 are listed and 64 to 69 are left out.
    std::vector<detect::HitEntry> many(70);
    for (std::int32_t i = 0; i < 70; ++i) many[static_cast<std::size_t>(i)].offset = i;
    segment(many, 256);
    ASSERT_EQ(lane->hits.count, kLaneHits);
    EXPECT_EQ(lane->hits.entries[63].offset, 63);
}

TEST_F(HoldFixture, SpacingKeepsHitsMoreThanHoldLengthApart) {
    hold->holdMode = 1;
    hold->spacing = 1;
    hold->holdLength = 20;
    struct Case {
        std::int32_t second;
        std::vector<std::int32_t> listed;
    };
    // The first hit is listed at 0 + 20. A second one exactly 20 later is dropped; at 21 it is
    // kept and listed at 21 + 20 = 41.
    const Case cases[] = {{20, {20}}, {21, {20, 41}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        *hold = HoldQueue{};
        // The queue has just been replaced, which drops what the last case queued along with the
        // settings, so these are made again.
        hold->holdMode = 1;
        hold->spacing = 1;
        hold->holdLength = 20;
        segment(producedAt({0, c.second}), 256);
        EXPECT_EQ(listedOffsets(), c.listed);
    }
}

TEST_F(HoldFixture, HitNearSegmentEndPlaysInTheNextSegment) {
    hold->holdMode = 1;
    hold->spacing = 1;
    hold->holdLength = 30;
    // 246 + 30 = 276 lies past the 256-frame segment, so the hit is listed 20 frames into the next
    // one.
    segment(producedAt({246}), 256);
    EXPECT_TRUE(listedOffsets().empty());
    segment({}, 256);
    ASSERT_EQ(listedOffsets(), std::vector<std::int32_t>{20});
    EXPECT_EQ(lane->hits.entries[0].hit.hitPosition, 0);
    segment({}, 256);
    EXPECT_TRUE(listedOffsets().empty()) << "a played hit plays once";
}

TEST_F(HoldFixture, HoldWithoutSpacingPassesHitsAtTheirOffsets) {
    hold->holdMode = 1;
    hold->spacing = 0;
    segment(producedAt({5, 6, 100}), 256);
    EXPECT_EQ(listedOffsets(), (std::vector<std::int32_t>{5, 6, 100}));
    // Without spacing the hits go straight to the list and nothing stays queued.
    EXPECT_EQ(hold->count, 0);
}

TEST(Openness, CurrentAndPendingPairs) {
    struct Case {
        OpennessPair current, pending;
        float expected;
    };
    // A position of -1 means the pair is not set; with neither set the result is -1. With both set
    // the pending pair wins from the current one's position on: 10 against 10 gives 0.7, 5 against
    // 10 still 0.3.
    const Case cases[] = {
        {{0.3f, -1}, {0.7f, -1}, -1.0f}, {{0.3f, -1}, {0.7f, 10}, 0.7f}, {{0.3f, 10}, {0.7f, -1}, 0.3f},
        {{0.3f, 10}, {0.7f, 5}, 0.3f},   {{0.3f, 10}, {0.7f, 10}, 0.7f}, {{0.3f, 10}, {0.7f, 20}, 0.7f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(opennessInEffect(c.current, c.pending), c.expected)
            << c.current.position << " " << c.pending.position;
    }
}

TEST(AnalysisHistory, GapsAreZeroedAndJumpsClearTheRing) {
    const std::vector<float> ones(16, 1.0f);
    struct Case {
        const char* name;
        std::int64_t a;
        bool cleared;  // the earlier values are gone
    };
    const Case cases[] = {
        {"continuous", 16, false},
        {"short gap", 20, false},
        {"gap of a whole ring", 16 + 64, true},
        {"step back", 8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LanePassState lane;
        lane.prepareHistory(64, 1, 0);
        CaptureContinuity capture{};
        writeAnalysisBlock(lane, capture, ones.data(), 16, 0, 0);
        writeAnalysisBlock(lane, capture, ones.data(), 4, c.a, 500);
        EXPECT_EQ(lane.written, c.a + 4);
        // Only the block that continues at 16 leaves the mark unset; a gap or a step back moves it
        // to 500, the last argument of the second write.
        EXPECT_EQ(capture.firstValid, c.a == 16 ? -1 : 500);
        const float before = lane.history[3];  // position 3 (or its slot after a clear)
        if (c.a == 16 + 64) {
            // Position 84 falls in slot 20, just behind the new block, and position 80 in slot 16,
            // its first.
            EXPECT_FLOAT_EQ(lane.history[(16 + 64 + 4) % 64], 0.0f);
            EXPECT_FLOAT_EQ(lane.history[(16 + 64) % 64], 1.0f);
        } else if (c.a == 8) {
            // The second block covers slots 8 to 11. Slot 12 held a one from the first block, so a
            // zero there shows the clear.
            EXPECT_FLOAT_EQ(lane.history[12], 0.0f);
        } else {
            EXPECT_FLOAT_EQ(before, 1.0f);
        }
        if (c.a == 20) {
            for (int q = 16; q < 20; ++q) EXPECT_FLOAT_EQ(lane.history[static_cast<std::size_t>(q)], 0.0f);
        }
    }
}

TEST(CaptureContinuity, FirstValidMovesOnAJump) {
    CaptureContinuity capture{};
    advanceCapture(capture, 1000, 0, 256);
    EXPECT_EQ(capture.firstValid, 0);
    EXPECT_EQ(capture.expectedBase, 1256);
    // The base expected after the first call, 1000 + 256, so the valid range continues. The next
    // call brings 9000 where 1512 was due, and validity restarts at that segment's 512.
    advanceCapture(capture, 1256, 256, 256);
    EXPECT_EQ(capture.firstValid, 0);
    advanceCapture(capture, 9000, 512, 256);
    EXPECT_EQ(capture.firstValid, 512);
    advanceCapture(capture, -1, 768, 256);
    EXPECT_EQ(capture.expectedBase, -1);
}

TEST(SlotTest, VelocityWindowAndGroupMask) {
    struct Case {
        std::uint8_t low, high, mask;
        float level;
        bool takes;
    };
    // Level 1.0 lies above 126, a negative level below 1, and 0.5 on exactly 64. A set group mask
    // refuses even the full window.
    const Case cases[] = {
        {0, 127, 0, 1.0f, true}, {1, 126, 0, 1.0f, false}, {1, 126, 0, -0.5f, false},
        {0, 10, 0, -0.5f, true}, {0, 127, 1, 0.5f, false}, {64, 64, 0, 0.5f, true},
    };
    for (const Case& c : cases) {
        HandoverSlot slot;
        slot.velocityLow = c.low;
        slot.velocityHigh = c.high;
        slot.groupMask = c.mask;
        EXPECT_EQ(plainSlotTakes(slot, c.level), c.takes)
            << int(c.low) << ".." << int(c.high) << " mask " << int(c.mask) << " level " << c.level;
    }
}

TEST(ScopeFocus, DecodesKindAndLane) {
    struct Case {
        std::uint16_t word;
        std::int32_t lane;
        std::uint8_t kind;
    };
    // The high byte holds the lane counted from one, the low byte the kind: 0x0301 is lane 2, kind
    // 1. A high byte of 0 or 7, or a low byte of 0 or 4, yields lane -1 and kind 0 together.
    const Case cases[] = {
        {0x0301, 2, 1}, {0x0103, 0, 3}, {0x0600, -1, 0}, {0x0604, -1, 0}, {0x0002, -1, 0}, {0x0702, -1, 0},
    };
    for (const Case& c : cases) {
        const ScopeFocus focus = decodeScopeFocus(c.word);
        EXPECT_EQ(focus.lane, c.lane) << std::hex << c.word;
        EXPECT_EQ(focus.kind, c.kind) << std::hex << c.word;
    }
}

TEST(LaneStage, WithoutKitParkedCandidatesAreDiscardedAndTheListEmptied) {
    auto lane = std::make_unique<LanePassState>();
    auto hold = std::make_unique<HoldQueue>();
    CaptureContinuity capture{};
    lane->parkedCount = 3;
    lane->hits.count = 5;
    LaneStageInput in{};
    in.segmentStart = 4096;
    in.n = 256;
    // The parked candidates are counted as discarded, the old list is emptied, and blockStart
    // still moves to the new segment.
    runLaneStage(*lane, *hold, capture, nullptr, in);
    EXPECT_EQ(lane->parkedCount, 0);
    EXPECT_EQ(lane->discardedCandidates, 3);
    EXPECT_EQ(lane->hits.count, 0);
    EXPECT_EQ(lane->blockStart, 4096);
}

}  // namespace
}  // namespace kv6::render
