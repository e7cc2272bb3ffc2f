// The hand-over of the live analysis feed's records to the map session's
// rings: each feed record lands in its map ring in that ring's layout, the
// feed rings end empty, full map rings drop and count, and without map rings
// the feed is still consumed.
#include "audio/feed/MapRingFeed.h"

#include "RingDrain.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>
#include <vector>

namespace kv6::render {
namespace {

class MapRingHandOver : public ::testing::Test {
protected:
    void SetUp() override
    {
        feed->prepare(48000, 1, false, 8, 1024);
        rings->prepare();
        targets.rings = rings.get();
        targets.sources = {11, 12, 13, 14, 15, 16};
        targets.events = events.get();
    }

    // A detection window whose 2304 samples end before `position` and whose
    // onset lies at `onset` inside them.
    void window(std::uint8_t lane, std::int64_t position, std::int32_t onset, bool stored = true)
    {
        FeedSpanRecord r;
        r.position = position;
        r.level = 1.4f;
        r.levelClamped = 1.0f;
        r.onsetIndex = onset;
        r.lane = lane;
        r.windowStored = stored ? 1 : 0;
        ASSERT_TRUE(feed->spanRing.push(r));
        if (!stored)
            return;
        FeedWindow* w = feed->windowStore.claim();
        ASSERT_NE(w, nullptr);
        w->lane = lane;
        w->position = position;
        for (std::size_t i = 0; i < w->samples.size(); ++i)
            w->samples[i] = static_cast<float>(i);
        feed->windowStore.publish();
    }

    // Plays lane `lane` in blocks of 1024 from `from` to `to`, every sample
    // its own position, starting a hit capture (hit, reference) once the
    // block holding the hit has played.
    void captureHit(std::uint32_t lane, std::int64_t from, std::int64_t to, std::int64_t hit, std::int64_t reference)
    {
        std::vector<float> ramp(1024);
        bool started = false;
        for (std::int64_t at = from; at < to; at += 1024) {
            for (std::size_t i = 0; i < ramp.size(); ++i)
                ramp[i] = static_cast<float>(at + static_cast<std::int64_t>(i));
            feed->captures.laneBlock(lane, ramp.data(), ramp.data(), 1024, at, false);
            if (!started && hit < at + 1024) {
                feed->captures.startHitCapture(lane, hit, reference);
                started = true;
            }
        }
    }

    // The rings take requests in the captures' geometry.
    void requestsInCaptureGeometry()
    {
        const HitRequestGeometry g = hitRequestGeometryOf(*feed);
        rings->prepareRequests(g.rate, g.onsetIndex, g.count);
    }

    std::unique_ptr<AnalysisFeed> feed = std::make_unique<AnalysisFeed>();
    std::unique_ptr<map::AnalysisRings> rings = std::make_unique<map::AnalysisRings>();
    std::unique_ptr<rt::AudioEventQueue<256>> events = std::make_unique<rt::AudioEventQueue<256>>();
    MapRingFeed state;
    MapRingTargets targets;
};

TEST_F(MapRingHandOver, CandidatesCarryTheWindowsLastFrameAndTheOnsetsPlace)
{
    struct Case {
        std::int32_t factor;
        std::int64_t position;
        std::int32_t onset;
        std::uint8_t held, holdOff;
        std::int64_t frame;
        std::int32_t offset;
    };
    const Case cases[] = {
        {1, 13025, 1279, 0, 0, 13024, 1279},  // the onset 1024 frames before the last one
        {2, 26050, 1279, 1, 0, 26048, 1279},  // decimated: the last frame is a step of 2 back
        {1, 5000, 2304, 0, 1, 4999, -1},      // no onset inside the window
        {1, 5000, -3, 0, 0, 4999, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        FeedSpanRecord r;
        r.position = c.position;
        r.level = 1.5f;
        r.levelClamped = 1.0f;
        r.onsetIndex = c.onset;
        r.lane = 3;
        r.windowStored = 1;
        r.held = c.held;
        r.inHoldOff = c.holdOff;
        const map::AnalysisHitRecord h = candidateOf(r, c.factor, 99);
        EXPECT_EQ(h.frame, c.frame);
        EXPECT_EQ(h.windowOffset, c.offset);
        EXPECT_EQ(h.q, 1.0f);  // strength: the clamped level
        EXPECT_EQ(h.p, 1.5f);
        EXPECT_EQ(h.committed, 0);
        EXPECT_EQ(h.rangeEnd, -1);
        EXPECT_EQ(h.s, 1);
        EXPECT_EQ(h.u, c.held);
        EXPECT_EQ(h.v, c.holdOff);
        EXPECT_EQ(h.t, 99);
    }
}

TEST_F(MapRingHandOver, SummariesGatesAndReplayLevelsBecomeBlockValues)
{
    FeedHitRecord summary;
    summary.frame = 40;
    summary.value0 = 0.25f;  // onset value
    summary.value1 = 3.0f;   // peak, clamped to 1
    summary.value2 = 0.5f;   // rms
    summary.code = 0x1c;
    for (std::size_t i = 0; i < 16; ++i)
        summary.values[i] = static_cast<std::uint16_t>(100 + i);
    summary.lane = 1;
    FeedHitRecord gate;
    gate.frame = 41;
    gate.value0 = 0.75f;
    gate.confidence = 900;
    gate.subHop = 17;
    gate.lane = 1;
    gate.isGate = 1;
    FeedHitRecord replay;
    replay.frame = 42;
    replay.value0 = 0.5f;  // peak
    replay.value1 = 0.125f;  // rms
    replay.values[3] = 65535;
    replay.lane = 2;
    replay.isReplayLevel = 1;
    for (const FeedHitRecord& r : {summary, gate, replay})
        ASSERT_TRUE(feed->hitRing.push(r));
    feedMapRings(*feed, state, targets);

    map::BlockValueRecord v[3];
    for (auto& out : v)
        ASSERT_TRUE(rings->blockValueRing.pop(out));
    EXPECT_EQ(v[0].block, 40);
    EXPECT_EQ(std::bit_cast<float>(static_cast<std::uint32_t>(v[0].a)), 0.25f);
    EXPECT_EQ(std::bit_cast<float>(static_cast<std::uint32_t>(v[0].a >> 32)), 1.0f);
    EXPECT_EQ(v[0].b, 0.5f);
    EXPECT_EQ(v[0].f, 0x1c);
    EXPECT_EQ(v[0].g[0], 100);
    EXPECT_EQ(v[0].h[7], 115);
    EXPECT_EQ(v[0].tableSelect, 1);  // the live table
    EXPECT_EQ(v[0].updateOnly, 0);
    // The gate decision updates its block: level bits, confidence, sub-hop.
    EXPECT_EQ(v[1].updateOnly, 1);
    EXPECT_EQ(v[1].block, 41);
    EXPECT_EQ(std::bit_cast<float>(v[1].c), 0.75f);
    EXPECT_EQ(v[1].d, 900);
    EXPECT_EQ(v[1].e, 17);
    // Replayed audio's level goes to the map's table.
    EXPECT_EQ(v[2].tableSelect, 0);
    EXPECT_EQ(v[2].lane, 2);
    EXPECT_EQ(std::bit_cast<float>(static_cast<std::uint32_t>(v[2].a >> 32)), 0.5f);
    EXPECT_EQ(v[2].b, 0.125f);
    EXPECT_EQ(v[2].g[3], 65535);
    EXPECT_EQ(feed->hitRing.size(), 0u);
}

TEST_F(MapRingHandOver, WindowsBecomeCandidatesProfilesLaneEventsAndRefinementWindows)
{
    FeedRegion region{1000, 49000, 0};
    ASSERT_TRUE(feed->regionRing.push(region));
    window(0, 13025, 1279);        // ends 225 samples past block 50's start
    window(0, 20000, 600, false);  // samples not stored: a candidate only
    FeedSpanRecord replaySpan;
    replaySpan.position = 100;
    replaySpan.end = 900;  // a replayed stretch: no candidate
    ASSERT_TRUE(feed->spanRing.push(replaySpan));
    feedMapRings(*feed, state, targets);

    map::SpanMarkRecord mark;
    ASSERT_TRUE(rings->spanMarkRing.pop(mark));
    EXPECT_EQ(mark.start, 1000);
    EXPECT_EQ(mark.end, 49000);

    map::AnalysisHitRecord a, b, none;
    ASSERT_TRUE(rings->hitRing.pop(a));
    ASSERT_TRUE(rings->hitRing.pop(b));
    EXPECT_FALSE(rings->hitRing.pop(none));
    EXPECT_EQ(a.frame, 13024);
    EXPECT_EQ(a.s, 1);
    EXPECT_EQ(a.t, 11);
    EXPECT_EQ(b.frame, 19999);
    EXPECT_EQ(b.s, 0);

    // The profile is stored under the candidate's frame.
    ASSERT_EQ(rings->profileCaptureRing.size(), 1u);
    const map::ProfileCaptureRecord& c = rings->profileCaptureRing.slot(0);
    EXPECT_EQ(c.frame, 13024);
    EXPECT_EQ(c.mapFlag, 0);
    EXPECT_EQ(c.samples[2303], 2303.0f);

    // The refinement's window ends where block b + 3 begins: b = 47, and the
    // stored samples move 225 back (zeros in front); the analysis ran since
    // the region's start.
    ASSERT_EQ(rings->windowRing.size(), 1u);
    const map::WindowRecord& w = rings->windowRing.slot(0);
    EXPECT_EQ(w.block, 47);
    EXPECT_EQ(w.hasSamples, 1);
    EXPECT_EQ(w.earliestBlock, 3);  // 1000 / 256
    EXPECT_EQ(w.samples[224], 0.0f);
    EXPECT_EQ(w.samples[226], 1.0f);
    EXPECT_EQ(w.samples[2303], 2078.0f);

    // Lane events: one per candidate, with the onset frame when known.
    std::vector<map::LaneEventRecord> lane;
    rings->laneEventRings[0].drain([&](const map::LaneEventRecord& e) { lane.push_back(e); });
    ASSERT_EQ(lane.size(), 2u);
    EXPECT_EQ(lane[0].detectFrame, 13024);
    EXPECT_EQ(lane[0].onsetFrame, 12000);
    EXPECT_NE(lane[0].code, 0u);
    EXPECT_EQ(lane[0].source, 11u);
    EXPECT_NE(lane[0].stamp, lane[1].stamp);

    EXPECT_EQ(feed->spanRing.size(), 0u);
    EXPECT_EQ(feed->windowStore.size(), 0u);
    EXPECT_EQ(feed->regionRing.size(), 0u);
}

TEST_F(MapRingHandOver, FullRingsDropCountAndReportOnceABlock)
{
    rings->hitRing.resetIndices(map::kHitRingSlots, 0);
    rings->spanMarkRing.resetIndices(map::kSpanMarkSlots, 0);
    for (int i = 0; i < 3; ++i)
        window(2, 10000 + 3000 * i, 1000, false);
    ASSERT_TRUE(feed->regionRing.push(FeedRegion{0, 48000, 2}));
    feedMapRings(*feed, state, targets);
    EXPECT_EQ(state.dropped[static_cast<std::size_t>(MapRing::Hits)].load(), 3u);
    EXPECT_EQ(state.dropped[static_cast<std::size_t>(MapRing::SpanMarks)].load(), 1u);

    std::vector<std::pair<std::int64_t, std::int64_t>> reported;
    events->drain([&](const rt::AudioEvent& e) {
        EXPECT_EQ(e.code, kMapRingDropEvent);
        reported.push_back({e.integer(0), e.integer(1)});
    });
    const std::vector<std::pair<std::int64_t, std::int64_t>> want{{7, 3}, {11, 1}};
    EXPECT_EQ(reported, want);

    // Without map rings the feed is consumed all the same.
    window(2, 40000, 1000);
    targets.rings = nullptr;
    feedMapRings(*feed, state, targets);
    EXPECT_EQ(feed->spanRing.size(), 0u);
    EXPECT_EQ(feed->windowStore.size(), 0u);
}

// A hit capture becomes a request: the hit's frame and onset in the map (the
// window's last frame, and one hop step before the capture's reference), the
// samples with that onset at the rings' onset index; a hit in the track's
// first pre-roll moves back behind zeros.
TEST_F(MapRingHandOver, HitCapturesBecomeAnalysisRequestsWithTheOnsetAtTheRingsIndex)
{
    requestsInCaptureGeometry();
    const std::int64_t index = rings->requestOffset;
    const std::int64_t length = rings->requestSampleCount;
    ASSERT_EQ(index, 3935);  // the 82 ms pre-roll at 48 kHz, less the hop step
    ASSERT_EQ(length, 13872);
    captureHit(3, 0, 30720, 12000, 11500);
    captureHit(1, 0, 16384, 1800, 1000);
    feedMapRings(*feed, state, targets);

    ASSERT_EQ(rings->analysisRequestRing.size(), 2u);
    const struct {
        std::uint8_t lane;
        std::int64_t frame, onset;
    } want[] = {{3, 11999, 11499}, {1, 1799, 999}};
    for (std::uint32_t k = 0; k < 2; ++k) {
        const map::AnalysisRequestRecord& r = rings->analysisRequestRing.slot(k);
        std::int64_t frame = 0, onset = 0;
        std::memcpy(&frame, r.data.data(), 8);
        std::memcpy(&onset, r.data.data() + 8, 8);
        EXPECT_EQ(r.skip, 0);
        EXPECT_EQ(r.lane, want[k].lane);
        EXPECT_EQ(frame, want[k].frame);
        EXPECT_EQ(onset, want[k].onset);
        const float* x = rings->requestSamplesOf(map::AnalysisRequestRing::slotOf(k));
        EXPECT_EQ(x[index], static_cast<float>(onset)) << "the onset at the rings' index";
        EXPECT_EQ(x[length - 1], static_cast<float>(onset - index + length - 1));
        if (onset < index) {
            EXPECT_EQ(x[0], 0.0f);
            EXPECT_EQ(x[index - onset - 1], 0.0f);
            EXPECT_EQ(x[index - onset + 1], 1.0f) << "frame 1";
        } else {
            EXPECT_EQ(x[0], static_cast<float>(onset - index));
        }
    }
    FeedCapture left;
    EXPECT_FALSE(feed->captures.popCapture(left, nullptr));
}

// Captures the rings cannot take are consumed all the same: dropped and
// reported as ring 2's when the request ring is full or its geometry is not
// the captures', silently without rings.
TEST_F(MapRingHandOver, HitCapturesTheRingsCannotTakeAreDroppedAndCounted)
{
    const struct {
        const char* what;
        bool geometry;
        bool full;
        bool withRings;
        std::uint64_t dropped;
    } cases[] = {{"another geometry", false, false, true, 1}, {"a full ring", true, true, true, 1},
                 {"no rings", true, false, false, 0}};
    std::int64_t at = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        state.dropped[static_cast<std::size_t>(MapRing::Requests)].store(0);
        if (c.geometry)
            requestsInCaptureGeometry();
        else
            rings->prepareRequests(48000, 4000, 14000);
        rings->analysisRequestRing.resetIndices(c.full ? map::kRequestRingSlots : 0, 0);
        targets.rings = c.withRings ? rings.get() : nullptr;
        captureHit(0, at, at + 30720, at + 12000, at + 11500);
        at += 30720;
        feedMapRings(*feed, state, targets);
        FeedCapture left;
        EXPECT_FALSE(feed->captures.popCapture(left, nullptr));
        EXPECT_EQ(rings->analysisRequestRing.size(), c.full ? map::kRequestRingSlots : 0u);
        EXPECT_EQ(state.dropped[static_cast<std::size_t>(MapRing::Requests)].load(), c.dropped);
        std::vector<std::int64_t> reported;
        events->drain([&](const rt::AudioEvent& e) { reported.push_back(e.integer(0)); });
        EXPECT_EQ(reported, c.dropped != 0 ? std::vector<std::int64_t>{2} : std::vector<std::int64_t>{});
    }
}

}  // namespace
}  // namespace kv6::render
