/*
 * Drives analysisFeed block by block and checks what it puts into the hit, span and region rings
 * and into the window store. The fixture holds the feed, the lane views and the audio; a test
 * alters these, calls run with a block start and drains the rings. The feed keeps state from one
 * run to the next, so the order and positions of the runs decide whether a region or span
 * continues, ends or is published. Positions count samples, and a hop is 256 samples at the base
 * rate.
 */
#include "audio/feed/AnalysisFeed.h"

#include "RingDrain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace kv6::render {
namespace {

class FeedFixture : public ::testing::Test {
protected:
    void SetUp() override {
        feed = std::make_unique<AnalysisFeed>();
        // The fourth argument is the number of windows the store can hold. The window test below
        // relies on 4 to make it overflow.
        feed->prepare(48000, 1, false, 4, 48000);
        for (auto& l : lanes) {
            l.enabled = true;
            l.hasKit = true;
        }
        // The block only points at this buffer, so a test that keeps it must not set block.n above
        // 4096.
        laneAudio.assign(4096, 0.25f);
        window.assign(kFeedWindowLength, 0.5f);
        block.n = 512;
        block.laneActive.fill(true);
        for (std::size_t k = 0; k < lanes.size(); ++k) {
            block.laneLeft[k] = laneAudio.data();
            block.laneRight[k] = laneAudio.data();
        }
    }

    // A negative laneBlockStart means the same start as the block, so only a test that needs the
    // two clocks apart passes it.
    void run(std::int64_t blockStart, std::int64_t laneBlockStart = -1) {
        analysisFeed(*feed, lanes, block, blockStart, laneBlockStart < 0 ? blockStart : laneBlockStart, nullptr);
    }

    // The tests count on the ring being empty afterwards: a second drain should return only what
    // later runs published.
    template <typename R, std::uint32_t N>
    static std::vector<R> drain(FeedRing<R, N>& ring) { return test::drain(ring); }

    // The record points into the fixture's window and does not own it. Its level of 1.5 lies above
    // the range on purpose, so that clamping to 1 shows, and the constant 0.5 in the window makes
    // the expected onset RMS 0.5 as well.
    detect::DetectionRecord windowRecord(std::int64_t position) const {
        detect::DetectionRecord e;
        e.position = position;
        e.level = 1.5f;
        e.triggered = 1;
        e.window = window.data();
        e.windowLength = kFeedWindowLength;
        e.onsetIndex = 1279;
        return e;
    }

    std::unique_ptr<AnalysisFeed> feed;
    std::array<FeedLaneView, kFeedLaneCount> lanes{};
    FeedBlock block;
    std::vector<float> laneAudio, window;
};

TEST_F(FeedFixture, EmptyBlockPublishesNothingAndKeepsState) {
    // The region ends at 100, exactly where the empty block starts, so it would count as continued
    // if the block had any samples. It must be neither closed nor published.
    feed->regions[0] = FeedOpenRegion{0, 100, true};
    block.n = 0;
    run(100);
    EXPECT_EQ(feed->regionRing.size(), 0u);
    EXPECT_TRUE(feed->regions[0].open);
    EXPECT_EQ(feed->spanRing.size(), 0u);
}

TEST_F(FeedFixture, FrameSummariesBecomeHopFrames) {
    struct Case {
        std::int64_t position;
        std::uint32_t code, flags;
        bool gate;
        bool published;
        std::int64_t frame;
        std::uint8_t wireCode;
    };
    // The frame is (position - 256) / 256, rounded down: 700 gives 444 / 256 = 1, and 1024 gives
    // 3. The code moves up by two bits, so 5 becomes 20 and 0x3F becomes 0xFC, and the flags are
    // added below or above it. With the gate on, the result is 2 whatever the code and flags are.
    const Case cases[] = {
        {0, 5, 0, false, false, 0, 0},          // t = -hop: skipped
        {256, 5, 0, false, true, 0, 20},        // code shifted by two
        {512, 1, 1, false, true, 1, 4 | 16},    // flag 0 -> bit 4
        {700, 1, 2, false, true, 1, 4 | 8},     // flag 1 -> bit 3
        {1024, 0x3F, 4, false, true, 3, 0xFC | 32},
        {1024, 0x3F, 7, true, true, 3, 2},      // gate on: code 2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        // Gives each case a new feed, so no hit or frame state is left over from the case before.
        // It does not clear the lane views, but the fields of lane 2 used here are set again
        // below.
        SetUp();
        detect::FrameSummary s;
        s.position = c.position;
        s.code = c.code;
        s.flags = c.flags;
        s.bins[0] = 2.0f;
        s.bins[1] = 0.5f;
        s.bins[2] = -1.0f;
        lanes[2].frameSummaries = &s;
        lanes[2].frameSummaryCount = 1;
        lanes[2].gateEnabled = c.gate;
        run(0);
        const auto hits = drain(feed->hitRing);
        ASSERT_EQ(hits.size(), c.published ? 1u : 0u);
        if (!c.published) continue;
        EXPECT_EQ(hits[0].frame, c.frame);
        EXPECT_EQ(hits[0].code, c.wireCode);
        EXPECT_EQ(hits[0].lane, 2);
        EXPECT_EQ(hits[0].values[0], 65535);
        // Bins are clamped to 0..1 and scaled to 16 bits: 0.5 * 65535 = 32767.5 rounds up to
        // 32768, while 2.0 ends at 65535 and -1.0 at 0.
        EXPECT_EQ(hits[0].values[1], 32768);
        EXPECT_EQ(hits[0].values[2], 0);
    }
}

TEST_F(FeedFixture, GateEventsUseBaseRateHops) {
    feed->prepare(96000, 2, false, 4, 1024);
    detect::DetectionRecord e;
    e.position = 900;
    e.confidence = 1234;
    e.confidenceValid = 1;
    detect::DetectionRecord invalid = e;
    invalid.confidenceValid = 0;
    const detect::DetectionRecord events[] = {e, invalid};
    lanes[1].events = events;
    lanes[1].eventCount = 2;
    lanes[1].hitOrigin = 60;
    // The sum of 1000 is in samples at 96 kHz. Divided by the factor 2 it is 500 at the base rate,
    // which is hop 1 with 500 - 256 = 244 samples left over. The second event has no valid
    // confidence and yields no hit.
    run(2040, 2000);  // position + origin + (blockStart - laneBlockStart) = 1000
    const auto hits = drain(feed->hitRing);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].isGate, 1);
    EXPECT_EQ(hits[0].frame, 1);
    EXPECT_EQ(hits[0].subHop, 244);
    EXPECT_EQ(hits[0].confidence, 1234);
}

TEST_F(FeedFixture, DetectionWindowsAndHeldRecords) {
    detect::DetectionRecord stored = windowRecord(100);
    detect::DetectionRecord held = windowRecord(200);
    held.triggered = 0;
    held.held = 1;
    detect::DetectionRecord dropped = windowRecord(300);
    dropped.triggered = 0;
    const detect::DetectionRecord events[] = {stored, held, dropped};
    lanes[0].events = events;
    lanes[0].eventCount = 3;
    block.laneActive.fill(false);
    block.laneActive[0] = true;

    run(0);
    auto spans = drain(feed->spanRing);
    // A record needs triggered or held to be published, so the third one leaves neither a span nor
    // a window. An end of -1 marks a detection window, as opposed to a replayed stretch with a
    // real end.
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0].position, 100);
    EXPECT_EQ(spans[0].end, -1);
    EXPECT_EQ(spans[0].windowStored, 1);
    EXPECT_FLOAT_EQ(spans[0].levelClamped, 1.0f);
    EXPECT_NEAR(spans[0].onsetRms, 0.5f, 1e-6f);
    EXPECT_EQ(spans[1].held, 1);
    ASSERT_EQ(feed->windowStore.size(), 2u);
    EXPECT_EQ(feed->windowStore.front()->position, 100);
    EXPECT_EQ(feed->windowStore.front()->historyShort, 1);

    // Replayed: the held record yields nothing. The store (capacity 4) fills
    // with the third window and counts the fourth as dropped.
    block.replay = true;
    run(512);
    spans = drain(feed->spanRing);
    ASSERT_EQ(spans.size(), 2u);  // the window, then the replayed span 512..1024
    EXPECT_EQ(spans[0].replay, 1);
    EXPECT_EQ(spans[0].serial, 1);
    EXPECT_EQ(spans[1].end, 1024);
    // The first run stored two windows and the run at 512 one more, so this run takes the fourth
    // and last slot and the run at 1536 finds the store full.
    run(1024);
    run(1536);
    EXPECT_EQ(feed->windowStore.size(), 4u);
    EXPECT_EQ(feed->droppedWindowCount(), 1u);
    spans = drain(feed->spanRing);
    ASSERT_EQ(spans.size(), 4u);
    EXPECT_EQ(spans[2].end, -1);
    // A window that finds no room is still announced in the span ring, only with windowStored at
    // 0, so a reader must check that flag before it looks for the samples.
    EXPECT_EQ(spans[2].windowStored, 0);
}

TEST_F(FeedFixture, LiveRegions) {
    struct Step {
        std::int64_t blockStart;
        std::int32_t n;
        std::vector<std::pair<std::int64_t, std::int64_t>> published;
    };
    // A region stays open while blocks abut. The block at 1025 leaves out sample 1024, so 0..1024
    // goes out and a new region opens. The fourth block ends at 1537 + 47488 = 49025, which is
    // 1025 + 48000, so that region is published without waiting for a gap. The last step opens
    // another one of 100 samples.
    const Step steps[] = {
        {0, 512, {}},
        {512, 512, {}},                                  // abuts: same region
        {1025, 512, {{0, 1024}}},                        // one-sample gap
        {1537, 48000 - 512, {{1025, 1025 + 48000}}},     // reaches one second: published at once
        {1025 + 48000, 100, {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.blockStart);
        std::vector<float> audio(static_cast<std::size_t>(s.n), 0.1f);
        for (std::size_t k = 0; k < lanes.size(); ++k) block.laneLeft[k] = block.laneRight[k] = audio.data();
        block.laneActive.fill(false);
        block.laneActive[4] = true;
        block.n = s.n;
        run(s.blockStart);
        const auto regions = drain(feed->regionRing);
        ASSERT_EQ(regions.size(), s.published.size());
        for (std::size_t i = 0; i < regions.size(); ++i) {
            EXPECT_EQ(regions[i].start, s.published[i].first);
            EXPECT_EQ(regions[i].end, s.published[i].second);
            EXPECT_EQ(regions[i].lane, 4);
        }
    }
    // The lane going inactive publishes the open region once.
    lanes[4].enabled = false;
    block.n = 10;
    run(1025 + 48100);
    run(1025 + 48110);
    // The two runs together give one record: the first closes the region left open by the last
    // step, and the second finds nothing open.
    EXPECT_EQ(drain(feed->regionRing).size(), 1u);
}

TEST_F(FeedFixture, ReplaySegmentsAndSerials) {
    block.replay = true;
    block.laneActive.fill(false);
    block.laneActive[0] = true;
    block.n = 256;  // span published once it reaches max(hop, rate / 100) = 480 samples
    run(0);
    // Serials of runs start at 1, which leaves 0 for a lane without a segment, as checked at the
    // end.
    EXPECT_EQ(feed->segments[0].serial, 1);
    EXPECT_EQ(feed->spanRing.size(), 0u);
    run(256);  // continues the run: 512 samples, published
    auto spans = drain(feed->spanRing);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].position, 0);
    EXPECT_EQ(spans[0].end, 512);
    EXPECT_EQ(spans[0].runStart, 0);
    EXPECT_EQ(spans[0].serial, 1);
    // The position follows on from the published span, so the run keeps serial 1 although a new
    // span begins. Its 256 samples are below the 480 needed, so it stays open.
    run(512);  // opens a span 512..768
    run(2048);  // breaks the run: the open span goes out, serial 2 starts
    spans = drain(feed->spanRing);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].position, 512);
    EXPECT_EQ(spans[0].end, 768);
    EXPECT_EQ(feed->segments[0].serial, 2);
    EXPECT_EQ(feed->segments[0].runStart, 2048);
    // Going inactive publishes the open span once and empties the segment.
    block.laneActive[0] = false;
    run(2304);
    run(2560);
    spans = drain(feed->spanRing);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].position, 2048);
    EXPECT_EQ(feed->segments[0].serial, 0);
}

TEST_F(FeedFixture, ReplayLevelsPublishWhenTheNextHopStarts) {
    block.replay = true;
    block.laneActive.fill(false);
    block.laneActive[3] = true;
    std::vector<float> audio(512, 0.0f);
    audio[20] = 0.5f;    // sub-hop 1 of hop 0
    audio[300] = -2.0f;  // hop 1, clamped to 1
    block.laneLeft[3] = block.laneRight[3] = audio.data();
    block.n = 512;
    run(0);
    auto hits = drain(feed->hitRing);
    // The block holds two whole hops, yet only hop 0 is out: no sample of the hop at 512 has
    // arrived to push out hop 1. The single sample of the next run does that.
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].isReplayLevel, 1);
    EXPECT_EQ(hits[0].frame, 0);
    EXPECT_FLOAT_EQ(hits[0].value0, 0.5f);
    // The RMS covers the whole hop: one sample of 0.5 gives 0.25 / 256, whose root is 0.03125.
    EXPECT_FLOAT_EQ(hits[0].value1, std::sqrt(0.25f / 256.0f));
    EXPECT_EQ(hits[0].values[1], 32768);
    EXPECT_EQ(hits[0].values[0], 0);
    block.n = 1;
    run(512);
    hits = drain(feed->hitRing);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].frame, 1);
    EXPECT_FLOAT_EQ(hits[0].value0, 1.0f);
}

TEST_F(FeedFixture, FullHitRingCountsDropsAndRecovers) {
    std::vector<detect::DetectionRecord> events(100);
    for (std::size_t i = 0; i < events.size(); ++i) {
        events[i].position = static_cast<std::int64_t>(i);
        events[i].confidenceValid = 1;
    }
    lanes[0].events = events.data();
    lanes[0].eventCount = 100;
    for (int b = 0; b < 82; ++b) run(b * 512);  // 8200 gate events into 8192 slots
    EXPECT_EQ(feed->hitRing.size(), 8192u);
    EXPECT_EQ(feed->droppedHitCount(), 8u);
    FeedHitRecord r;
    // Frees exactly one slot, so of the next 100 events one gets in and 99 add to the 8 already
    // dropped. The count is never reset by room in the ring.
    ASSERT_TRUE(feed->hitRing.pop(r));
    run(82 * 512);
    EXPECT_EQ(feed->droppedHitCount(), 8u + 99u);
}

TEST_F(FeedFixture, RearmHoldOffMarksWindowsAndDelaysTheRegion) {
    feed->prepare(48000, 1, true, 4, 1024);
    feed->rearmPending[0] = true;
    // Stands for the start of the block that handles the re-arm, so the origin becomes 1000 in the
    // run below.
    feed->rearmOrigin[0] = kRearmAtBlockStart;
    feed->rearmPeak[0] = -1.0f;
    feed->anchor.armed[0] = 1;
    lanes[0].gateLevelSetting = 0.5f;  // 0.25 in the block is above 1 % of it
    const detect::DetectionRecord events[] = {windowRecord(100)};
    lanes[0].events = events;
    lanes[0].eventCount = 1;
    block.laneActive.fill(false);
    block.laneActive[0] = true;
    run(1000);
    // max(origin + 2304, origin + 0.8 s) = 1000 + 38400, extended past the window by nothing more.
    EXPECT_EQ(feed->holdUntil[0], 1000 + 38400);
    EXPECT_EQ(feed->anchor.armed[0], 0);  // the re-arm consumed the anchor
    const auto spans = drain(feed->spanRing);
    ASSERT_EQ(spans.size(), 1u);
    // The window's position of 1000 + 100 lies before the hold-off's end at 39400, so it is
    // published but marked, while the live region does not open yet.
    EXPECT_EQ(spans[0].inHoldOff, 1);
    EXPECT_FALSE(feed->regions[0].open);

    // A quiet lane after a re-arm makes no hold-off.
    feed->rearmPending[1] = true;
    feed->rearmOrigin[1] = kRearmAtBlockStart;
    // One percent of 100 is 1.0, and the lane's 0.25 stays below it, so the lane counts as quiet
    // and its region opens at once.
    lanes[1].gateLevelSetting = 100.0f;
    block.laneActive[1] = true;
    run(1512);
    EXPECT_EQ(feed->holdUntil[1], -1);
    EXPECT_TRUE(feed->regions[1].open);
}

}  // namespace
}  // namespace kv6::render

namespace kv6::render {
namespace {

// List windows come from the lane's analysis input (detector A's clock, here
// the timeline itself): 2304 samples ending at each listed hit.
TEST_F(FeedFixture, ListWindowsNeedAFullContiguousHistory) {
    std::vector<float> analysis(8192);
    // Each sample holds its own timeline position, so a window's first and last values show which
    // stretch was copied. Floats hold integers of this size exactly, so the comparisons need no
    // tolerance.
    for (std::size_t i = 0; i < analysis.size(); ++i) analysis[i] = static_cast<float>(i);
    CaptureList list;
    list.hitPositions = {2000, 3000, 3000, 4700, 5000, 6000, 7000};
    // The remaining entries are null, so only lane 0 has a list.
    const CaptureList* lists[kFeedLaneCount] = {&list};
    block.laneActive.fill(false);
    block.laneActive[0] = true;
    feed->prepare(48000, 1, false, 16, 1024);
    // Moves the analysis input and the block together. The end has to match start + n, since it
    // places the samples on the timeline and so makes a gap between calls visible.
    auto runAt = [&](std::int64_t start, std::int32_t n) {
        lanes[0].analysisSamples = analysis.data() + start;
        lanes[0].analysisCount = n;
        lanes[0].analysisEnd = start + n;
        block.n = n;
        analysisFeed(*feed, lanes, block, start, start, nullptr, lists);
    };
    for (std::int64_t b = 0; b < 4096; b += 1024) runAt(b, 1024);
    // 2000: before 2304; 3000 (listed twice, taken once): only 3001 samples since the list appeared.
    EXPECT_EQ(feed->windowsHistoryShort.load(), 1u);
    EXPECT_EQ(feed->windowsCaptured.load(), 1u);
    ASSERT_EQ(feed->windowStore.size(), 1u);
    const FeedWindow* w = feed->windowStore.front();
    EXPECT_EQ(w->position, 3000);
    // The hit itself is the last of the 2304 samples, so the first one is 3000 - 2303 = 697.
    EXPECT_EQ(w->samples.front(), 3000.0f - 2303.0f);
    EXPECT_EQ(w->samples.back(), 3000.0f);
    // Gives up the oldest window, after which w must not be read and front() returns the next one
    // captured.
    feed->windowStore.release();
    // A one-sample gap: 4700, 5000 and 6000 lie within 2304 samples of it; 7000 does not.
    runAt(4097, 1023);
    // Sample 4096 was never delivered, so history counts from 4097. The hit at 6000 has 6000 -
    // 4097 + 1 = 1904 samples and is too short, while 7000 has 2904 and is captured in the run
    // after this one.
    runAt(5120, 1024);
    runAt(6144, 1024);
    EXPECT_EQ(feed->windowsHistoryShort.load(), 4u);
    EXPECT_EQ(feed->windowsCaptured.load(), 2u);
    ASSERT_NE(feed->windowStore.front(), nullptr);
    EXPECT_EQ(feed->windowStore.front()->samples.back(), 7000.0f);
}

}  // namespace
}  // namespace kv6::render
