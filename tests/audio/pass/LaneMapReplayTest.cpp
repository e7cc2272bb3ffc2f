// The committed map in a lane's live stage: which live hits the map already
// plays (covered spans, removed and relinked frames), the replay of committed
// hits into the inline engine segment by segment, and the relink replay of
// edited hits when the map's polarity for the lane differs from the engine's.
#include "audio/engine/LaneEngine.h"
#include "audio/hits/HitHandover.h"
#include "audio/pass/LaneStage.h"
#include "audio/pass/LaneMapReplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

namespace kv6::render {
namespace {

map::CommittedHit committed(std::int64_t frame, std::int32_t selection = 0, std::int32_t lead = 0) {
    map::CommittedHit h;
    h.frame = frame;
    h.position = frame;
    h.lead = lead;
    h.selection = selection;
    h.sample = 1;
    h.level = 0.5f;
    h.levelClamped = 0.5f;
    return h;
}

TEST(MapLists, SpansAndNearValuesAreFoundByBisection) {
    const map::MapSpan spans[] = {{100, 200}, {200, 210}, {500, 600}};
    struct SpanCase {
        std::int64_t position;
        bool inside;
    };
    for (const SpanCase c : {SpanCase{99, false}, SpanCase{100, true}, SpanCase{199, true}, SpanCase{209, true},
                             SpanCase{210, false}, SpanCase{499, false}, SpanCase{599, true}, SpanCase{600, false}}) {
        EXPECT_EQ(insideSpans(spans, 3, c.position), c.inside) << c.position;
    }
    EXPECT_FALSE(insideSpans(nullptr, 3, 150));

    const std::int64_t values[] = {10, 50, 90};
    struct NearCase {
        std::int64_t v, tolerance;
        bool holds;
    };
    for (const NearCase c : {NearCase{50, 0, true}, NearCase{51, 0, false}, NearCase{55, 5, true}, NearCase{56, 5, false},
                             NearCase{45, 5, true}, NearCase{0, 10, true}, NearCase{100, 9, false},
                             NearCase{std::numeric_limits<std::int64_t>::max(), 1000, false}}) {
        EXPECT_EQ(holdsNear(values, 3, c.v, c.tolerance), c.holds) << c.v << " within " << c.tolerance;
    }
}

// A map whose lane 2 covers [1000, 2000), removed frame 5000 and relinked
// frame 8000, offset 16.
struct MapFixture {
    map::MapSpan spans[1] = {{1000, 2000}};
    std::int64_t removed[1] = {5000};
    std::int64_t relinked[1] = {8000};
    map::CommittedMap map;
    int kit = 0;

    MapFixture() {
        map::CommittedMapLane& lane = map.lanes[2];
        lane.kit = &kit;
        lane.fingerprints = {11, 22};
        lane.spans = spans;
        lane.spanCount = 1;
        lane.removed = removed;
        lane.removedCount = 1;
        lane.relinked = relinked;
        lane.relinkedCount = 1;
        map.offset = 16;
    }
};

TEST(MapTests, ALiveHitTheMapAlreadyPlaysIsRecognisedByItsListsAndFingerprints) {
    struct Case {
        const char* what;
        std::int64_t host, onset;
        std::uint8_t relink;
        bool fingerprintsMatch;
        MapPlays plays;
    };
    const Case cases[] = {
        {"host inside a covered span", 1500, -1, 0, false, MapPlays::Covered},
        {"onset inside, host outside, no relink: host decides", 2500, 1500, 0, false, MapPlays::No},
        {"onset inside with relink", 2500, 1500, 1, false, MapPlays::Covered},
        {"host inside, onset outside with relink: onset decides", 1500, 2500, 1, false, MapPlays::No},
        {"removed frame", 5000, -1, 0, true, MapPlays::Removed},
        {"removed frame, other fingerprints", 5000, -1, 0, false, MapPlays::No},
        {"onset within the offset of a relinked frame", 9000, 8016, 0, true, MapPlays::Relinked},
        {"onset just past the offset", 9000, 8017, 0, true, MapPlays::No},
        {"relinked, other fingerprints", 9000, 8000, 0, false, MapPlays::No},
        {"no host position", -1, 1500, 1, true, MapPlays::No},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MapFixture f;
        f.map.relink = c.relink;
        const LaneMapBinding bound =
            bindLane(&f.map, 2, &f.kit, c.fingerprintsMatch ? std::array<std::int64_t, 2>{11, 22}
                                                             : std::array<std::int64_t, 2>{11, 23});
        detect::HitRecord hit;
        hit.hostPosition = c.host;
        hit.onsetHostPosition = c.onset;
        EXPECT_EQ(mapPlaysLiveHit(&bound, hit), c.plays);
    }
    // A lane with another kit is not bound: the map plays nothing of it.
    MapFixture f;
    int otherKit = 0;
    const LaneMapBinding unbound = bindLane(&f.map, 2, &otherKit, {11, 22});
    detect::HitRecord hit;
    hit.hostPosition = 1500;
    EXPECT_EQ(unbound.map, nullptr);
    EXPECT_EQ(mapPlaysLiveHit(&unbound, hit), MapPlays::No);
    EXPECT_EQ(mapPlaysLiveHit(nullptr, hit), MapPlays::No);
}

// A lane engine whose inline engine plays a one-sample kit, with a capture
// ring of 40000 samples, and a map on lane 0 bound to that kit.
struct LaneMapReplay : ::testing::Test {
    std::unique_ptr<kv6::LaneEngine> lane = std::make_unique<kv6::LaneEngine>();
    std::unique_ptr<LayerEngine> inlineEngine = std::make_unique<LayerEngine>();
    std::unique_ptr<LaneStackState> stack = std::make_unique<LaneStackState>();
    VoiceInstrument kit;
    map::CommittedMap map;
    std::vector<map::CommittedHit> hits;
    std::vector<map::CommittedHit> edited;
    std::vector<map::SelectionRow> selection;
    CaptureContinuity capture{};

    LaneMapReplay() {
        kit.sampleCount = 1;
        inlineEngine->instrument = &kit;
        // The lane's hit windows come from its inline engine's capture ring.
        inlineEngine->production = std::make_unique<HitProduction>();
        prepareCapture(*inlineEngine->production, 65536);
        const std::vector<float> silence(40000, 0.0f);
        writeCapture(*inlineEngine->production, silence.data(), 40000);
        map.lanes[0].kit = &kit;
    }

    void publish() {
        map::CommittedMapLane& l = map.lanes[0];
        l.hits = hits.data();
        l.hitCount = static_cast<std::int32_t>(hits.size());
        l.edited = edited.data();
        l.editedCount = static_cast<std::int32_t>(edited.size());
        l.selection = selection.data();
        l.selectionCount = static_cast<std::int32_t>(selection.size());
    }

    // One segment at timeline p = segment start, as the stage runs it.
    void segment(std::int64_t p, std::int32_t n) {
        advanceCapture(capture, p, p, n);
        capture.firstValid = 0;
        const LaneMapBinding binding = bindLane(&map, 0, &kit, {});
        replayLaneMap(*lane, *inlineEngine, *stack, &kit, &binding, capture, p, n);
    }

    std::vector<std::int64_t> queuedPositions() const {
        std::vector<std::int64_t> out;
        const auto& events = lane->handover.events;
        for (std::int32_t i = 0; i < events.count; ++i) out.push_back(events.entries[static_cast<std::size_t>(i)].hit.hitPosition);
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(LaneMapReplay, EachCommittedHitReplaysExactlyOnceAtItsScaledFrame) {
    // Ratio 2 / 3: frame f plays at f x 3 / 2. Frames at segment borders too.
    map.ratioNum = 2;
    map.ratioDen = 3;
    for (const std::int64_t frame : {1998, 2048, 2218, 2219, 2220, 2730, 5000, 5001, 20000}) hits.push_back(committed(frame));
    publish();
    for (std::int64_t p = 0; p < 36000; p += 333) segment(p, 333);
    const std::vector<std::int64_t> expected = {2997, 3072, 3327, 3328, 3330, 4095, 7500, 7501, 30000};
    EXPECT_EQ(queuedPositions(), expected);
    EXPECT_EQ(stack->counters.mapReplays, expected.size());
    EXPECT_EQ(lane->handover.counters.eventsSeen, expected.size());
}

TEST_F(LaneMapReplay, NothingReplaysInLiveTimingWithoutATimelineOrForAnotherKit) {
    hits = {committed(3000), committed(3100)};
    publish();
    struct Case {
        const char* what;
        bool liveTiming;
        std::int64_t blockBase;
        bool ownKit;
    };
    for (const Case c : {Case{"live timing", true, 2900, true}, Case{"no timeline", false, -1, true},
                         Case{"another kit", false, 2900, false}}) {
        SCOPED_TRACE(c.what);
        stack = std::make_unique<LaneStackState>();
        stack->settings.liveTiming = c.liveTiming ? 1 : 0;
        int otherKit = 0;
        map.lanes[0].kit = c.ownKit ? static_cast<const void*>(&kit) : &otherKit;
        CaptureContinuity at{};
        advanceCapture(at, c.blockBase, 2900, 512);
        const LaneMapBinding binding = bindLane(&map, 0, &kit, {});
        replayLaneMap(*lane, *inlineEngine, *stack, &kit, &binding, at, 2900, 512);
        EXPECT_EQ(stack->counters.mapReplays, 0u);
    }
    EXPECT_EQ(lane->handover.events.count, 0);
}

TEST_F(LaneMapReplay, EditedHitsReplayOnAPolarityChangeWhenTheSelectionListHoldsThem) {
    // Segment [10000, 10512), relink window 100: the walk covers edited hits
    // whose position - lead lies in [9900, 10612).
    map.relink = 1;
    map.relinkWindow = 100;
    map.lanes[0].polarity = 1;
    edited = {
        committed(9950, 7),          // frame before the segment: not replayed
        committed(10100, 7),         // replayed
        committed(10200, 8),         // the selection list holds frame 10200 with 9 only
        committed(10300, 7, -400),   // key 10700 lies past the walk
        committed(10400, 7),         // replayed
        committed(10550, 7, 0),      // key inside the walk, frame past the segment
    };
    std::sort(edited.begin(), edited.end(),
              [](const map::CommittedHit& a, const map::CommittedHit& b) { return a.position - a.lead < b.position - b.lead; });
    selection = {{9950, 7}, {10100, 7}, {10200, 9}, {10300, 7}, {10400, 3}, {10400, 7}, {10550, 7}};
    publish();
    struct Case {
        const char* what;
        std::uint8_t relink;
        std::uint8_t decided, bit;
        std::int32_t replays;
    };
    const Case cases[] = {
        {"undecided engine counts as polarity 0", 1, 0, 1, 2},
        {"decided engine with the map's polarity", 1, 1, 1, 0},
        {"decided engine with the other polarity", 1, 1, 0, 2},
        {"no relink", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lane = std::make_unique<kv6::LaneEngine>();
        prepareCapture(*inlineEngine->production, 65536);
        const std::vector<float> silence(40000, 0.0f);
        writeCapture(*inlineEngine->production, silence.data(), 40000);
        stack = std::make_unique<LaneStackState>();
        map.relink = c.relink;
        inlineEngine->polarityDecided = c.decided;
        inlineEngine->polarityBit = c.bit;
        segment(10000, 512);
        EXPECT_EQ(stack->counters.relinkReplays, static_cast<std::uint64_t>(c.replays));
        if (c.replays > 0) {
            EXPECT_EQ(queuedPositions(), (std::vector<std::int64_t>{10100, 10400}));
        }
    }
}

TEST_F(LaneMapReplay, AReplayIsRecordedAsTheMapsAlreadyPlayedTestLooksItUp) {
    // The lane names its kit by the loaded kit, the inline engine plays a view
    // of it: the ring records the played instrument, the map's frame, the
    // place the event was replayed at and its selection.
    int loadedKit = 0;
    map.lanes[0].kit = &loadedKit;
    hits = {committed(3000, 5)};
    publish();
    advanceCapture(capture, 2900, 2900, 512);
    capture.firstValid = 0;
    const LaneMapBinding binding = bindLane(&map, 0, &loadedKit, {});
    replayLaneMap(*lane, *inlineEngine, *stack, &loadedKit, &binding, capture, 2900, 512);
    ASSERT_EQ(stack->counters.mapReplays, 1u);
    EXPECT_EQ(lane->handover.inlineEngine, inlineEngine.get());
    const RecentEvent& e = lane->handover.recent[0];
    EXPECT_EQ(e.kit, &kit);
    EXPECT_EQ(e.eventPosition, 3000);
    EXPECT_EQ(e.position, 3000);
    EXPECT_EQ(e.selection, 5);
}

TEST_F(LaneMapReplay, AKitChangeForgetsTheRecentEvents) {
    hits = {committed(3000)};
    publish();
    segment(2900, 512);
    ASSERT_NE(lane->handover.recent[0].kit, nullptr);
    // The same kit keeps the ring; another one empties it.
    replayLaneMap(*lane, *inlineEngine, *stack, &kit, nullptr, capture, 3412, 512);
    EXPECT_NE(lane->handover.recent[0].kit, nullptr);
    VoiceInstrument other;
    replayLaneMap(*lane, *inlineEngine, *stack, &other, nullptr, capture, 3412, 512);
    EXPECT_EQ(lane->handover.recent[0].kit, nullptr);
    EXPECT_EQ(lane->handover.recentHead, 0);
}

}  // namespace
}  // namespace kv6::render
