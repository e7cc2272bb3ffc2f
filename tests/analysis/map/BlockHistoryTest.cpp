// The block history: sizing by rate and decimation, the two-minute trim, block
// and mark placement, stream resets, gaps, the clock extrapolation and its grace
// time, the ring between one producer and the drain, and the poll statistics.
#include "analysis/map/records/BlockHistory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>

namespace kv6 {
namespace {

BlockRingRecord blockRecord(std::int64_t index, std::int32_t stream = 0, std::int64_t timeUs = -1)
{
    BlockRingRecord r;
    r.kind = kBlockRecord;
    r.position = index;
    r.stream = stream;
    r.time = timeUs;
    r.levels.values = {static_cast<float>(index), 0.5f, 0.25f};
    r.levels.words = {7u, 0x80000000u};
    for (std::size_t k = 0; k < 16; ++k)
        r.bands[k] = static_cast<std::uint16_t>(index * 16 + static_cast<std::int64_t>(k));
    return r;
}

BlockRingRecord markRecord(std::int64_t frame, float value, std::int32_t detail, std::int32_t stream = 0)
{
    BlockRingRecord r;
    r.kind = kMarkRecord;
    r.position = frame;
    r.stream = stream;
    r.markValue = value;
    r.markDetail = detail;
    return r;
}

struct HistoryFixture : ::testing::Test {
    std::unique_ptr<BlockHistoryRing> ring = std::make_unique<BlockHistoryRing>();
    BlockHistory h;

    // Pushes stream blocks [from, to) and drains after every ring-full.
    void feed(std::int64_t from, std::int64_t to, std::int32_t rate, double now = 0.0)
    {
        for (std::int64_t b = from; b < to; ++b) {
            if (!ring->push(blockRecord(b)))
                FAIL() << "ring full at " << b;
            if ((b - from + 1) % 1000 == 0)
                h.drain(*ring, rate, false, 0, now);
        }
        h.drain(*ring, rate, false, 0, now);
    }
    std::int64_t lastBlock() const { return h.firstBlock + static_cast<std::int64_t>(h.levels.size()) - 1; }
};

// A minute of blocks at the rate, and the size above which the history is trimmed.
struct Sizing {
    std::int32_t rate;
    std::int32_t decimation;
    std::int64_t minute;
    std::int64_t trimAbove;
};

TEST_F(HistoryFixture, MinuteAndTrimFollowRateAndDecimation)
{
    for (const Sizing& s : {Sizing{44100, 1, 10335, 20671}, Sizing{48000, 1, 11250, 22500},
                            Sizing{96000, 2, 11250, 22500}, Sizing{44100, 0, 10335, 20671},
                            Sizing{22050, 4, 1291, 2583}}) {
        SCOPED_TRACE(s.rate * 10 + s.decimation);
        ring = std::make_unique<BlockHistoryRing>();
        h = BlockHistory{};
        ring->decimation = s.decimation;
        h.drain(*ring, s.rate, false, 0, 0.0);
        EXPECT_EQ(h.blockLength, 256 * std::max(1, s.decimation));
        EXPECT_EQ(h.minuteBlocks, s.minute);
        ASSERT_EQ(static_cast<std::int64_t>(h.levels.size()), s.minute);
        EXPECT_EQ(h.bands.size(), h.levels.size() * 16);
        EXPECT_EQ(h.streamOffset, s.minute);

        // Up to the limit nothing is trimmed.
        feed(0, s.trimAbove - s.minute, s.rate);
        EXPECT_EQ(static_cast<std::int64_t>(h.levels.size()), s.trimAbove);
        EXPECT_EQ(h.firstBlock, 0);
        // One more keeps the newest minute.
        h.marks.clear();
        ASSERT_TRUE(ring->push(markRecord(0, 1.0f, 3)));  // stream frame 0: before the kept minute
        ASSERT_TRUE(ring->push(markRecord((s.trimAbove - s.minute) * h.blockLength, 0.5f, 4)));
        feed(s.trimAbove - s.minute, s.trimAbove - s.minute + 1, s.rate);
        ASSERT_EQ(static_cast<std::int64_t>(h.levels.size()), s.minute);
        EXPECT_EQ(h.firstBlock, s.trimAbove + 1 - s.minute);
        EXPECT_EQ(lastBlock(), h.streamOffset + s.trimAbove - s.minute);
        EXPECT_EQ(h.levels.back().values[0], static_cast<float>(s.trimAbove - s.minute));
        EXPECT_EQ(h.bands[h.bands.size() - 16], static_cast<std::uint16_t>((s.trimAbove - s.minute) * 16));
        // The old mark went; the new one moved with the trim and still lands on its block.
        ASSERT_EQ(h.marks.size(), 1u);
        EXPECT_EQ(h.marks[0].frame, (static_cast<std::int64_t>(h.levels.size()) - 1) * h.blockLength);
        EXPECT_EQ(h.marks[0].detail, 4);
    }
}

TEST_F(HistoryFixture, RecordsLandAfterTheFirstMinuteAndKeepTheirValues)
{
    h.drain(*ring, 44100, false, 0, 0.0);
    const std::int64_t n = h.minuteBlocks;
    EXPECT_EQ(h.resetCount, 1);
    EXPECT_EQ(h.updateCount, 1u);

    ASSERT_TRUE(ring->push(blockRecord(0, 0, 5'000'000)));
    ASSERT_TRUE(ring->push(markRecord(300, 0.75f, 9)));
    ASSERT_TRUE(ring->push(blockRecord(1, 0, 5'005'805)));
    ASSERT_TRUE(ring->push(blockRecord(3, 1)));  // another stream: dropped
    h.drain(*ring, 44100, false, 0, 1.0);
    ASSERT_EQ(static_cast<std::int64_t>(h.levels.size()), n + 2);
    EXPECT_EQ(h.levels[static_cast<std::size_t>(n + 1)], blockRecord(1).levels);
    EXPECT_EQ(h.bands[static_cast<std::size_t>((n + 1) * 16 + 15)], 31);
    ASSERT_EQ(h.marks.size(), 1u);
    EXPECT_EQ(h.marks[0], (BlockMark{n * 256 + 300, 0.75f, 9}));
    EXPECT_EQ(h.nextBlock, 2);
    EXPECT_EQ(h.anchorFrames, 256 * (n + 2));
    EXPECT_DOUBLE_EQ(h.anchorTime, 5005.805);
    EXPECT_EQ(h.anchorTimed, 1);
    EXPECT_EQ(h.levelsChanged, 1);
    EXPECT_EQ(h.updateCount, 2u);

    // Nothing new and no extrapolation: untouched, not counted.
    const BlockHistory before = h;
    h.drain(*ring, 44100, false, 0, 99'999.0);
    EXPECT_EQ(h.updateCount, before.updateCount);
    EXPECT_EQ(h.levels, before.levels);
    EXPECT_EQ(h.anchorTime, before.anchorTime);

    // A block before the history's start and a mark before it are ignored.
    h.firstBlock = 10;  // as after a trim
    ASSERT_TRUE(ring->push(blockRecord(-n - 1)));
    ASSERT_TRUE(ring->push(markRecord(-(n - 10) * 256 - 1, 1.0f, 0)));
    h.drain(*ring, 44100, false, 0, 0.0);
    EXPECT_EQ(h.marks.size(), 1u);
    EXPECT_EQ(h.updateCount, before.updateCount);
}

TEST_F(HistoryFixture, ANewStreamOrDecimationStartsOver)
{
    feed(0, 50, 44100);
    ring->stream = 1;
    ASSERT_TRUE(ring->push(blockRecord(50, 0)));  // old stream, still in the ring
    ASSERT_TRUE(ring->push(blockRecord(0, 1)));
    h.drain(*ring, 44100, false, 0, 0.0);
    EXPECT_EQ(h.resetCount, 2);
    EXPECT_EQ(h.stream, 1);
    EXPECT_EQ(static_cast<std::int64_t>(h.levels.size()), h.minuteBlocks + 1);
    EXPECT_EQ(h.nextBlock, 1);

    ring->decimation = 2;
    h.drain(*ring, 44100, false, 0, 0.0);
    EXPECT_EQ(h.resetCount, 3);
    EXPECT_EQ(h.blockLength, 512);
    EXPECT_EQ(h.minuteBlocks, 5167);
    EXPECT_EQ(h.levelsChanged, 0);
}

// Whatever way the stream jumps a minute or more ahead, the history becomes
// one minute of silence ending at the new block.
TEST_F(HistoryFixture, AGapOfAMinuteOrMoreLeavesOneMinuteOfSilence)
{
    struct Gap {
        const char* how;
        std::int64_t jump;  // blocks
    };
    for (const Gap g : {Gap{"one minute", 10335}, Gap{"an hour", 10335LL * 60}, Gap{"beyond any track", 1LL << 50}}) {
        SCOPED_TRACE(g.how);
        ring = std::make_unique<BlockHistoryRing>();
        h = BlockHistory{};
        feed(0, 100, 44100);
        const std::int64_t next = 99 + g.jump;
        ASSERT_TRUE(ring->push(markRecord(90 * 256, 1.0f, 1)));
        h.drain(*ring, 44100, false, 0, 0.0);
        ASSERT_EQ(h.marks.size(), 1u);
        ASSERT_TRUE(ring->push(blockRecord(next)));
        h.drain(*ring, 44100, false, 0, 0.0);
        ASSERT_EQ(static_cast<std::int64_t>(h.levels.size()), 10335);
        EXPECT_EQ(lastBlock(), h.streamOffset + next);
        EXPECT_EQ(h.levels.back(), blockRecord(next).levels);
        EXPECT_EQ(h.levels[h.levels.size() - 2], BlockLevels{});
        EXPECT_TRUE(h.marks.empty());
        EXPECT_EQ(h.nextBlock, next + 1);
    }
    // Just under a minute grows the history instead.
    ring = std::make_unique<BlockHistoryRing>();
    h = BlockHistory{};
    feed(0, 1, 44100);
    ASSERT_TRUE(ring->push(blockRecord(10334)));
    h.drain(*ring, 44100, false, 0, 0.0);
    EXPECT_EQ(static_cast<std::int64_t>(h.levels.size()), 10335 + 10335);
    EXPECT_EQ(h.levels[10335], blockRecord(0).levels);
    EXPECT_EQ(h.levels.back(), blockRecord(10334).levels);
}

// How long the editor's drain waits before the clock moves the history.
struct Grace {
    std::int32_t rate;
    std::int64_t blockSize;
    double waitMs;
};

TEST_F(HistoryFixture, ExtrapolationWaitsItsGraceTime)
{
    for (const Grace g : {Grace{0, 4096, 150.0}, Grace{-5, 512, 150.0}, Grace{44100, 0, 150.0},
                          Grace{44100, 512, 150.0}, Grace{44100, 4096, 2.0 * 4096 * 1000 / 44100 + 34},
                          Grace{48000, 8192, 2.0 * 8192 * 1000 / 48000 + 34}}) {
        SCOPED_TRACE(g.rate * 100000 + g.blockSize);
        ring = std::make_unique<BlockHistoryRing>();
        h = BlockHistory{};
        h.drain(*ring, g.rate, true, g.blockSize, 0.0);
        EXPECT_EQ(h.extrapolating, 0);
        h.drain(*ring, g.rate, true, g.blockSize, g.waitMs);
        EXPECT_EQ(h.extrapolating, 0);
        h.drain(*ring, g.rate, true, g.blockSize, g.waitMs + 0.01);
        EXPECT_EQ(h.extrapolating, 1);
    }
}

TEST_F(HistoryFixture, TheClockMovesTheHistoryAndTheStreamResumesThere)
{
    feed(0, 10, 44100, 1000.0);  // stream blocks 0..9 seen at 1 s
    const std::int64_t n = h.minuteBlocks;
    ASSERT_EQ(lastBlock(), n + 9);

    // 1 s later the clock, 47 ms behind, stands at 0.953 s of frames after the anchor.
    h.drain(*ring, 44100, true, 512, 2000.0);
    ASSERT_EQ(h.extrapolating, 1);
    const std::int64_t v = static_cast<std::int64_t>(std::floor((0.953 * 44100 + (n + 10) * 256.0) / 256));
    EXPECT_EQ(lastBlock(), v - 1);
    EXPECT_EQ(h.streamOffset, v - 10);
    EXPECT_EQ(h.anchorFrames, v * 256);
    EXPECT_EQ(h.levels.back(), BlockLevels{});

    // A drain without extrapolation while the host is stopped changes nothing.
    const std::uint64_t updates = h.updateCount;
    h.drain(*ring, 44100, false, 0, 3000.0);
    EXPECT_EQ(h.updateCount, updates);

    // Blocks again, stamped 3 s: block 10 lands where the clock is at 3 s.
    ASSERT_TRUE(ring->push(blockRecord(10, 0, 3'000'000)));
    h.drain(*ring, 44100, true, 512, 3000.0);
    EXPECT_EQ(h.extrapolating, 0);
    const std::int64_t x = std::llround((2.0 * 44100 + (n + 10) * 256.0) / 256);
    EXPECT_EQ(h.streamOffset, x - 11);
    EXPECT_EQ(lastBlock(), x - 1);
    EXPECT_EQ(h.levels.back(), blockRecord(10).levels);
    EXPECT_EQ(h.anchorFrames, 256 * (x));
    EXPECT_EQ(h.baseTimed, 1);

    // Stopped for minutes: one minute of silence, not the minutes in between.
    h.drain(*ring, 44100, true, 512, 3000.0 + 5 * 60'000.0);
    EXPECT_EQ(h.extrapolating, 1);
    EXPECT_EQ(static_cast<std::int64_t>(h.levels.size()), n);
    EXPECT_EQ(h.levels.back(), BlockLevels{});
    // A clock gone wrong moves nothing.
    const std::int64_t offset = h.streamOffset;
    h.drain(*ring, 44100, true, 512, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(h.streamOffset, offset);
}

TEST(BlockHistoryRing, AFullRingDropsAndCounts)
{
    auto ring = std::make_unique<BlockHistoryRing>();
    for (std::int64_t i = 0; i < BlockHistoryRing::kCapacity; ++i)
        ASSERT_TRUE(ring->push(blockRecord(i)));
    EXPECT_FALSE(ring->push(blockRecord(4096)));
    EXPECT_EQ(ring->dropCount.load(), 1u);
    std::vector<BlockRingRecord> out;
    ring->drainInto(out);
    ASSERT_EQ(out.size(), 4096u);
    EXPECT_EQ(out.back().position, 4095);
    EXPECT_TRUE(ring->push(blockRecord(4096)));
}

// One producer thread against the drain: every record arrives once, in order.
TEST(BlockHistoryRing, OneProducerAndTheDrainRace)
{
    auto ring = std::make_unique<BlockHistoryRing>();
    BlockHistory h;
    h.drain(*ring, 44100, false, 0, 0.0);
    constexpr std::int64_t kBlocks = 30000;
    std::thread producer([&] {
        for (std::int64_t b = 0; b < kBlocks;) {
            if (ring->push(blockRecord(b)))
                ++b;
            else
                std::this_thread::yield();
        }
    });
    while (h.nextBlock < kBlocks)
        h.drain(*ring, 44100, false, 0, 0.0);
    producer.join();
    EXPECT_EQ(h.nextBlock, kBlocks);
    // Trimmed to the newest minute, each block in its place.
    for (std::size_t i = 0; i < h.levels.size(); ++i)
        ASSERT_EQ(h.levels[i].values[0], static_cast<float>(h.firstBlock + static_cast<std::int64_t>(i) - h.streamOffset));
}

}  // namespace
}  // namespace kv6
