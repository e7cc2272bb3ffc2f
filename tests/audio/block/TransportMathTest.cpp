#include "audio/block/BlockTransport.h"
#include "audio/block/TransportMath.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kv6::render;

namespace {

HostPositionSample sampleAt(std::int64_t start, std::int64_t length, double ppq, double bpm, double rate = 48000.0)
{
    HostPositionSample s{};
    s.sampleRate = rate;
    s.startSample = start;
    s.endSample = start + length;
    s.ppq = ppq;
    s.bpm = bpm;
    s.lastBlockStart = start;
    return s;
}

}  // namespace

TEST(TransportMath, BarAlignedWantsWholeBarsOrNoBarsOnEitherSide)
{
    HostPositionSample p{};
    p.numerator = 3;
    p.denominator = 4;  // a bar is 3 beats
    p.lastBarPpq = 6.0;
    struct Case {
        double other;
        bool aligned;
    };
    const Case cases[] = {{6.0, true}, {9.0, true}, {0.0, true}, {9.0000005, true}, {7.5, false}, {9.00001, false}, {kNaN, false}};
    for (const Case& c : cases)
        EXPECT_EQ(barAligned(p, c.other), c.aligned) << c.other;

    p.numerator = 7;
    p.denominator = 8;  // 3.5 beats
    EXPECT_TRUE(barAligned(p, 6.0 + 7.0));
    EXPECT_FALSE(barAligned(p, 6.0 + 3.0));

    p.lastBarPpq = kNaN;
    EXPECT_TRUE(barAligned(p, kNaN));
    EXPECT_FALSE(barAligned(p, 6.0));
}

TEST(TransportMath, LastBlockSlopeNeedsTheRecordedStep)
{
    LastBlockRecord last{};
    updateLastBlock(last, sampleAt(0, 512, 0.0, 120.0));
    EXPECT_TRUE(std::isnan(last.slope));  // nothing before it
    EXPECT_EQ(last.step, 512);
    EXPECT_EQ(last.repeats, 1);

    updateLastBlock(last, sampleAt(512, 512, 0.0, 121.0));
    EXPECT_DOUBLE_EQ(last.slope, 1.0 / 512.0);

    // A block that does not follow at the step (a jump) has no slope.
    updateLastBlock(last, sampleAt(5000, 512, 0.0, 122.0));
    EXPECT_TRUE(std::isnan(last.slope));

    // The summed step of repeated blocks counts while fewer than five were summed.
    last.step = 1024;
    last.repeats = 2;
    last.lastStep = 512;
    updateLastBlock(last, sampleAt(5000 + 1024, 512, 0.0, 124.0));
    EXPECT_DOUBLE_EQ(last.slope, 2.0 / 1024.0);

    // Another rate: no slope.
    updateLastBlock(last, sampleAt(5000 + 1536, 512, 0.0, 125.0, 44100.0));
    EXPECT_TRUE(std::isnan(last.slope));
}

TEST(TransportMath, TempoRampConfirmation)
{
    const double rate = 48000.0;
    const double b1 = 1.0 / (60.0 * rate);
    LastBlockRecord last{};
    last.sample = sampleAt(0, 512, 10.0, 100.0);
    last.step = last.lastStep = 512;
    last.repeats = 1;
    last.slope = 0.05;  // bpm per sample

    // The last tempo explains the new position: refused.
    auto r = confirmTempoRamp(last, sampleAt(512, 512, 10.0 + 100.0 * 512 * b1, 110.0), -1.0);
    EXPECT_FALSE(r.confirmed);
    EXPECT_EQ(r.tempo, -1.0);

    // A tempo that rose along the slope and fell back before the block ended:
    // the crossing lies inside the span and the tempo moved the other way.
    const double nextBpm = 95.0;
    const double average = 110.0;  // far above both ends
    r = confirmTempoRamp(last, sampleAt(512, 512, 10.0 + average * 512 * b1, nextBpm), -1.0);
    const double x = 2.0 * 512 * (average - (100.0 + nextBpm) / 2.0) / (0.05 * 512 + 100.0 - nextBpm);
    ASSERT_GE(x, 0.5);
    ASSERT_LE(x, 511.5);
    EXPECT_NEAR(r.tempo, 100.0 + 0.05 * x, 1e-9);
    EXPECT_TRUE(r.confirmed);

    // Not at the step, no slope, or another rate: refused.
    EXPECT_FALSE(confirmTempoRamp(last, sampleAt(700, 512, 10.0 + average * 700 * b1, nextBpm), 0.0).confirmed);
    LastBlockRecord flat = last;
    flat.slope = kNaN;
    EXPECT_FALSE(confirmTempoRamp(flat, sampleAt(512, 512, 10.0 + average * 512 * b1, nextBpm), 0.0).confirmed);
    EXPECT_FALSE(confirmTempoRamp(last, sampleAt(512, 512, 10.0 + average * 512 * b1, nextBpm, 44100.0), 0.0).confirmed);
}

TEST(TransportMath, BlockJitterClasses)
{
    OffsetTracker tracker{};
    const ExpectedBlock previous{1000, 256, true};
    EXPECT_EQ(classifyBlockJitter(previous, tracker, true, true, 1256, 256), 0);
    EXPECT_EQ(classifyBlockJitter(ExpectedBlock{1000, 256, false}, tracker, true, false, 99999, 256), 0);
    // Off by 10, five times: 1; the sixth time: 2, and the tracker starts over.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(classifyBlockJitter(previous, tracker, true, true, 1266, 256), 1) << i;
    EXPECT_EQ(classifyBlockJitter(previous, tracker, true, true, 1266, 256), 2);
    EXPECT_EQ(tracker.count, 0);
    EXPECT_EQ(classifyBlockJitter(previous, tracker, true, true, 1266, 256), 1);
    // Another offset restarts the count; more than a block off is a jump.
    EXPECT_EQ(classifyBlockJitter(previous, tracker, true, true, 1250, 256), 1);
    EXPECT_EQ(tracker.count, 1);
    EXPECT_EQ(classifyBlockJitter(previous, tracker, true, true, 1256 + 257, 256), 3);
    EXPECT_EQ(tracker.count, 0);
    // Within the larger of the two block lengths.
    EXPECT_EQ(classifyBlockJitter(ExpectedBlock{1000, 512, true}, tracker, true, true, 1512 + 400, 256), 1);
    // Offline or in AAX an offset is always a jump.
    EXPECT_EQ(classifyBlockJitter(previous, tracker, false, true, 1266, 256), 3);
}

TEST(BlockTransport, HostRecordLoopAndTempo)
{
    HostTempo tempo{};
    TransportRecord t{};
    juce::AudioPlayHead::PositionInfo info;
    info.setIsPlaying(true);
    info.setIsLooping(true);
    info.setTimeInSamples(48000);
    info.setPpqPosition(2.0);
    info.setBpm(120.0);
    info.setLoopPoints(juce::AudioPlayHead::LoopPoints{4.0, 8.0});
    info.setTimeSignature(juce::AudioPlayHead::TimeSignature{3, 4});
    readHostTransport(t, info, 48000.0, tempo);
    EXPECT_EQ(t.playing, 1);
    EXPECT_EQ(t.looping, 1);
    EXPECT_EQ(t.positionValid, 1);
    EXPECT_EQ(t.position, 48000);
    EXPECT_EQ(t.loopValid, 1);
    // 24000 samples per beat: the loop lies 2 and 6 beats after the position.
    EXPECT_EQ(t.loopStart, 48000 + 48000);
    EXPECT_EQ(t.loopEnd, 48000 + 144000);
    EXPECT_EQ(tempo.numerator, 3);

    // Without a ppq position the loop is measured from zero; halves round away from zero.
    info.setPpqPosition(juce::nullopt);
    info.setLoopPoints(juce::AudioPlayHead::LoopPoints{1.0 / 48000.0, 2.0});
    readHostTransport(t, info, 48000.0, tempo);
    EXPECT_EQ(t.loopStart, 1);  // 0.5 samples
    EXPECT_EQ(t.loopEnd, 48000);

    // A tempo of 0 keeps the stored tempo and gives no loop; 0/4 keeps the meter.
    info.setBpm(0.0);
    info.setTimeSignature(juce::AudioPlayHead::TimeSignature{0, 4});
    readHostTransport(t, info, 48000.0, tempo);
    EXPECT_EQ(t.loopValid, 0);
    EXPECT_EQ(tempo.bpm, 120.0);
    EXPECT_EQ(tempo.numerator, 3);

    readHostTransport(t, juce::nullopt, 48000.0, tempo);
    EXPECT_EQ(t.positionValid, 0);
    EXPECT_EQ(t.playing, 0);
}

TEST(BlockTransport, OverrideFileAndSubBlockReplaceTheHostRecord)
{
    BlockTransportState state;
    juce::AudioPlayHead::PositionInfo info;
    info.setIsPlaying(false);
    info.setTimeInSamples(777);
    info.setIsLooping(true);
    info.setBpm(60.0);
    info.setLoopPoints(juce::AudioPlayHead::LoopPoints{0.0, 1.0});

    runTransportStep(state, info, 1000.0, FileTransport{});
    EXPECT_EQ(state.block.position, 777);
    EXPECT_EQ(state.lastLoopRange.start, 0);
    EXPECT_EQ(state.lastLoopRange.end, 1000);
    EXPECT_EQ(state.loopRangeExchange.readCopy().end, 1000);

    state.overridePending = 1;
    state.overrideRecord.position = 5;
    state.overrideRecord.playing = 1;
    runTransportStep(state, info, 1000.0, FileTransport{});
    EXPECT_EQ(state.block.position, 5);
    EXPECT_EQ(state.overridePending, 0);
    EXPECT_EQ(state.lastLoopRange.end, 0);  // the override has no loop

    // The file's transport wins over the host's, whatever the play head says.
    runTransportStep(state, info, 1000.0, FileTransport{true, true, 4410});
    EXPECT_EQ(state.block.playing, 1);
    EXPECT_EQ(state.block.position, 4410);
    EXPECT_EQ(state.block.fromOverride, 1);
    EXPECT_EQ(state.block.loopValid, 0);
    EXPECT_EQ(state.loopRangeExchange.readCopy().end, 0);

    state.subBlockRenderActive = 1;
    state.subBlockRecord.position = 99;
    runTransportStep(state, info, 1000.0, FileTransport{true, true, 4410});
    EXPECT_EQ(state.block.position, 99);
}
