/*
 * Table-driven checks of the calculations the poll tick relies on: kit identity, release of
 * retired feed buffers, ARA analysis windows, stall detection, reported latency and morph
 * variation. The functions take plain values and no processor, so counters, times and positions
 * are passed in as numbers and limits can be hit exactly. The buffer tests are the exception to
 * one call per case: their list carries state from call to call, so the order and number of the
 * calls matter.
 */
#include "processor/poll/PollRoutines.h"
#include "audio/prepare/MorphVariation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kv6::poll;

TEST(PollKitIdentity, FnvOverNameThenCountLowestByteFirst)
{
    // Count 12 against 13 under one name must give different ids, because a kit is recognised by
    // its name and sample count together.
    struct Case {
        const char* name;
        std::uint32_t count;
        std::uint32_t id;
    };
    const Case cases[] = {
        {"Kit", 12, 3718733451u},
        {"Kit", 13, 2373656442u},
        {"", 3291555020u, 1u},  // the hash is 0 here: 0 means "no kit", so it becomes 1
    };
    for (const Case& c : cases)
        EXPECT_EQ(kitIdentity(c.name, c.count), c.id) << c.name << " " << c.count;
}

TEST(PollRetiredFeedBuffers, ReleasedAfterTwoFeedBlocksOrThirtyIdleTicks)
{
    std::vector<RetiredFeedBuffer> list;
    auto running = std::make_shared<int>(1);
    auto idle = std::make_shared<int>(2);
    // The weak pointers observe without owning. Since the shared pointers are moved into the list,
    // the list is the sole owner and expired() means that the list let go.
    std::weak_ptr<int> runningWatch = running;
    std::weak_ptr<int> idleWatch = idle;
    list.push_back({std::move(running), 100, 0, -1});
    // Stamp 200 lies ahead of the counters 101 and 102, so the differences are negative and this
    // buffer stays while the first one goes.
    list.push_back({std::move(idle), 200, 0, -1});

    // Audio runs: the counter moves on by 1, then by 2 since the stamp.
    releaseRetiredFeedBuffers(list, 101);
    EXPECT_FALSE(runningWatch.expired());
    releaseRetiredFeedBuffers(list, 102);
    EXPECT_TRUE(runningWatch.expired());
    ASSERT_EQ(list.size(), 1u);

    // The second buffer's counter stands still: the first tick that sees the
    // value, then 29 idle ticks keep it, the 30th releases it.
    releaseRetiredFeedBuffers(list, 200);
    for (int i = 0; i < 29; ++i) {
        releaseRetiredFeedBuffers(list, 200);
        ASSERT_FALSE(idleWatch.expired()) << "idle tick " << i + 1;
    }
    releaseRetiredFeedBuffers(list, 200);
    EXPECT_TRUE(idleWatch.expired());
    EXPECT_TRUE(list.empty());
}

// Stamps 10, 11 and 50 meet the counter value 11, giving differences of 1, 0 and -39, all below
// the 2 that releases a buffer.
TEST(PollRetiredFeedBuffers, AMovingCounterRestartsTheIdleCountAndKeepsTheOrder)
{
    std::vector<RetiredFeedBuffer> list;
    list.push_back({std::make_shared<int>(1), 10, 0, -1});
    list.push_back({std::make_shared<int>(2), 11, 0, -1});
    list.push_back({std::make_shared<int>(3), 50, 0, -1});
    // Twenty calls are one that first sees 11 and 19 idle ones, short of 30. If the later move to
    // 12 did not restart the count, the 29 calls further down would already empty the list.
    for (int i = 0; i < 20; ++i)
        releaseRetiredFeedBuffers(list, 11);
    releaseRetiredFeedBuffers(list, 12);  // entry 0 goes (12 - 10 >= 2)
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].stamp, 11);
    EXPECT_EQ(list[1].stamp, 50);
    EXPECT_EQ(list[0].idleTicks, 0);
    EXPECT_EQ(list[0].lastSeen, 12);
    // 12 - 50 is negative: never "moved on" for the later stamp.
    for (int i = 0; i < 29; ++i)
        releaseRetiredFeedBuffers(list, 12);
    EXPECT_EQ(list.size(), 2u);
    // Both remaining entries reach their 30th idle tick in this same call.
    releaseRetiredFeedBuffers(list, 12);
    EXPECT_TRUE(list.empty());
}

// A window runs from 4608 x factor before its centre to 2304 x factor after it, plus 10 per unit
// of look-ahead, and its start stops at 0. Position 100 with look-ahead 3 gives 100 + 2304 + 30 =
// 2434 as the end. The second window uses the same sums around the loop start: 9000 gives 4392 to
// 11304.
TEST(PollAraWindows, AroundThePositionAndOverTheLoopStart)
{
    struct Case {
        std::int64_t position, loopStart, loopEnd;
        std::int32_t factor;
        std::int64_t lookAhead;
        FrameWindow first, second;
    };
    const Case cases[] = {
        {10000, -1, -1, 1, 0, {5392, 12304}, {}},
        {10000, -1, -1, 2, 0, {784, 14608}, {}},
        {10000, -1, -1, 0, 0, {5392, 12304}, {}},  // factor below 1 counts as 1
        {100, -1, -1, 1, 3, {0, 2434}, {}},
        // The loop end lies inside window 1: window 2 covers the loop start.
        {10000, 2000, 11000, 1, 0, {5392, 12304}, {0, 4304}},
        {10000, 2000, 11000, 1, 3, {5392, 12334}, {0, 4334}},
        {10000, 9000, 11000, 1, 0, {5392, 12304}, {4392, 11304}},
        // Loop end out of reach, position past the loop end, or no loop.
        {10000, 2000, 20000, 1, 0, {5392, 12304}, {}},
        {12000, 2000, 11000, 1, 0, {7392, 14304}, {}},
        {10000, 11000, 11000, 1, 0, {5392, 12304}, {}},
    };
    for (const Case& c : cases) {
        const AraWindows w = araAnalysisWindows(c.position, c.loopStart, c.loopEnd, c.factor, c.lookAhead);
        EXPECT_EQ(w.first, c.first) << c.position << " f " << c.factor;
        EXPECT_EQ(w.second, c.second) << c.position << " loop " << c.loopStart << ".." << c.loopEnd;
        EXPECT_TRUE(insideWindows(w, c.position));
    }
}

// The end would pass the largest value, so the centre is pulled back by 2304 + 10. The end then
// lands exactly on the maximum and the start keeps its usual 4608 before the centre.
TEST(PollAraWindows, APositionNearTheLargestValueIsClampedNotWrapped)
{
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const AraWindows w = araAnalysisWindows(max, -1, -1, 1, 1);
    EXPECT_EQ(w.first.end, max);
    EXPECT_EQ(w.first.start, max - (2304 + 10) - 4608);
}

// Times are in microseconds and the limit itself counts as stalled. With 10000 us blocks, three
// blocks are only 30 ms, so half a second decides: 501000 - 1000 = 500000 stalls, one less does
// not.
TEST(PollAudioStall, AtThreeBlocksOrHalfASecondWhicheverIsLonger)
{
    struct Case {
        bool nonRealtime;
        std::int32_t inBlock;
        std::int64_t alive, now, block;
        bool stalled;
    };
    const Case cases[] = {
        {false, 0, 1000, 501000, 10000, true},
        {false, 0, 1000, 500999, 10000, false},
        {false, 0, 1000, 601000, 200000, true},   // 3 blocks = 600 ms
        {false, 0, 1000, 600999, 200000, false},
        {false, 1, 1000, 9000000, 10000, false},  // a block is running
        {false, 0, 0, 9000000, 10000, false},     // no block ever ran
        {true, 0, 1000, 9000000, 10000, false},   // offline rendering
    };
    for (const Case& c : cases)
        EXPECT_EQ(audioStalled(c.nonRealtime, c.inBlock, c.alive, c.now, c.block), c.stalled)
            << c.now - c.alive << " us, block " << c.block;
}

TEST(PollLatency, MapLookAheadPlusKitRoutingZeroBelowOneAndInAraLightMode)
{
    EXPECT_EQ(latencyToReport(3528, 0, false), 3528);
    EXPECT_EQ(latencyToReport(3528, 1024, false), 4552);
    EXPECT_EQ(latencyToReport(-50, 20, false), 20);  // negative map look-ahead counts as 0
    EXPECT_EQ(latencyToReport(0, 0, false), 0);
    EXPECT_EQ(latencyToReport(3528, 1024, true), 0);
    // The sum is far beyond 32 bits and has to saturate at the largest reportable value instead of
    // being cut down to its low bits.
    EXPECT_EQ(latencyToReport(std::numeric_limits<std::int64_t>::max() / 2, 5, false), std::numeric_limits<std::int32_t>::max());
}

// 2.5 separates the rounding modes: away from zero gives 3 and selection 2, while half-to-even
// would give 2 and selection 1. The clamp to 1..8 comes before the mask: 8.6 becomes 9, then 8,
// then 7; unclamped, (9 - 1) & 7 would wrap to 0.
TEST(PollLaneReverb, MorphVariationRoundsHalfAwayFromZeroAndClamps)
{
    struct Case {
        float value;
        std::int32_t selection;  // (n - 1) & 7
    };
    const Case cases[] = {{0.49f, 0}, {8.6f, 7}, {1.5f, 1}, {2.5f, 2}, {4.49f, 3}, {NAN, 0}, {-3.0f, 0}};
    for (const Case& c : cases)
        EXPECT_EQ((kv6::prepare::morphVariation(c.value) - 1) & 7, c.selection) << c.value;
}
