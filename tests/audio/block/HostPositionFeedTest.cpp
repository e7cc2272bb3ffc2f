#include "audio/block/HostPositionFeed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace kv6::render;

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

// A play head that advances block by block; the tempo may change linearly
// along the samples and ppq is its exact integral.
struct Host {
    std::int64_t time = 48000;
    double ppq = 1.0;
    double bpm = 120.0;
    double bpmPerSample = 0.0;
    int numerator = 4;
    int denominator = 4;
    bool playing = true;

    juce::AudioPlayHead::PositionInfo info() const
    {
        juce::AudioPlayHead::PositionInfo i;
        i.setIsPlaying(playing);
        i.setTimeInSamples(time);
        i.setPpqPosition(ppq);
        i.setBpm(bpm);
        i.setTimeSignature(juce::AudioPlayHead::TimeSignature{numerator, denominator});
        i.setPpqPositionOfLastBarStart(0.0);
        return i;
    }
    void advance(int n)
    {
        const double b0 = bpm;
        const double b1 = bpm + bpmPerSample * n;
        ppq += (b0 + b1) / 2.0 * n / (60.0 * kRate);
        bpm = b1;
        time += n;
    }
};

std::vector<HostPositionSample> drain(HostPositionFeed& f)
{
    std::vector<HostPositionSample> out;
    HostPositionSample s;
    while (f.ring.pop(s))
        out.push_back(s);
    return out;
}

void feed(HostPositionFeed& f, Host& h, int blocks, int n = kBlock)
{
    for (int i = 0; i < blocks; ++i) {
        feedHostPosition(f, h.info(), kRate, n, 0);
        h.advance(n);
    }
}

}  // namespace

TEST(HostPositionFeed, SteadyTempoPublishesOneGrowingSegment)
{
    HostPositionFeed f;
    Host h;
    feed(f, h, 1);
    EXPECT_TRUE(drain(f).empty());  // the first block only starts the sample
    feed(f, h, 1);
    auto s = drain(f);
    ASSERT_EQ(s.size(), 1u);  // published at the first continuation
    EXPECT_EQ(s[0].startSample, 48000);
    EXPECT_EQ(s[0].endSample, 48000 + 2 * kBlock);
    EXPECT_EQ(s[0].lastBlockStart, 48000 + kBlock);
    EXPECT_EQ(s[0].numerator, 4);
    EXPECT_EQ(s[0].lastBarPpq, 0.0);
    EXPECT_EQ(s[0].isRamp, 0);

    // Re-published at least every quarter second (12000 samples), same start.
    feed(f, h, 200);
    s = drain(f);
    ASSERT_GE(s.size(), 200u * kBlock / 12000u - 1);
    for (std::size_t i = 0; i < s.size(); ++i) {
        EXPECT_EQ(s[i].startSample, 48000);
        if (i > 0) {
            EXPECT_LE(s[i].endSample - s[i - 1].endSample, 12000 + kBlock);
        }
    }
    EXPECT_EQ(f.transportPosition, h.time - kBlock);
    EXPECT_EQ(f.transportRecord.read().first, h.time - kBlock);
}

TEST(HostPositionFeed, ALoopJumpClosesTheSampleAndStartsAnother)
{
    HostPositionFeed f;
    Host h;
    feed(f, h, 10);
    drain(f);
    const std::int64_t end = h.time;
    h.time = 48000 + kBlock;  // back into the span
    h.ppq = 1.0 + kBlock * 120.0 / (60.0 * kRate);
    feed(f, h, 2);
    const auto s = drain(f);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].startSample, 48000);
    EXPECT_EQ(s[0].endSample, end);  // the closed sample, published once more
    EXPECT_EQ(s[1].startSample, 48000 + kBlock);  // the new one at its first continuation
}

TEST(HostPositionFeed, UnusableBlocksPublishNothing)
{
    struct Case {
        const char* what;
        double bpm;
        double ppq;
        std::int64_t time;
        int blocks;
    };
    const Case cases[] = {
        {"tempo 0.5", 0.5, 1.0, 48000, 5},
        {"tempo 1001", 1001.0, 1.0, 48000, 5},
        {"NaN ppq", 120.0, std::nan(""), 48000, 5},
        // Before the song start only at sample 0; once time runs, a count-in is fine.
        {"negative ppq at sample 0", 120.0, -1.0, 0, 1},
    };
    for (const Case& c : cases) {
        HostPositionFeed f;
        Host h;
        h.bpm = c.bpm;
        h.ppq = c.ppq;
        h.time = c.time;
        feed(f, h, c.blocks);
        EXPECT_TRUE(drain(f).empty()) << c.what;
        EXPECT_FALSE(f.pendingValid) << c.what;
        EXPECT_TRUE(f.transportPlaying) << c.what;  // the transport itself still follows the host
    }
}

TEST(HostPositionFeed, AnUnusualMeterIsPublishedAsNone)
{
    // Numerators 1 to 64 and the power-of-two denominators 1 to 32 are kept;
    // anything else is published as no meter (0/0, no bar start).
    const struct {
        int numerator, denominator;
        bool kept;
    } cases[] = {
        {7, 12, false}, {0, 4, false}, {1, 4, true}, {64, 4, true}, {65, 4, false},
        {4, 1, true}, {4, 2, true}, {4, 4, true}, {4, 8, true}, {4, 16, true}, {4, 32, true},
        {4, 0, false}, {4, 3, false}, {4, 64, false},
    };
    for (const auto& c : cases) {
        HostPositionFeed f;
        Host h;
        h.numerator = c.numerator;
        h.denominator = c.denominator;
        feed(f, h, 2);
        const auto s = drain(f);
        ASSERT_EQ(s.size(), 1u) << c.numerator << "/" << c.denominator;
        EXPECT_EQ(s[0].numerator, c.kept ? c.numerator : 0) << c.numerator << "/" << c.denominator;
        EXPECT_EQ(s[0].denominator, c.kept ? c.denominator : 0) << c.numerator << "/" << c.denominator;
        EXPECT_EQ(std::isnan(s[0].lastBarPpq), !c.kept) << c.numerator << "/" << c.denominator;
    }
}

TEST(HostPositionFeed, ARepeatedBlockStartOnlyCountsTheStep)
{
    HostPositionFeed f;
    Host h;
    feed(f, h, 1);
    const HostPositionSample pending = f.pending;
    // The host renders the same block start again (anticipative re-render).
    for (int i = 0; i < 6; ++i)
        feedHostPosition(f, Host{}.info(), kRate, kBlock, 0);
    EXPECT_EQ(f.pending.endSample, pending.endSample);
    EXPECT_EQ(f.pending.startSample, pending.startSample);
    EXPECT_EQ(f.last.repeats, 5);
    EXPECT_EQ(f.last.step, 5 * kBlock);
    EXPECT_EQ(f.last.lastStep, kBlock);
    EXPECT_TRUE(drain(f).empty());
}

TEST(HostPositionFeed, AFullRingDropsAndCounts)
{
    HostPositionFeed f;
    Host h;
    f.ring.write.store(5000);
    f.ring.read.store(5000 - kHostRingSize);  // 1024 unread
    feed(f, h, 2);
    EXPECT_EQ(f.ring.drops.load(), 1u);
    EXPECT_EQ(f.ring.write.load(), 5000u);
    // Room again: the same sample is published at the next block.
    f.ring.read.store(5000);
    feed(f, h, 1);
    EXPECT_EQ(f.ring.write.load(), 5001u);
}

TEST(HostPositionFeed, AnAcceleratingHostGivesRampSamples)
{
    HostPositionFeed f;
    Host h;
    h.bpmPerSample = 5.0 / kBlock;  // +5 bpm per block
    feed(f, h, 12);
    const auto s = drain(f);
    int ramps = 0;
    for (const auto& x : s) {
        if (x.isRamp == 0)
            continue;
        ++ramps;
        EXPECT_EQ(x.endSample - x.startSample, kBlock);
        EXPECT_NEAR(x.rampEndBpm - x.rampStartBpm, 5.0, 1e-9);
        // The average tempo over the span.
        EXPECT_NEAR(x.bpm, (x.rampStartBpm + x.rampEndBpm) / 2.0, 1e-6);
        EXPECT_EQ(x.lastBlockStart, x.endSample);
    }
    EXPECT_GE(ramps, 9);
    // The later ramps carry the slope of the block before them.
    EXPECT_NEAR(s.back().rampSlope, 5.0 / kBlock, 1e-12);

    // At a steady tempo nothing is a ramp.
    HostPositionFeed g;
    Host steady;
    feed(g, steady, 12);
    for (const auto& x : drain(g))
        EXPECT_EQ(x.isRamp, 0);
}

TEST(HostPositionFeed, StartWindowSizes)
{
    StartWindowInput in;
    in.sampleRate = 48000.0;
    in.latency = 3528;
    in.standalone = true;
    EXPECT_EQ(startWindowSamples(in), 3528.0);
    in.standalone = false;
    EXPECT_DOUBLE_EQ(startWindowSamples(in), 4512.0);  // 0.094 x rate
    in.latency = 10000;
    EXPECT_EQ(startWindowSamples(in), 10000.0);
    in.reaper = true;
    in.reaperTiming.blockDelay = 2;
    EXPECT_EQ(startWindowSamples(in), 10007.0);  // 3.5 x 2
    in.anticipativeThread = true;  // 200 ms lead
    EXPECT_EQ(startWindowSamples(in), 10007.0 + 9600.0);
    in.reaperTiming.anticipativeLeadMs = 9000;  // limited to 5 s
    EXPECT_EQ(startWindowSamples(in), 10007.0 + 240000.0);
    in.sampleRate = 0.0;
    in.latency = -5;
    EXPECT_EQ(startWindowSamples(in), 4145.0);
}

namespace {

struct Transport {
    HostPositionFeed f;
    StartWindowInput in;
    std::int64_t now = 1000000;

    Transport()
    {
        in.sampleRate = 48000.0;
        in.latency = 9600;  // 200 ms
    }
    void block(bool playing, std::int64_t pos, int n = kBlock, std::int64_t micros = 10667)
    {
        f.transportPlaying = playing;
        f.transportPosition = pos;
        f.transportKnown = true;
        trackTransportStart(f, in, n, now);
        now += micros;
    }
};

}  // namespace

TEST(HostPositionFeed, StartOriginAndPendingFlagWhileThePreRollRuns)
{
    Transport t;
    t.block(false, 96000);
    // Started again near the stop position, soon after it: the origin is the stop.
    t.block(true, 96000 + 100);
    EXPECT_EQ(t.f.startOrigin.load(), 96000);
    EXPECT_EQ(t.f.startPending.load(), 1);
    std::int64_t pos = 96100;
    for (int i = 0; i < 17; ++i)  // 9600 samples of window
        t.block(true, pos += kBlock);
    EXPECT_EQ(t.f.startPending.load(), 1);
    t.block(true, pos += kBlock);
    t.block(true, pos += kBlock);
    EXPECT_EQ(t.f.startPending.load(), 0);  // out of the window

    // A stop clears it; a start far from the stop uses its own position.
    t.block(false, pos);
    t.block(true, pos + 100000);
    EXPECT_EQ(t.f.startOrigin.load(), pos + 100000);

    // A start long after the stop also uses its own position.
    t.block(false, 5000);
    t.now += 2000000;
    t.block(true, 5100);
    EXPECT_EQ(t.f.startOrigin.load(), 5100);
}

TEST(HostPositionFeed, JumpTrackerFollowsTheExpectedPosition)
{
    Transport t;
    t.block(true, 1000);
    t.block(true, 1000 + kBlock);
    auto j = t.f.jumps.read();
    EXPECT_EQ(j.expected, 1000 + 2 * kBlock);
    EXPECT_EQ(j.missed, -1);
    t.block(true, 50000);
    j = t.f.jumps.read();
    EXPECT_EQ(j.missed, 1000 + 2 * kBlock);
    EXPECT_EQ(j.jumpedTo, 50000);
    EXPECT_EQ(j.expected, 50000 + kBlock);
    t.block(false, 50000 + kBlock);
    j = t.f.jumps.read();
    EXPECT_EQ(j.expected, -1);
    EXPECT_EQ(j.missed, -1);
    EXPECT_EQ(j.jumpedTo, -1);
}

TEST(HostPositionFeed, StartTracesCloseAtTwentyFourEntriesTimeOrStop)
{
    Transport t;
    std::uint32_t seen = 0;
    StartTraceCopy copy;

    // 24 blocks.
    t.block(false, 0);
    for (int i = 0; i < 30; ++i)
        t.block(true, 100 + i * kBlock, kBlock, 1000);
    ASSERT_TRUE(takeClosedTrace(t.f, seen, copy));
    EXPECT_EQ(copy.count, 24);
    EXPECT_TRUE(copy.complete);
    EXPECT_FALSE(copy.cutShort);
    EXPECT_EQ(copy.stopPosition, 0);
    EXPECT_EQ(copy.startPosition, 100);
    EXPECT_EQ(copy.origin, 0);
    EXPECT_EQ(copy.entries[0].elapsedMicros, 0);
    EXPECT_EQ(copy.entries[23].position, 100 + 23 * kBlock);
    EXPECT_EQ(copy.entries[23].elapsedMicros, 23000);
    EXPECT_FALSE(takeClosedTrace(t.f, seen, copy));

    // 300,001 microseconds pass before 24 entries.
    t.block(false, 0);
    for (int i = 0; i < 10; ++i)
        t.block(true, 100 + i * kBlock, kBlock, 100000);
    ASSERT_TRUE(takeClosedTrace(t.f, seen, copy));
    EXPECT_EQ(copy.count, 4);  // at 0, 100, 200 and 300 ms
    EXPECT_TRUE(copy.complete);

    // A stop cuts it short; the stopped block is its last entry.
    t.block(false, 0);
    t.block(true, 100, kBlock, 1000);
    t.block(true, 100 + kBlock, kBlock, 1000);
    t.block(false, 100 + 2 * kBlock, kBlock, 1000);
    ASSERT_TRUE(takeClosedTrace(t.f, seen, copy));
    EXPECT_EQ(copy.count, 3);
    EXPECT_TRUE(copy.cutShort);
    EXPECT_FALSE(copy.complete);
    EXPECT_FALSE(copy.entries[2].playing);
    EXPECT_EQ(t.f.traceCounter.load(), 3u);
}

// The first block after a start has no expected position to miss: it records
// no jump (the tracker was reset while stopped). A first start that never saw
// a stop takes its own position as origin, not the "no stop" mark -1.
TEST(HostPositionFeed, TheFirstBlockAfterAStartIsNoJumpAndHasARealOrigin)
{
    Transport t;
    t.block(true, 100);  // first block ever, near position 0: no stop recorded
    auto j = t.f.jumps.read();
    EXPECT_EQ(j.missed, -1);
    EXPECT_EQ(j.jumpedTo, -1);
    EXPECT_EQ(j.expected, 100 + kBlock);
    EXPECT_EQ(t.f.startOrigin.load(), 100);

    t.block(false, 100 + kBlock);
    t.block(true, 70000);  // started elsewhere
    j = t.f.jumps.read();
    EXPECT_EQ(j.missed, -1);
    EXPECT_EQ(j.jumpedTo, -1);
    EXPECT_EQ(j.expected, 70000 + kBlock);
    t.block(true, 70000 + kBlock);
    EXPECT_EQ(t.f.jumps.read().missed, -1);
}
