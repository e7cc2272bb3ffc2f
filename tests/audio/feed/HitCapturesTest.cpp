/*
 * Feeds HitCaptures a signal whose value encodes its timeline position, then pops finished
 * captures and checks which positions they hold. A capture starts only once the block with its hit
 * has been fed: its early part comes from the lane's history and the rest from later blocks, so
 * the tests feed, start, feed on and drain in that order. The number of captures drained and
 * droppedCaptures together show whether a start was refused, lost or completed. The tail test
 * follows the same pattern with analysis blocks and popTail.
 */
#include "audio/feed/HitCaptures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace kv6::render {
namespace {

// The value a test signal holds at timeline position x: distinct per position,
// so a capture shows exactly which positions it took.
float at(std::int64_t x) { return static_cast<float>(x % 100000) * 1e-5f + 0.001f; }

// Covers [from, from + n). Values repeat after 100000 positions, so the tests stay below that to
// keep each sample unambiguous.
std::vector<float> stretch(std::int64_t from, std::int64_t n) {
    std::vector<float> out(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = at(from + i);
    return out;
}

TEST(HitCaptureConfig, Geometry) {
    struct Case {
        std::int32_t rate, maxBlock, factor;
        // The history is 2304 * factor + one block + preRoll. At factor 1 that still reaches the
        // start of a capture whose hit opens the newest block and whose reference lies 2303
        // earlier: 511 + 2303 + 3617 positions before the newest sample, within 6433.
        std::int64_t preRoll, captureLength, historyLength;
    };
    const Case cases[] = {
        {44100, 512, 1, 3617, 12746, 2304 + 512 + 3617},
        {96000, 1024, 2, 7872, 7872 + 19872, 4608 + 1024 + 7872},
        {4000, 0, 0, 656, 656 + 1656, 2304 + 1 + 656},  // rate clamped to 8000; block and factor at least 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const HitCaptureConfig config = HitCaptureConfig::make(c.rate, c.maxBlock, c.factor);
        EXPECT_EQ(config.preRoll, c.preRoll);
        EXPECT_EQ(config.captureLength, c.captureLength);
        EXPECT_EQ(config.historyLength, c.historyLength);
    }
}

class Captures : public ::testing::Test {
protected:
    static constexpr std::int32_t block = 512;

    // Also called directly by tests that need a fresh object: it replaces the old one, so history,
    // waiting captures and the drop counter start over.
    void SetUp() override {
        captures = std::make_unique<HitCaptures>();
        captures->prepare(HitCaptureConfig::make(44100, block, 1), 44100);
        length = captures->config().captureLength;
    }

    // Covers [from, to) without gaps; the last block is shorter when the range is no multiple of
    // 512. laneBlock takes the position of the block's first sample.
    void feed(std::int64_t from, std::int64_t to, std::uint32_t lane = 0) {
        for (std::int64_t b = from; b < to; b += block) {
            const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(block, to - b));
            const auto x = stretch(b, n);
            captures->laneBlock(lane, x.data(), x.data(), n, b, false);
        }
    }

    // Pops until the ring is empty. The buffer must hold a whole capture and is overwritten by
    // each pop, so the samples are copied out when asked for.
    std::vector<FeedCapture> drain(std::vector<std::vector<float>>* samples = nullptr) {
        std::vector<FeedCapture> out;
        std::vector<float> buffer(static_cast<std::size_t>(length));
        FeedCapture r;
        while (captures->popCapture(r, buffer.data())) {
            out.push_back(r);
            if (samples) samples->push_back(buffer);
        }
        return out;
    }

    std::unique_ptr<HitCaptures> captures;
    std::int64_t length = 0;
};

TEST_F(Captures, CaptureCompletesFromLaterBlocks) {
    feed(0, 8192);
    captures->startHitCapture(0, 8000, 7000);  // starts at 7000 - 3617 = 3383
    // The capture's last position, 3383 + 12746 - 1 = 16128. The next feed ends at 16127, so
    // completing here would mean a capture finished early.
    const std::int64_t last = 3383 + length - 1;
    feed(8192, last);  // one sample short
    EXPECT_TRUE(drain().empty());
    feed(last, last + block);
    std::vector<std::vector<float>> samples;
    const auto got = drain(&samples);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].hit, 8000);
    EXPECT_EQ(got[0].reference, 7000);
    EXPECT_EQ(got[0].start, 3383);
    EXPECT_EQ(got[0].sampleCount, length);
    for (std::int64_t i = 0; i < length; i += 997) EXPECT_EQ(samples[0][static_cast<std::size_t>(i)], at(3383 + i)) << i;
    EXPECT_EQ(samples[0].back(), at(last));
}

TEST_F(Captures, RefusedStarts) {
    struct Case {
        const char* name;
        std::int64_t hit, reference;
    };
    // History holds [8192 - historyLength, 8192) after the feed below.
    const std::int64_t oldest = 8192 - captures->config().historyLength;
    const Case cases[] = {
        {"reference 2304 before the hit", 8000, 8000 - 2304},
        {"hit before its reference", 7000, 7001},
        {"negative reference", 100, -1},
        {"start older than the history", 7000, oldest + 3617 - 1},
        {"hit not yet in the history", 8192, 8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        feed(0, 8192);
        captures->startHitCapture(0, c.hit, c.reference);
        // Long enough for an accepted capture to complete, so an empty drain means the start was
        // refused rather than still waiting.
        feed(8192, 8192 + length + block);
        EXPECT_TRUE(drain().empty());
        // A refused start is not a loss, so it leaves the counter alone.
        EXPECT_EQ(captures->droppedCaptures.load(), 0u);
    }
    // The edges themselves are accepted.
    SetUp();
    feed(0, 8192);
    captures->startHitCapture(0, 8191, 8191 - 2303);
    captures->startHitCapture(0, oldest + 3617 + 2303, oldest + 3617);
    captures->startHitCapture(0, oldest + 3617 + 2303, oldest + 3617);  // a duplicate is ignored
    feed(8192, 8192 + length + block);
    EXPECT_EQ(drain().size(), 2u);
}

TEST_F(Captures, GapsReplayAndShortageDropCaptures) {
    feed(0, 8192);
    captures->startHitCapture(0, 8000, 7000);
    feed(8192 + 1, 8192 + 1 + length + block);  // a one-sample gap frees the waiting slot
    EXPECT_TRUE(drain().empty());

    feed(20000, 30000);
    captures->startHitCapture(0, 29000, 28000);
    const auto x = stretch(30208, block);
    captures->laneBlock(0, x.data(), x.data(), block, 30208, true);  // replayed: the lane is cleared
    feed(30720, 30720 + length + block);
    EXPECT_TRUE(drain().empty());

    feed(50000, 60000);
    // Distinct hits, so none is ignored as a duplicate: 16 take the waiting slots and the 17th is
    // dropped. The count of 1 also shows that the captures abandoned above were not counted.
    for (int i = 0; i < 17; ++i) captures->startHitCapture(0, 59000 + i, 58000);
    EXPECT_EQ(captures->droppedCaptures.load(), 1u);
    for (int i = 0; i < 16; ++i) captures->startHitCapture(1, 59000 + i, 58000);  // lane 1 has no history
    feed(60000, 60000 + length + block);
    EXPECT_EQ(drain().size(), 16u);
}

TEST_F(Captures, FullRingCountsDropsAndRecovers) {
    std::int64_t end = 20000;
    feed(0, end);
    // Three rounds of 16 completed captures without a reader: the ring holds 32.
    for (int round = 0; round < 3; ++round) {
        // Hits differ by one sample but share a reference, so all 16 start at end - 4617 and
        // complete within the next 12746 samples.
        for (int i = 0; i < 16; ++i) captures->startHitCapture(0, end - 100 + i, end - 1000);
        feed(end, end + length);
        end += length;
    }
    // 3 * 16 = 48 completed, 32 fit. The counter thus covers a full ring as well as a lack of
    // waiting slots.
    EXPECT_EQ(captures->droppedCaptures.load(), 16u);
    EXPECT_EQ(drain().size(), 32u);
    // Draining makes room again, and captures lost to the full ring must not keep their waiting
    // slots.
    captures->startHitCapture(0, end - 100, end - 1000);
    feed(end, end + length);
    EXPECT_EQ(drain().size(), 1u);
}

TEST(TailCaptures, TargetsDuplicatesAndContinuation) {
    struct Case {
        std::int32_t rate;
        std::int32_t target;
    };
    const Case cases[] = {{44100, 4640}, {48000, 4844}};
    const std::vector<float> window(kTailWindow, 0.5f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        auto captures = std::make_unique<HitCaptures>();
        captures->prepare(HitCaptureConfig::make(c.rate, 512, 1), c.rate);
        // The rolling capture already holds 1000..3048 on the analysis clock.
        auto rolled = stretch(1000, 2048);
        // Unlike laneBlock, analysisBlock takes the position just past the block's last sample.
        captures->analysisBlock(2, rolled.data(), 2048, 3048, false);
        // The window's samples come first, then the analysis signal from position 1001. That lies
        // inside the rolling capture, so what has already passed is taken from there and the rest
        // from later blocks.
        captures->startTailCapture(2, 700, window.data(), 0, 1001);
        captures->startTailCapture(2, 700, window.data(), 0, 1001);  // same hit: ignored
        captures->startTailCapture(2, 701, window.data(), 1, 1001);  // the second slot
        captures->startTailCapture(2, 702, window.data(), 0, 1001);  // both busy: lost
        TailCapture out;
        EXPECT_FALSE(captures->popTail(out));
        // Continue live: the replayed capture is freed, the live one completes.
        for (std::int64_t end = 3048 + 512; end <= 3048 + 4096; end += 512) {
            auto x = stretch(end - 512, 512);
            captures->analysisBlock(2, x.data(), 512, end, false);
        }
        ASSERT_TRUE(captures->popTail(out));
        EXPECT_EQ(out.hit, 700);
        EXPECT_EQ(out.filled, c.target);
        EXPECT_EQ(out.samples[kTailWindow - 1], 0.5f);
        EXPECT_EQ(out.samples[kTailWindow], at(1001));
        // The last sample checks that the rolled part and the live blocks join without a skipped
        // or repeated position.
        EXPECT_EQ(out.samples[static_cast<std::size_t>(c.target - 1)], at(1001 + c.target - 1 - kTailWindow));
        EXPECT_FALSE(captures->popTail(out));
    }
}

}  // namespace
}  // namespace kv6::render
