/*
 * Checks, with analyses built by hand, when a block must be treated as lacking analysis data. Two
 * causes are covered: frames whose analysis is still deferred, and triggers in a lane whose
 * polarity differs from the flags passed in. Both are searched in the block's range widened by the
 * look-ahead on either side, and a transport without a position counts as lacking when either
 * cause exists. The expected values sit on the edges of that range, so a change from an open to a
 * closed bound shows up here.
 */
#include "audio/block/CoverageQuery.h"
#include "audio/block/TransportRecords.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kv6::render {
namespace {

using test::playingAt;

// The start key is the frame minus the align offset: trigger(1300, 300) has key 1,000.
map::TriggerRecord trigger(std::int64_t frame, std::int32_t alignOffset)
{
    map::TriggerRecord r;
    r.frame = frame;
    r.alignOffset = alignOffset;
    return r;
}

// Frames still waiting for their analysis, in one lane.
map::LaneAnalysis deferredAt(std::initializer_list<std::int64_t> frames, std::int64_t lookAhead, std::size_t lane = 3)
{
    map::LaneAnalysis a;
    a.lookAhead = lookAhead;
    a.deferredFrames[lane].assign(frames);
    return a;
}

TEST(CoverageQueryTest, DeferredFramesNearTheBlockKeepItLacking)
{
    struct Case {
        std::string name;
        map::LaneAnalysis analysis;
        TransportRecord transport;
        std::int64_t frames;
        bool lacks;
    };
    TransportRecord stopped;  // no valid position
    // With look-ahead 0 the rate conversion alone decides: position 44,100 x 48,000 / 44,100 =
    // 48,000 hits the deferred frame, while position 48,000 converts to about 52,245 and is past
    // it.
    map::LaneAnalysis rated = deferredAt({48000}, 0);
    rated.rateNumerator = 48000;
    rated.rateDenominator = 44100;
    // A deferred frame f counts when start - lookAhead <= f < end + lookAhead. At position 5,000
    // with look-ahead 4,096 the lower edge is 904, so 1,000 counts and 903 does not. In the loop
    // cases the block plays 10 frames up to 8,000 and wraps for the other 502, covering [1,000,
    // 1,502): 1,100 is inside, 1,600 is not.
    const Case cases[] = {
        {"nothing deferred: ready anywhere", deferredAt({}, 4096), playingAt(10000), 512, false},
        {"nothing deferred, no position", deferredAt({}, 4096), stopped, 512, false},
        {"deferred, no position", deferredAt({900000}, 0), stopped, 512, true},
        {"look-ahead keeps 10,000 away from [5,000, 5,512)", deferredAt({10000}, 4096), playingAt(5000), 512, false},
        {"10,000 < 6,012 + 4,096", deferredAt({10000}, 4096), playingAt(5500), 512, true},
        {"a frame behind the block within the look-ahead", deferredAt({1000}, 4096), playingAt(5000), 512, true},
        {"behind the look-ahead", deferredAt({903}, 4096), playingAt(5000), 512, false},
        {"the first of several deferred frames decides", deferredAt({10, 20, 6000, 90000}, 1000), playingAt(5000), 512, true},
        {"between deferred frames", deferredAt({10, 20, 90000}, 1000), playingAt(5000), 512, false},
        // 44,100 session frames are 48,000 analysis frames.
        {"converted to the analysis rate", rated, playingAt(44100), 1, true},
        {"48,000 session frames lie past it", rated, playingAt(48000), 1, false},
        {"loop start lacks", deferredAt({1100}, 0), playingAt(7990, 1000, 8000), 512, true},
        {"loop start ready", deferredAt({1600}, 0), playingAt(7990, 1000, 8000), 512, false},
        {"empty loop is no loop", deferredAt({1100}, 0), playingAt(7990, 8000, 8000), 512, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(planLacksRange(&c.analysis, c.transport, c.frames, nullptr), c.lacks) << c.name;
    // Without an analysis nothing is lacking, even though the transport has no position either.
    EXPECT_FALSE(planLacksRange(nullptr, stopped, 512, nullptr)) << "no analysis";
}

// A lane whose polarity changed since the analysis was built still lacks the
// moved triggers near the block when the analysis keeps unmoved triggers.
TEST(CoverageQueryTest, AStalePolarityLacksTheTriggersNearTheBlock)
{
    map::LaneAnalysis a;
    a.lookAhead = 100;
    a.keepUnmoved = 1;
    a.polarityFlipped[2] = 1;
    a.triggers[2] = {trigger(1300, 300), trigger(20300, 300)};  // keys 1,000 and 20,000
    LanePolarityFlags flipped{};
    flipped[2] = 1;
    const LanePolarityFlags changed{};  // lane 2 no longer flipped

    struct Case {
        std::string name;
        std::int64_t position;
        const LanePolarityFlags* flags;
        std::uint8_t keepUnmoved;
        bool lacks;
    };
    // At 20,250 the widened range starts at 20,150, past key 20,000, although the trigger's frame
    // 20,300 lies inside the block. A search by frame would wrongly report it.
    const Case cases[] = {
        {"key 20,000 within [19,500 - 100, 20,012 + 100)", 19500, &changed, 1, true},
        {"key 20,000 is the start key, not the frame", 20250, &changed, 1, false},
        {"far from every key", 10000, &changed, 1, false},
        {"polarity unchanged", 19500, &flipped, 1, false},
        {"no flags", 19500, nullptr, 1, false},
        {"unmoved triggers not kept", 19500, &changed, 0, false},
    };
    for (const Case& c : cases) {
        a.keepUnmoved = c.keepUnmoved;
        EXPECT_EQ(planLacksRange(&a, playingAt(c.position), 512, c.flags), c.lacks) << c.name;
        // No frames are deferred here, so the lane query on the plain range must agree with the
        // transport query.
        EXPECT_EQ(planHasPendingLaneHits(a, c.position, c.position + 512, c.flags), c.lacks) << c.name;
    }

    // A stale polarity with no position: lacking until the transport has one.
    a.keepUnmoved = 1;
    EXPECT_TRUE(planLacksRange(&a, TransportRecord{}, 512, &changed));
    // A lane without triggers never makes the polarity stale.
    a.triggers[2].clear();
    EXPECT_FALSE(planLacksRange(&a, TransportRecord{}, 512, &changed));
}

TEST(CoverageQueryTest, PendingRangeLooksAtEveryLaneAroundTheRange)
{
    map::LaneAnalysis a;
    a.lookAhead = 10;
    // The two frames are far apart and in different lanes, so each range below can be answered by
    // one lane alone.
    a.deferredFrames[0] = {5};
    a.deferredFrames[5] = {200};
    EXPECT_TRUE(planHasPendingRange(a, 15, 20));    // 5 >= 15 - 10
    EXPECT_FALSE(planHasPendingRange(a, 16, 20));
    EXPECT_TRUE(planHasPendingRange(a, 150, 191));  // 200 < 191 + 10
    // 190 + 10 = 200, and frame 200 is not below it.
    EXPECT_FALSE(planHasPendingRange(a, 150, 190)); // the range's end is open
}

}  // namespace
}  // namespace kv6::render
