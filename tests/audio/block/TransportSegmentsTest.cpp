// Transport segments at the host loop end, the host-rate tracker and the play anchor.
#include "audio/block/TransportSegments.h"
#include "TransportRecords.h"

#include <gtest/gtest.h>

#include <memory>

namespace kv6::render {
namespace {

using test::playingAt;

// Checks how a block of host time is cut at the loop end, how the host's advance per block becomes
// a rate ratio, and how arming the play anchor takes its start peaks. The segment cursor and the
// rate tracker carry state from one call to the next, so the calls within a sequence depend on
// their order. The table cases start from fresh objects instead, which keeps them independent of
// each other.
bool operator==(const BlockSegment& a, const BlockSegment& b)
{
    return a.position == b.position && a.length == b.length && a.offset == b.offset;
}

TEST(BlockSegmentsPlan, LoopEnds)
{
    struct Case {
        const char* name;
        std::int64_t position, loopStart, loopEnd, frames;
        std::int32_t count;
        BlockSegment first, second;
        std::int64_t next;
    };
    // In the first case 200 frames reach 2000 and the other 312 continue from 1000 at offset 200,
    // leaving the cursor at 1312. The short loop gets 50 frames and one full pass of 100, and its
    // cursor returns to 1000. Extreme positions are limited to 2^61 either way, so adding a block
    // length cannot overflow.
    const Case cases[] = {
        {"wrap inside the block", 1800, 1000, 2000, 512, 2, {1800, 200, 0}, {1000, 312, 200}, 1312},
        {"ends on the loop end", 1488, 1000, 2000, 512, 1, {1488, 512, 0}, {}, 2000},
        {"loop shorter than the block", 1050, 1000, 1100, 512, 2, {1050, 50, 0}, {1000, 100, 50}, 1000},
        {"past the loop end", 2500, 1000, 2000, 100, 1, {2500, 100, 0}, {}, 2600},
        {"no loop", 100, 0, 0, 64, 1, {100, 64, 0}, {}, 164},
        {"end before start", 100, 2000, 1000, 64, 1, {100, 64, 0}, {}, 164},
        {"negative position", -300, 0, 0, 64, 1, {-300, 64, 0}, {}, -236},
        {"no frames", 1800, 1000, 2000, 0, 0, {}, {}, 1800},
        {"negative frames", 1800, 1000, 2000, -5, 0, {}, {}, 1800},
        {"beyond 2^61", INT64_MAX - 5, 0, 0, 512, 1, {std::int64_t{1} << 61, 512, 0}, {}, (std::int64_t{1} << 61) + 512},
        {"loop far apart", INT64_MIN, INT64_MIN, INT64_MAX, 64, 1, {-(std::int64_t{1} << 61), 64, 0}, {},
         -(std::int64_t{1} << 61) + 64},
    };
    for (const Case& c : cases) {
        BlockSegments r;
        SegmentCursor cursor;
        planBlockSegments(r, cursor, playingAt(c.position, c.loopStart, c.loopEnd), c.frames);
        // A fresh cursor has no earlier block to compare with, so even odd positions count as
        // continuous.
        EXPECT_EQ(r.kind, 0) << c.name;
        // Stops the test on a wrong count, before segments are read by index.
        ASSERT_EQ(r.count, c.count) << c.name;
        if (c.count > 0) {
            EXPECT_TRUE(r.segments[0] == c.first) << c.name;
        }
        if (c.count > 1) {
            EXPECT_TRUE(r.segments[1] == c.second) << c.name;
        }
        for (int i = 0; i < r.count; ++i)
            EXPECT_GT(r.segments[static_cast<std::size_t>(i)].length, 0) << c.name;
        EXPECT_EQ(cursor.next, c.next) << c.name;
        EXPECT_EQ(cursor.valid, 1) << c.name;
    }
}

TEST(BlockSegmentsPlan, KindsAcrossBlocks)
{
    BlockSegments r;
    SegmentCursor cursor;
    // 1488 + 512 leaves the cursor exactly on the loop end, not yet wrapped.
    planBlockSegments(r, cursor, playingAt(1488, 1000, 2000), 512);
    planBlockSegments(r, cursor, playingAt(2000, 1000, 2000), 512);  // the host did not wrap
    // Position 2000 is played as 1000, so the block counts as a move back.
    EXPECT_EQ(r.kind, 2);
    EXPECT_EQ(r.segments[0].position, 1000);
    EXPECT_EQ(cursor.next, 1512);

    // The cursor expects 1512: 5000 lies ahead and gives kind 1, then 100 lies behind 5512 and
    // gives kind 2.
    planBlockSegments(r, cursor, playingAt(5000), 512);
    EXPECT_EQ(r.kind, 1);
    planBlockSegments(r, cursor, playingAt(100), 512);
    EXPECT_EQ(r.kind, 2);

    // 612 is just where the cursor points (100 + 512), so only the cleared playing flag can cause
    // kind 3.
    TransportRecord stopped = playingAt(612);
    stopped.playing = 0;
    planBlockSegments(r, cursor, stopped, 512);
    EXPECT_EQ(r.kind, 3);
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(cursor.valid, 0);
    planBlockSegments(r, cursor, playingAt(7000), 512);
    EXPECT_EQ(r.kind, 0);  // the first block after a stop is continuous

    TransportRecord noPosition = playingAt(0);
    noPosition.positionValid = 0;
    planBlockSegments(r, cursor, noPosition, 512);
    EXPECT_EQ(r.kind, 0);
    // Without a valid position the block goes on from the cursor, 7000 + 512, and the reported 0
    // is ignored.
    EXPECT_EQ(r.segments[0].position, 7512);
}

struct Step {
    std::int64_t position;
    std::uint8_t state;
    double ratio;
};

// The tracker and report belong to the caller, so successive calls continue one run.
void runTracker(const std::vector<Step>& steps, std::int64_t frames, std::int64_t latency, HostRateTracker& tracker,
                HostRateReport& last)
{
    for (const Step& s : steps) {
        trackHostRate(last, tracker, true, true, s.position, frames, false, false, latency);
        EXPECT_EQ(last.state, s.state) << "at " << s.position;
        EXPECT_DOUBLE_EQ(last.ratio, s.ratio) << "at " << s.position;
    }
}

TEST(HostRate, SuspectLockAndReturn)
{
    HostRateTracker tracker;
    HostRateReport report;
    // Steps of 1024 for 512 frames give ratio 2: the first only raises suspicion, the second locks
    // it.
    runTracker({{0, 0, 1.0}, {1024, 1, 2.0}, {2048, 2, 2.0}, {3072, 2, 2.0}}, 512, 1000, tracker, report);
    EXPECT_EQ(report.suppressMap, 1);
    EXPECT_EQ(report.continuous, 1);
    // A step of 512 returns to ratio 1 and starts a hold as long as the latency, which one more
    // block cannot use up.
    runTracker({{3584, 4, 1.0}}, 512, 1000, tracker, report);
    EXPECT_EQ(tracker.holding, 1);
    EXPECT_EQ(tracker.holdRemaining, 1000);
    runTracker({{4096, 0, 1.0}}, 512, 1000, tracker, report);
    EXPECT_EQ(report.suppressMap, 1);  // the hold keeps the map quiet
    EXPECT_EQ(report.settled, 0);
    runTracker({{4608, 0, 1.0}, {5120, 0, 1.0}}, 512, 1000, tracker, report);
    EXPECT_EQ(report.settled, 1);
}

TEST(HostRate, ImplausibleStepsStayIdle)
{
    // Against 512 frames these are five times too far, about a twentieth, standing still,
    // backwards and a huge leap.
    for (std::int64_t step : {std::int64_t{2560}, std::int64_t{25}, std::int64_t{0}, std::int64_t{-512},
                              std::int64_t{1} << 40}) {
        HostRateTracker tracker;
        HostRateReport report;
        std::int64_t position = 0;
        // Four blocks suffice to show a lock, since a plausible ratio locks by the third.
        for (int i = 0; i < 4; ++i, position += step) {
            trackHostRate(report, tracker, true, true, position, 512, false, false, 0);
            EXPECT_EQ(report.state, 0) << step;
            EXPECT_EQ(tracker.candidate, 0) << step;
        }
    }
    HostRateTracker tracker;
    HostRateReport report;
    trackHostRate(report, tracker, true, true, 0, 512, false, false, 0);
    trackHostRate(report, tracker, true, false, 1024, 512, false, false, 0);  // no position: reset
    EXPECT_EQ(tracker.valid, 0);
    EXPECT_EQ(tracker.ratio, 1.0);
}

TEST(PlayAnchorArm, StartPeaks)
{
    auto feed = std::make_unique<AnalysisFeed>();
    const float left[2] = {0.5f, 0.1f};
    const float right[2] = {-0.2f, -0.75f};
    const float loud[8] = {0, 0, 0, 0, 0.9f, 0, 0, 0};
    LaneInputSet inputs;
    inputs.frames = 8;
    inputs.lanes[0] = {left, right, 2};
    inputs.lanes[1] = {loud, loud, 8};  // only the first four frames count
    // A lane lacking one channel peaks at 0, although its left channel holds 0.5.
    inputs.lanes[2] = {left, nullptr, 2};
    // A stale hit that arming must reset to -1.
    feed->anchor.firstHit[3] = 77;
    armPlayAnchor(*feed, 4000, inputs);
    EXPECT_EQ(feed->anchor.position, 4000);
    // The peak is the largest magnitude across both channels, here from -0.75.
    EXPECT_FLOAT_EQ(feed->anchor.startPeak[0], 0.75f);
    EXPECT_EQ(feed->anchor.startPeak[1], 0.0f);
    EXPECT_EQ(feed->anchor.startPeak[2], 0.0f);
    EXPECT_EQ(feed->anchor.firstHit[3], -1);
    // Lane 5 was given no input and is armed all the same.
    EXPECT_EQ(feed->anchor.armed[5], 1);
    // The feed's hold-off starts over from the anchor.
    EXPECT_TRUE(feed->rearmPending[0]);
    EXPECT_EQ(feed->rearmOrigin[0], 4000);
    EXPECT_FLOAT_EQ(feed->rearmPeak[0], 0.75f);
    EXPECT_EQ(feed->rearmPeak[2], 0.0f);

    armPlayAnchor(*feed, kNoPosition, inputs);
    EXPECT_EQ(feed->rearmOrigin[4], kRearmAtBlockStart);
}

}  // namespace
}  // namespace kv6::render
