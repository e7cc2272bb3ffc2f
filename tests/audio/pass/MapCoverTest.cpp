#include "audio/pass/MapCover.h"

#include "audio/engine/LaneEngine.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kv6::render {
namespace {

struct CoverCase {
    const char* name;
    std::int64_t position;
    std::int64_t reference;
    std::uint8_t kind;
    bool useMarks;
    bool covered;
    std::int32_t tag;
};

// Lane 1 of a map at half the timeline rate: a covering mark near 5000, a
// refusing mark near 20000, a span [30000, 31000) and listed hits.
struct CoverFixture : ::testing::Test {
    const MapMark marks[2] = {{5000, 5000, 1}, {20000, 20000, 2}};
    const MapSpan spans[1] = {{30000, 31000}};
    const std::int64_t hits[2] = {40000, 50000};
    int kit = 0;
    map::CommittedMap map{};

    void SetUp() override {
        map.ratioNum = 1;
        map.ratioDen = 2;
        map.marksAvailable = 1;
        map.rateFactor = 1;
        map.markRule = 0;
        map.referenceTolerance = 100;
        map::CommittedMapLane& lane = map.lanes[1];
        lane.marks = marks;
        lane.markCount = 2;
        lane.spans = spans;
        lane.spanCount = 1;
        lane.listed = hits;
        lane.listedCount = 2;
        lane.kit = &kit;
    }
};

TEST_F(CoverFixture, MarksSpansAndListedHits) {
    const CoverCase cases[] = {
        {"covering mark", 10000, -1, 0, false, true, 1},
        {"mark beyond 768", 2 * (5000 + 769), -1, 0, false, false, -1},
        {"refusing mark ends the search", 40000, -1, 0, false, false, 2},
        {"refusing mark, marks in use: listed hit", 40000, -1, 0, true, true, 2},
        {"inside a span", 61000, -1, 0, false, true, -1},
        {"span end is outside", 62000, -1, 0, false, false, -1},
        {"listed hit at or after", 70000, -1, 0, true, true, -1},
        {"listed hits only with marks", 70000, -1, 0, false, false, -1},
        {"after every hit, reference near one", 120000, 2 * 49950, 0, true, true, -1},
        {"after every hit, reference far", 120000, 2 * 49800, 0, true, false, -1},
        {"negative position", -2, -1, 0, true, false, -1},
        {"kind 4 needs marks", 10000, -1, 4, false, false, -1},
        {"kind 4 with marks", 10000, -1, 4, true, true, 1},
        {"other kinds never", 10000, -1, 2, true, false, -1},
    };
    for (const CoverCase& c : cases) {
        const MapCover cover = findMapCover(map, &kit, 1, c.useMarks, c.position, c.reference, c.kind);
        EXPECT_EQ(cover.covered, c.covered) << c.name;
        EXPECT_EQ(cover.tag, c.tag) << c.name;
    }
}

TEST_F(CoverFixture, NothingWithoutMarksOrForOtherLanesAndKits) {
    EXPECT_FALSE(findMapCover(map, &kit, 6, false, 10000, -1, 0).covered);
    EXPECT_FALSE(findMapCover(map, &kit, 2, true, 70000, -1, 0).covered);
    int otherKit = 0;
    EXPECT_FALSE(findMapCover(map, &otherKit, 1, true, 70000, -1, 0).covered);
    map.marksAvailable = 0;
    EXPECT_FALSE(findMapCover(map, &kit, 1, false, 10000, -1, 0).covered);
}

TEST_F(CoverFixture, SuppressionRemovesCoveredHitsKeepingOrder) {
    auto lane = std::make_unique<LanePassState>();
    lane->lane = 1;
    lane->kit = &kit;
    const std::int64_t hosts[] = {10000, 12345, 61000, 90000};
    for (std::int32_t i = 0; i < 4; ++i) {
        auto& entry = lane->hits.entries[static_cast<std::size_t>(i)];
        entry.offset = i;
        entry.hit.hostPosition = hosts[i];
        entry.hit.onsetHostPosition = -1;
    }
    lane->hits.count = 4;
    SuppressCounters counters;
    suppressCoveredHits(map, *lane, nullptr, false, counters);
    ASSERT_EQ(lane->hits.count, 2);
    EXPECT_EQ(lane->hits.entries[0].hit.hostPosition, 12345);
    EXPECT_EQ(lane->hits.entries[1].hit.hostPosition, 90000);
    EXPECT_EQ(counters.suppressed, 2);
    EXPECT_EQ(counters.withTag, 1);
}

// A live hit inside a span the map replays gives way, whichever detection
// found it: in Drum mode a lane stream's scored window stands in for detector
// B's hit, and kept it would sound a second time beside the map's replay
// after a stop. Map playback and lane events are the map's own.
TEST_F(CoverFixture, LiveHitsGiveWayToTheMapWhateverFoundThem) {
    using detect::HitSource;
    const struct {
        HitSource source;
        bool kitMode;
        bool removed;
    } cases[] = {
        {HitSource::DetectorA, false, true},     {HitSource::DetectorB, false, true},
        {HitSource::ScoredWindow, false, true},  {HitSource::ScoredWindow, true, true},
        {HitSource::MapPlayback, false, false},  {HitSource::LaneEvent, false, false},
        {HitSource::LaneEvent, true, false},
    };
    for (const auto& c : cases) {
        auto lane = std::make_unique<LanePassState>();
        lane->lane = 1;
        lane->kit = &kit;
        auto& entry = lane->hits.entries[0];
        entry.hit.sourceKind = static_cast<std::uint8_t>(c.source);
        entry.hit.hostPosition = 61000;  // inside the span
        entry.hit.onsetHostPosition = -1;
        lane->hits.count = 1;
        SuppressCounters counters;
        suppressCoveredHits(map, *lane, nullptr, c.kitMode, counters);
        EXPECT_EQ(lane->hits.count, c.removed ? 0 : 1)
            << "source " << static_cast<int>(c.source) << (c.kitMode ? " in Kit mode" : "");
    }
}

// Hits that wait for their sound after the trigger that found them ended:
// those found in this segment (their sound position in it) are judged by the
// map now, those found before were judged then and stay, whatever the map says.
TEST_F(CoverFixture, CoveredHitsFoundThisSegmentLeaveTheWaitingQueue) {
    auto lane = std::make_unique<LanePassState>();
    lane->lane = 1;
    lane->kit = &kit;
    struct Waiting {
        std::int64_t found;  // sound position: the end of the trigger that found it
        std::int64_t host;
        bool stays;
    } waiting[] = {
        {900, 10000, true},     // found before the segment, covered
        {1000, 61000, false},   // in the span
        {1010, 90000, true},    // not covered
        {1063, 10000, false},   // covering mark, the segment's last frame
        {1064, 61000, true},    // after the segment
    };
    DueQueue<kEarlyHits> queue;
    for (const Waiting& w : waiting) {
        detect::QueuedHit q{};
        q.due = 5000 + w.found;
        q.hit.sourceKind = static_cast<std::uint8_t>(detect::HitSource::DetectorB);
        q.hit.soundPosition = w.found;
        q.hit.hostPosition = w.host;
        q.hit.onsetHostPosition = -1;
        ASSERT_TRUE(queue.insert(q));
    }
    SuppressCounters counters;
    suppressCoveredWaiting(map, *lane, nullptr, false, queue, 1000, 64, counters);
    std::vector<std::int64_t> kept, want;
    for (std::int32_t i = 0; i < queue.count; ++i)
        kept.push_back(queue.entries[static_cast<std::size_t>(i)].hit.soundPosition);
    for (const Waiting& w : waiting)
        if (w.stays)
            want.push_back(w.found);
    EXPECT_EQ(kept, want);
    EXPECT_EQ(counters.suppressed, 2);
    EXPECT_EQ(queue.dropped, 0u) << "a hit the map covers is not a lost one";
}

TEST_F(CoverFixture, CoveredLivePretriggersGiveWay) {
    auto lane = std::make_unique<LanePassState>();
    lane->lane = 1;
    lane->kit = &kit;
    // kind, cover position: a live pre-trigger in the span, one outside, and a
    // transport marker (its kind is the record's type) that the map never removes.
    const std::pair<std::uint8_t, std::int64_t> records[] = {{1, 61000}, {1, 90000}, {3, 61000}, {1, 61500}};
    std::array<SynthPretrigger, kSynthPretriggers> list{};
    std::int32_t count = 0;
    for (const auto& [kind, position] : records) {
        SynthPretrigger& p = list[static_cast<std::size_t>(count++)];
        p.kind = kind;
        p.coverPosition = position;
        p.coverReference = -1;
        p.source = 0;
        p.offset = count;
    }
    EXPECT_EQ(suppressCoveredPretriggers(map, *lane, false, list.data(), count), 2);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(list[0].offset, 2);
    EXPECT_EQ(list[1].offset, 3);
}

}  // namespace
}  // namespace kv6::render
