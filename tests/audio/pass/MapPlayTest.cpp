// Committed-map playback through the six-lane pass: the tests a map event
// passes before it sounds, articulation requests, transport markers, the
// exclusive window of the trigger link, the re-articulation of listed hat and
// tom hits, and a pass with a bound map under the real-time probe.
#include "audio/engine/LaneEngine.h"
#include "audio/hits/HitHandover.h"
#include "audio/pass/LaneMapReplay.h"
#include "audio/pass/LanePass.h"
#include "audio/voices/LayerEngine.h"
#include "support/RealtimeProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace kv6::render {
namespace {

// Six silent lanes of kit A, a committed map of kit A bound to them, and a
// hand-over (with its recent-event ring) per lane.
struct MapHarness : ::testing::Test {
    // Also the step between two consecutive segments: the tests that run a second one start it at
    // 10000 + 2048 = 12048.
    static constexpr std::int32_t kFrames = 2048;
    std::unique_ptr<EngineRecord> pass = std::make_unique<EngineRecord>();
    // Owns the hand-overs; the pass holds plain pointers to them, so SetUp() must set the slots
    // again whenever it makes new ones.
    std::array<std::unique_ptr<LaneHandover>, kPassLanes> handovers;
    std::vector<float> silence = std::vector<float>(kFrames, 0.0f);
    std::vector<float> outL = std::vector<float>(kFrames), outR = std::vector<float>(kFrames);
    BlockIoRecord io{};
    OutputPair out{};
    map::CommittedMap committed{};
    // Kits are told apart by address here; the values are not used.
    int kitA = 0, kitB = 0;
    std::unique_ptr<LayerEngine> voiceEngine = std::make_unique<LayerEngine>();
    VoiceInstrument voiceKit;

    // The snare's hand-over gets an inline engine playing `voiceKit`.
    void playing() {
        voiceKit.sampleCount = 1;
        voiceEngine->instrument = &voiceKit;
        handovers[1]->inlineEngine = voiceEngine.get();
    }

    // Also called in mid-test on a fresh EngineRecord, so it restores each pointer the pass needs,
    // the timeline of 48000 and the kit bindings. The new hand-overs have no inline engine until
    // playing() sets one.
    void SetUp() override {
        pass->engineActive = 1;
        for (std::size_t k = 0; k < kPassLanes; ++k) {
            handovers[k] = std::make_unique<LaneHandover>();
            pass->slots[k] = handovers[k].get();
            pass->lanes[k].lane = static_cast<std::uint32_t>(k);
            pass->lanes[k].kit = &kitA;
            pass->lanes[k].prepareHistory(8192, 1, 0);
            committed.lanes[k].kit = &kitA;
            io.lanes[k] = LaneInputPair{silence.data(), silence.data(), kFrames};
        }
        io.mainLeft = io.mainRight = silence.data();
        io.mainLength = io.length = kFrames;
        out = OutputPair{outL.data(), outR.data(), kFrames, 48000};
        pass->map = &committed;
    }
    // Runs one segment through the whole pass. The events' offsets count from segmentStart, while
    // out.timeline stays as it is unless the test moves it.
    void run(const MapEventRef* events, std::int32_t count, std::int64_t segmentStart = 10000) {
        processLanes(*pass, io, segmentStart, nullptr, events, count, out);
    }
};

TEST_F(MapHarness, MapEventTestsDecideWhatSounds) {
    // A snare hit at frame 1000, selection 7, already replayed by the live stage
    // at scaled frame + segment start - timeline.
    const map::SelectionRow rows[] = {{1000, 7}};
    // Each case starts from a hit the live stage has already replayed and changes one
    // circumstance. The columns then tell whether the event sounds, and if not, which test stopped
    // it.
    struct Case {
        const char* name;
        // Runs after the set-up and before the pass, so it can alter the fixture, the recorded
        // replay or the hit itself.
        std::function<void(MapHarness&, map::CommittedHit&)> change;
        std::int32_t admitted;
        std::int64_t alreadyPlayed;
        std::int64_t mismatches;
        std::int64_t fingerprintSkips;
    };
    // The first row is the unchanged case. A differing position, selection or kit makes the record
    // another event, so the hit sounds. A null map kit does not count as a mismatch, whereas a kit
    // that differs from the lane's does.
    const Case cases[] = {
        {"replayed in the same place", [](MapHarness&, map::CommittedHit&) {}, 0, 1, 0, 0},
        {"replayed at another position", [](MapHarness& t, map::CommittedHit&) { t.handovers[1]->recent[0].position += 1; }, 1, 0, 0, 0},
        {"replayed with another selection", [](MapHarness&, map::CommittedHit& h) { h.selection = 8; }, 1, 0, 0, 0},
        {"replayed by another kit", [](MapHarness& t, map::CommittedHit&) { t.handovers[1]->recent[0].kit = &t.kitB; }, 1, 0, 0, 0},
        // The replay records the inline engine's instrument, not the lane's kit record.
        {"replayed by the inline engine's instrument", [](MapHarness& t, map::CommittedHit&) { t.playing(); t.handovers[1]->recent[0].kit = &t.voiceKit; }, 0, 1, 0, 0},
        {"the lane's record is not the played instrument", [](MapHarness& t, map::CommittedHit&) { t.playing(); }, 1, 0, 0, 0},
        {"no timeline: not looked up", [](MapHarness& t, map::CommittedHit&) { t.out.timeline = -1; }, 1, 0, 0, 0},
        {"the lane's kit changed", [](MapHarness& t, map::CommittedHit&) { t.pass->lanes[1].kit = &t.kitB; }, 0, 0, 1, 0},
        {"a map without a kit for the lane", [](MapHarness& t, map::CommittedHit&) { t.committed.lanes[1].kit = nullptr; }, 1, 0, 0, 0},
        {"relinked, fingerprints differ", [](MapHarness& t, map::CommittedHit& h) { h.relink = 1; t.committed.lanes[1].fingerprints = {1, 2}; t.pass->fingerprints[1] = {1, 3}; }, 0, 0, 0, 1},
        {"relinked, fingerprints equal", [](MapHarness& t, map::CommittedHit& h) { h.relink = 1; t.committed.lanes[1].fingerprints = {1, 2}; t.pass->fingerprints[1] = {1, 2}; }, 0, 1, 0, 0},
    };
    for (const Case& c : cases) {
        TearDown();
        // The counters are compared as totals, so each case needs a new pass. The map is renewed
        // too because some rows change its kit or fingerprints.
        pass = std::make_unique<EngineRecord>();
        committed = map::CommittedMap{};
        SetUp();
        committed.lanes[1].selection = rows;
        committed.lanes[1].selectionCount = 1;
        map::CommittedHit h;
        h.lane = 1;
        h.frame = 1000;
        h.selection = 7;
        h.levelClamped = 0.5f;
        RecentEvent& seen = handovers[1]->recent[0];
        // The position is 1000 + 10000 - 48000 = -37000. The event's own must come out the same
        // for the lookup to find this record, which is why the row that adds 1 to it sounds again.
        seen = RecentEvent{&kitA, 1000, 1000 + 10000 - 48000, 7, 1 << 30};
        c.change(*this, h);
        const MapEventRef events[] = {{100, &h}};
        run(events, 1);
        const MapEventCounters& counted = pass->counters.mapEvents;
        EXPECT_EQ(pass->lanes[1].hits.count, c.admitted) << c.name;
        EXPECT_EQ(counted.laneAdmitted[1], c.admitted) << c.name;
        EXPECT_EQ(counted.alreadyPlayed[1], c.alreadyPlayed) << c.name;
        EXPECT_EQ(counted.laneMismatches[1], c.mismatches) << c.name;
        EXPECT_EQ(counted.fingerprintSkips, c.fingerprintSkips) << c.name;
        // Differing fingerprints stop an event before it counts as taken. A changed kit or an
        // earlier replay stops it afterwards, so those rows still count one.
        EXPECT_EQ(counted.laneTaken[1], 1 - c.fingerprintSkips) << c.name;
    }
}

TEST(MapReplayAndEvents, AHitTheLiveStageReplayedDoesNotStartAgainFromItsMapEvent) {
    // The snare lane's kit record (what the pass and the map name) and the
    // instrument its inline engine plays are different objects.
    int kitRecord = 0;
    // The replay below records the address of this instrument, while the map and the lane name
    // kitRecord. The later lookup must compare with the former to recognise the hit.
    VoiceInstrument played;
    played.sampleCount = 1;
    auto laneEngine = std::make_unique<kv6::LaneEngine>();
    auto inlineEngine = std::make_unique<LayerEngine>();
    inlineEngine->instrument = &played;
    // The lane's hit windows come from its inline engine's capture ring.
    inlineEngine->production = std::make_unique<HitProduction>();
    prepareCapture(*inlineEngine->production, 65536);
    const std::vector<float> silence(40000, 0.0f);
    // The written capture reaches to 40000, beyond both hits at 20100 and 30000.
    writeCapture(*inlineEngine->production, silence.data(), 40000);

    map::CommittedHit replayed, later;
    for (map::CommittedHit* h : {&replayed, &later}) {
        h->lane = 1;
        h->sample = 1;
        h->level = h->levelClamped = 0.5f;
    }
    replayed.frame = replayed.position = 20100;
    replayed.selection = 3;
    later.frame = later.position = 30000;  // past this segment: not replayed now
    later.selection = 4;
    const map::CommittedHit hits[] = {replayed, later};
    const map::SelectionRow rows[] = {{20100, 3}, {30000, 4}};
    map::CommittedMap committed{};
    committed.lanes[1].kit = &kitRecord;
    committed.lanes[1].hits = hits;
    committed.lanes[1].hitCount = 2;
    committed.lanes[1].selection = rows;
    committed.lanes[1].selectionCount = 2;

    // The live stage of segment [20000, 20512) at timeline 20000 replays the first.
    constexpr std::int64_t start = 20000;
    CaptureContinuity capture{};
    advanceCapture(capture, start, start, 512);
    // Set back to 0 so that the frames written before the segment count as valid too, not just
    // those from its start on.
    capture.firstValid = 0;
    const LaneMapBinding binding = bindLane(&committed, 1, &kitRecord, {});
    // Of the two hits only the one at 20100 lies in [20000, 20512). Replaying it also leaves the
    // record in the lane engine's hand-over that the map events are checked against.
    ASSERT_EQ(replayMapHits(*laneEngine, *inlineEngine, binding, capture, start, 512, false).replayed, 1);

    // The stage driver hands over both map hits as events of the segment.
    auto lanes = std::make_unique<std::array<LanePassState, kPassLanes>>();
    (*lanes)[1].lane = 1;
    (*lanes)[1].kit = &kitRecord;
    std::array<LaneHandover*, kPassLanes> slots{};
    // The same hand-over the replay wrote to; with another one the record would not be found and
    // the first hit would start twice.
    slots[1] = &laneEngine->handover;
    MapPlayInput in{};
    in.map = &committed;
    in.slots = slots.data();
    in.segmentStart = start;
    // Equal to the segment start, so a hit's scaled position is its own frame: 20100 + 20000 -
    // 20000.
    in.timeline = start;
    const MapEventRef events[] = {{100, &hits[0]}, {300, &hits[1]}};
    MapEventCounters counters;
    playMapEvents(*lanes, in, events, 2, counters);
    EXPECT_EQ(counters.alreadyPlayed[1], 1);
    // The hit at 30000 was not replayed, so its event is listed at the offset the driver gave it,
    // 300.
    ASSERT_EQ((*lanes)[1].hits.count, 1);
    EXPECT_EQ((*lanes)[1].hits.entries[0].offset, 300);
}

// Where a map landing over none takes a lane over from its live hits: the
// first point from the segment's end on that no hit's sound start lies within
// the guard of, so no hit has its live copy on one side and the map's on the
// other. Hits sound from frame + lead; a flam moves the point past both.
TEST(MapTakeover, ThePointLiesClearOfEveryHitsSoundStart) {
    int kit = 0;
    // With the segment's end at 10000 and a guard of 500, a hit at 7400 with lead 2720 sounds at
    // 10120, too close, so the point moves to 10620. In the flam the second hit sounds at 10720,
    // within 500 of that, and moves it again to 11220. A hit sounding at 11720 is far enough away
    // to leave the point at 10000.
    struct Case {
        const char* what;
        std::vector<std::pair<std::int64_t, std::int32_t>> hits;  // frame, lead
        std::int64_t want;
    } cases[] = {
        {"no hits", {}, 10000},
        {"a hit well after", {{9000, 2720}}, 10000},
        {"a hit sounding just after the point", {{7400, 2720}}, 10120 + 500},
        {"a hit sounding just before it", {{7200, 2720}}, 9920 + 500},
        {"a flam: the second within the guard of the first's move", {{7400, 2720}, {8000, 2720}}, 10720 + 500},
        {"a hit before the walk's start, whatever its lead", {{1000, 8990}}, 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<map::CommittedHit> hits;
        for (const auto& [frame, lead] : c.hits) {
            map::CommittedHit h;
            h.frame = frame;
            h.lead = lead;
            h.position = frame + lead;
            hits.push_back(h);
        }
        map::CommittedMap committed{};
        committed.lanes[0].kit = &kit;
        // Taken once the vector is complete, because growing it could move the hits. A lane
        // without hits gets a null pointer and a count of 0.
        committed.lanes[0].hits = hits.empty() ? nullptr : hits.data();
        committed.lanes[0].hitCount = static_cast<std::int32_t>(hits.size());
        const LaneMapBinding binding = bindLane(&committed, 0, &kit, {});
        EXPECT_EQ(mapTakeover(binding, 10000, 2000, 500), c.want);
    }
    EXPECT_EQ(mapTakeover(LaneMapBinding{}, 10000, 2000, 500), 10000) << "an unbound lane";
}

TEST_F(MapHarness, ArticulationRequestsOfHatHits) {
    struct Case {
        const char* name;
        std::int64_t timeline;
        std::int32_t events;  // hat events with identifiers 1..events
        std::uint8_t automatic;
        float articulationLevel;
        std::int32_t listed;
        std::int64_t overflows;
    };
    // A lane's request list takes sixteen; a further one is counted as an overflow. Without a
    // timeline, with automatic articulation off, or with a level already measured, the hit asks
    // for nothing.
    const Case cases[] = {
        {"sixteen fit", 48000, 16, 1, -1.0f, 16, 0},
        {"the seventeenth overflows", 48000, 17, 1, -1.0f, 16, 1},
        {"no timeline: no request", -1, 3, 1, -1.0f, 0, 0},
        {"automatic articulation off", 48000, 3, 0, -1.0f, 0, 0},
        {"already measured", 48000, 3, 1, 0.4f, 0, 0},
    };
    for (const Case& c : cases) {
        // The pass is shared by the cases. Identifiers already in the list are not added again, so
        // the counts go back to zero to let the next case use 1, 2 and so on once more.
        pass->requests.counts = {};
        pass->requests.overflows = {};
        pass->lanes[2].hits.count = 0;
        pass->articulation[0].settings.automatic = c.automatic;
        out.timeline = c.timeline;
        // Given its full size up front, since the events keep pointers to its elements.
        std::vector<map::CommittedHit> hits(static_cast<std::size_t>(c.events));
        std::vector<MapEventRef> events;
        for (std::int32_t i = 0; i < c.events; ++i) {
            map::CommittedHit& h = hits[static_cast<std::size_t>(i)];
            h.lane = 2;
            h.frame = 500 + i;
            h.requestId = i + 1;
            h.articulationLevel = c.articulationLevel;
            events.push_back(MapEventRef{i * 10, &h});
        }
        run(events.data(), c.events);
        // Index 0 belongs to the hat, lane 2; the toms, lane 3, use index 1.
        EXPECT_EQ(pass->requests.counts[0], c.listed) << c.name;
        EXPECT_EQ(pass->requests.overflows[0], c.overflows) << c.name;
        // A missed request costs the hit its measurement, not its sound.
        EXPECT_EQ(pass->lanes[2].hits.count, c.events) << c.name << ": every event still starts";
        if (c.listed > 0) {
            const ArticulationRequest& first = pass->requests.lists[0][0];
            EXPECT_EQ(first.id, 1) << c.name;
            EXPECT_EQ(first.frame, 500) << c.name;
            // The segment start plus the event's offset of 0. The frame of 500 above is the hit's
            // place in the map, a separate count.
            EXPECT_EQ(first.playPosition, 10000) << c.name;
        }
    }
    // The same identifier in a later segment is not listed twice.
    map::CommittedHit again;
    again.lane = 2;
    again.requestId = 1;
    const MapEventRef one[] = {{0, &again}};
    out.timeline = 48000;
    pass->articulation[0].settings.automatic = 1;
    run(one, 1);
    // The list is not cleared between the two runs, so the second one finds identifier 1 in it and
    // adds nothing.
    run(one, 1, 12048);
    EXPECT_EQ(pass->requests.counts[0], 1);
}

TEST_F(MapHarness, KitModeKickEventsFeedThePitchTrackerOnlyWithLaterAttacks) {
    // A quiet kick at 10090 and a loud one at 10290 in the kick lane's history.
    std::vector<float> history(10400, 0.0f);
    history[10090] = 0.4f;
    history[10290] = 1.0f;
    // Positions count from 0. The ring of 8192 keeps 2208 to 10399, which includes both attacks.
    pass->lanes[0].writeHistory(history.data(), static_cast<std::int32_t>(history.size()));
    pass->attackDecimated = 0;
    map::CommittedHit first, second, again;
    for (map::CommittedHit* h : {&first, &second, &again}) h->lane = 0;
    // The events lie at 10100 and 10300, ten frames after the attacks, yet the tracker must get
    // 10090 and 10290. The third repeats offset 100: its attack is not later than the last kick,
    // so it is left out.
    const MapEventRef events[] = {{100, &first}, {300, &second}, {100, &again}};
    for (const EngineMode mode : {EngineMode::Lookahead, EngineMode::Kit}) {
        pass->mode = mode;
        run(events, 3);
    }
    ASSERT_EQ(pass->kickTracker.kickCount, 2) << "only kit mode, only later attacks";
    EXPECT_EQ(pass->kickTracker.kicks[0], 10090);
    EXPECT_EQ(pass->kickTracker.kicks[1], 10290);
    EXPECT_EQ(pass->kickTracker.lastKick, 10290);
}

TEST(TransportMarkers, OncePerTypeAndKeyAndOnlyWhereTheLaneTakesThem) {
    int kit = 0, otherKit = 0;
    map::CommittedMap committed{};
    std::array<LanePassState, kPassLanes> states{};
    for (auto& s : states) s.kit = &kit;
    committed.lanes[4].kit = &otherKit;  // lane 4's kit changed since the commit
    std::array<std::array<SynthPretrigger, kSynthPretriggers>, kPassLanes> lists{};
    std::array<std::int32_t, kPassLanes> counts{};
    std::array<TransportSeen, kPassLanes> seen{};
    std::array<MarkerLane, kPassLanes> lanes{};
    // The last field is the lane's pre-trigger lead; with 0, lane 3 takes no markers. The lists,
    // counts and seen pairs are reached by pointer, so the test can reset the counts and keep the
    // pairs.
    for (std::size_t k = 0; k < kPassLanes; ++k) lanes[k] = MarkerLane{lists[k].data(), &counts[k], &seen[k], k == 3 ? 0 : 64};
    std::array<std::array<std::int64_t, 2>, kPassLanes> fingerprints{};
    // Differs from the lane's zeros, which matters only for a relinked hit such as hits[5].
    committed.lanes[5].fingerprints = {7, 7};
    MapPlayInput in{};
    in.map = &committed;
    in.fingerprints = &fingerprints;
    in.segmentStart = 1000;
    in.timeline = 5000;

    std::array<map::CommittedHit, kPassLanes> hits{};
    for (std::size_t k = 0; k < kPassLanes; ++k) {
        hits[k].lane = static_cast<std::uint8_t>(k);
        hits[k].levelClamped = 0.6f;
    }
    hits[5].relink = 1;  // its fingerprints no longer match
    const TransportEvent events[] = {
        {12, 40, 1, 900, &hits[1]}, {13, 41, 1, 900, &hits[1]},  // same type and key: once
        {14, 42, 2, 900, &hits[1]},                               // another type
        {15, 43, 1, 901, &hits[1]},                               // another key
        {16, 44, 1, 900, &hits[3]},                               // lane 3 has no pre-trigger lead
        {17, 45, 1, 900, &hits[4]},                               // kit changed
        {18, 46, 1, 900, &hits[5]},                               // fingerprints differ
        {19, 47, 1, 900, nullptr},
    };
    MapEventCounters counters;
    addTransportMarkers(lanes, states, in, events, 8, counters);
    // Lane 1 keeps offsets 12, 14 and 15. Offset 13 repeats type 1 with key 900; lanes 3, 4 and 5
    // each fail one condition, and the last event has no hit.
    EXPECT_EQ(counts, (std::array<std::int32_t, kPassLanes>{0, 3, 0, 0, 0, 0}));
    EXPECT_EQ(counters.markersAdded[1], 3);
    EXPECT_EQ(lists[1][0].offset, 12);
    EXPECT_FLOAT_EQ(lists[1][0].velocity, 0.6f);
    EXPECT_EQ(lists[1][0].kind, 1);
    EXPECT_EQ(lists[1][0].identity, 900);
    // Segment start plus the event's second field minus the timeline: -3960.
    EXPECT_EQ(lists[1][0].key, 1000 + 40 - 5000);
    EXPECT_EQ(lists[1][0].source, 2);

    // The next segment's list starts empty; the lane still knows its pairs.
    counts = {};
    // The first four events again. Their pairs are remembered in `seen`, not in the list, so an
    // empty list does not let them in twice.
    addTransportMarkers(lanes, states, in, events, 4, counters);
    EXPECT_EQ(counts[1], 0);

    // Without a timeline or a map nothing is marked; a full list overflows.
    const TransportEvent fresh[] = {{1, 0, 3, 77, &hits[1]}};
    in.timeline = -1;
    addTransportMarkers(lanes, states, in, fresh, 1, counters);
    in.timeline = 5000;
    in.map = nullptr;
    addTransportMarkers(lanes, states, in, fresh, 1, counters);
    EXPECT_EQ(counts[1], 0);
    in.map = &committed;
    // Pretends the list is full; the marker must then be counted as an overflow instead of being
    // written behind the last entry.
    counts[1] = kSynthPretriggers;
    addTransportMarkers(lanes, states, in, fresh, 1, counters);
    EXPECT_EQ(counters.markerOverflows[1], 1);
}

TEST_F(MapHarness, ExclusiveWindowDropsAQuietSnareAfterAReceivedTrigger) {
    auto ring = std::make_unique<TriggerLinkRing>();
    auto link = std::make_unique<TriggerLinkState>();
    link->attach(ring.get(), 1);
    link->receiveOn = link->exclusiveOn = 1;
    link->routes[4].receive = 1;
    pass->link = link.get();
    // Turns the 40 ms window into samples: 0.040 * 48000 = 1920.
    pass->sampleRate = 48000.0;
    auto outputs = std::make_unique<OutputAssembly>();
    outputs->prepare(kFrames, {}, 0);
    pass->outputs = outputs.get();

    // Another instance's trigger at offset 10 of the segment.
    TriggerLinkPayload other;
    // Another sender than this link's own 1, so the trigger counts as received.
    other.sender = 2;
    other.level = 1.0f;
    // Triggers travel in timeline positions; subtracting the segment's timeline gives back offset
    // 10.
    other.position = out.timeline + 10;
    ASSERT_TRUE(ring->publish(other));

    // Snare hits 20 ms (960 samples) after it: quiet, loud, and a quiet one past 40 ms.
    map::CommittedHit quiet, loud, later;
    for (map::CommittedHit* h : {&quiet, &loud, &later}) h->lane = 1;
    quiet.levelClamped = 0.3f;
    loud.levelClamped = 0.5f;
    later.levelClamped = 0.3f;
    // 970 is 10 + 960, inside the window, and 971 is beside it. 1931 is 1921 after the trigger,
    // one sample beyond the 1920 that the window lasts, so a quiet hit is kept there.
    const MapEventRef events[] = {{970, &quiet}, {971, &loud}, {10 + 1921, &later}};
    run(events, 3);

    // Only the quiet hit at 970 goes. The one at 971 is in the window as well, but its level of
    // 0.5 is enough to stay.
    ASSERT_EQ(pass->lanes[1].hits.count, 2);
    EXPECT_FLOAT_EQ(pass->lanes[1].hits.entries[0].hit.levelClamped, 0.5f);
    EXPECT_EQ(pass->lanes[1].hits.entries[1].offset, 10 + 1921);
    EXPECT_EQ(link->counters.exclusiveRemoved, 1u);
    // The received trigger ducks the receiving lane from its offset.
    EXPECT_EQ(link->counters.received, 1u);
    EXPECT_EQ(outputs->ducks[4].startOffset, 10);
    // Lane 3 does not receive, so its duck keeps the -1 that stands for no start.
    EXPECT_EQ(outputs->ducks[3].startOffset, -1);
}

TEST_F(MapHarness, AdmittedHitsGoOutOnTheLinkAndDuckTheLanesTheyRoute) {
    auto ring = std::make_unique<TriggerLinkRing>();
    auto link = std::make_unique<TriggerLinkState>();
    auto other = std::make_unique<TriggerLinkState>();
    link->attach(ring.get(), 1);
    // A second link on the same ring, used to see what the first one sends.
    other->attach(ring.get(), 2);
    other->receiveOn = 1;
    link->sendOn = 1;
    link->routes[0].send = 1;
    link->routes[2].receive = 1;
    // The kick's level of 0.7 is above this, so it ducks the hat lane.
    link->routes[2].threshold = 0.5f;
    pass->link = link.get();
    map::CommittedHit kick;
    kick.lane = 0;
    kick.level = 0.7f;
    const MapEventRef events[] = {{64, &kick}};
    run(events, 1);  // no assembly yet: nothing ducks, the link still sends
    EXPECT_EQ(link->counters.sent, 1u);
    other->receive();
    ASSERT_EQ(other->receivedCount, 1);
    // Sent as timeline plus offset, 48000 + 64, so that a receiver can place it in a segment of
    // its own.
    EXPECT_EQ(other->received[0].position, out.timeline + 64);

    auto outputs = std::make_unique<OutputAssembly>();
    outputs->prepare(kFrames, {}, 0);
    pass->outputs = outputs.get();
    run(events, 1, 12048);
    EXPECT_EQ(outputs->ducks[2].startOffset, 64);
    EXPECT_EQ(outputs->ducks[1].startOffset, -1);
    // One for each run: the first counted its route although there was no assembly to duck.
    EXPECT_EQ(link->counters.routed, 2u);
}

// The hat lane with a kit, its measures and listed hits to re-articulate.
struct ReArticulation : MapHarness {
    std::unique_ptr<map::HitMeasureSetup> setup = std::make_unique<map::HitMeasureSetup>();
    map::HitMeasure measure;
    std::unique_ptr<LaneMeasureHost> host = std::make_unique<LaneMeasureHost>();
    std::unique_ptr<LayerEngine> primary = std::make_unique<LayerEngine>();
    VoiceInstrument instrument;

    void SetUp() override {
        // Must come first: it creates the hand-overs that get their inline engine below.
        MapHarness::SetUp();
        setup->prepare(48000.0);
        measure.configure(48000.0, 0.15f, setup.get(), nullptr);
        host->measure = &measure;
        pass->measureHost = host.get();
        instrument.sampleCount = 4;
        primary->instrument = &instrument;
        // The hat and toms lanes share one engine, and it is set both in the pass and in the
        // hand-over.
        for (std::size_t k : {std::size_t{2}, std::size_t{3}}) {
            pass->inlineEngines[k] = primary.get();
            handovers[k]->inlineEngine = primary.get();
        }
        pass->articulation[1].settings.automatic = 1;
        pass->lanes[3].articulation = ArticulationZones{2, 100.0f, 200.0f, 300.0f, 0};
        // A decaying 150 Hz tone from history position 6000 on the toms lane,
        // with room for its measure window up to 12000 and none near the end.
        std::vector<float> audio(16000, 0.0f);
        // Starts at a zero crossing and falls to about 37 percent over 6000 samples, an eighth of
        // a second at 48 kHz. One period is 320 samples.
        for (std::size_t i = 6000; i < audio.size(); ++i) {
            const float t = static_cast<float>(i - 6000);
            audio[i] = std::exp(-t / 6000.0f) * std::sin(2.0f * 3.14159265f * 150.0f * t / 48000.0f);
        }
        // Replaces the 8192 ring of the base fixture. That one would keep only positions 7808 to
        // 15999 of the audio and lose the onset at 6000.
        pass->lanes[3].prepareHistory(32768, 1, 0);
        pass->lanes[3].writeHistory(audio.data(), static_cast<std::int32_t>(audio.size()));
    }
};

TEST_F(ReArticulation, ListedHitsAreMeasuredAndZoned) {
    // The live stage of a lane with a kit but no input leaves the hit list to
    // the map events: they are the listed hits here.
    struct Case {
        const char* name;
        std::uint8_t sourceKind;
        std::int64_t onset;
        std::int64_t mapFrame;
        float articulationLevel;
        std::uint8_t editChoice;
        std::uint8_t choicePosition;
        bool measured;        // articulationLevel set
        bool secondMeasured;  // secondArticulationLevel set
    };
    // The second measure needs a map frame and a level that is still unset at -1; the last two
    // rows each take away one of these.
    const Case cases[] = {
        {"a map hit takes its second measure", 2, 6000, 12, -1.0f, 0, 255, false, true},
        {"a map hit without a frame does not", 2, 6000, -1, -1.0f, 0, 255, false, false},
        {"a measured map hit does not", 2, 6000, 12, 0.5f, 0, 255, false, false},
    };
    for (const Case& c : cases) {
        LanePassState& toms = pass->lanes[3];
        toms.hits.count = 1;
        detect::HitEntry& e = toms.hits.entries[0];
        e = detect::HitEntry{};
        e.hit.sourceKind = c.sourceKind;
        e.hit.onsetPosition = c.onset;
        e.hit.mapFrame = c.mapFrame;
        e.hit.articulationLevel = c.articulationLevel;
        e.hit.secondArticulationLevel = -1.0f;
        e.hit.editChoice = c.editChoice;
        e.hit.choicePosition = c.choicePosition;
        e.hit.sampleChoice.sample = 1;
        // Calls the stages directly, without the rest of the pass, so the entry placed above is
        // the list they work on.
        runArticulationStages(*pass, 10000, kFrames);
        ASSERT_EQ(toms.hits.count, 1) << c.name;
        EXPECT_EQ(toms.hits.entries[0].hit.secondArticulationLevel >= 0.0f, c.secondMeasured) << c.name;
    }
}

TEST_F(ReArticulation, DetectedHitsTakeTheirZoneOrTheTomsFallback) {
    struct Case {
        const char* name;
        std::int64_t onset;
        std::uint8_t fallback;
        std::uint8_t editChoice;
        std::uint8_t choicePosition;
        std::int32_t zone;  // -2: any zone a measure gives (0..3)
    };
    // At 15990 only ten samples of audio follow, too few to measure, so the fallback decides: zone
    // 2 when on, -1 when off. An edit with position 1 overrides the measured zone, but position
    // 200 is not taken as a choice and the fallback's zone 2 stands.
    const Case cases[] = {
        {"measured at its onset", 6000, 0, 0, 255, -2},
        {"no audio after it, fallback off", 15990, 0, 0, 255, -1},
        {"no audio after it, fallback on", 15990, 1, 0, 255, 2},
        {"an edited hit keeps its choice", 6000, 0, 1, 1, 1},
        {"an edit without a choice keeps the zone", 15990, 1, 1, 200, 2},
    };
    for (const Case& c : cases) {
        pass->lanes[3].articulation.negativeIsZone2 = c.fallback;
        LanePassState& toms = pass->lanes[3];
        toms.hits.count = 1;
        detect::HitEntry& e = toms.hits.entries[0];
        e = detect::HitEntry{};
        e.hit.sourceKind = 0;
        e.hit.onsetPosition = c.onset;
        e.hit.articulationLevel = -1.0f;
        e.hit.editChoice = c.editChoice;
        e.hit.choicePosition = c.choicePosition;
        e.hit.sampleChoice.sample = 1;
        runArticulationStages(*pass, 10000, kFrames);
        ASSERT_EQ(toms.hits.count, 1) << c.name;
        const detect::HitRecord& r = toms.hits.entries[0].hit;
        EXPECT_EQ(r.onsetPosition, c.onset) << c.name;
        if (c.zone == -2) {
            // The exact zone depends on the measured level, so only its being set is checked.
            EXPECT_GE(r.articulationLevel, 0.0f) << c.name;
            EXPECT_GE(r.articulationClass, 0) << c.name;
        } else {
            EXPECT_EQ(r.articulationClass, c.zone) << c.name;
        }
    }
    const ArticulationCounters& counted = pass->articulation[1].counters;
    // The counters run on across the cases, and each of the five hits counts once, measured or
    // not.
    EXPECT_EQ(counted.measuredInList + counted.unmeasuredInList, 5);
}

// A toms kit of three samples: layer 1 holds sample 1, layer 2 samples 2 and
// 3; every measure asks for layer 2.
struct Redraw : ReArticulation {
    SelectionTable table;
    std::array<std::int32_t, 3> leads{};

    void SetUp() override {
        // Run first because it gives the instrument four samples, which is set to three below.
        ReArticulation::SetUp();
        table.valid = 1;
        table.bandCount = 1;
        // Bounds into sampleIds: layer 1 runs from index[0] = 0 up to index[1] = 1, layer 2 from 1
        // up to 3. The further bounds are 3 as well, so the higher layers are empty.
        table.index.assign(17, 3);
        table.index[0] = 0;
        table.index[1] = 1;
        table.sampleIds = {1, 2, 3};
        instrument.sampleCount = 3;
        // Layer of each sample in order; it has to agree with the table, as it tells whether a hit
        // already has the wanted layer.
        instrument.sampleLayers = {1, 2, 2};
        instrument.selection = &table;
        LaneArticulationSettings& st = pass->articulation[1].settings;
        st.roundRobin = 1;
        st.trigger.positionMode = 2;
        st.trigger.enabled = 1;
        // Far above the levels met here. With the same column for each position, the layer asked
        // for does not depend on what the measure gives.
        st.trigger.threshold1 = st.trigger.threshold2 = st.trigger.threshold3 = 1.0e9f;
        st.trigger.positionColumns = {2, 2, 2, 2};
        // Points at the fixture's own array, so a test changes the leads by assigning to `leads`,
        // without setting the pointer again.
        primary->handover.leads = leads.data();
        primary->handover.leadCount = 3;
    }
    // Replaces the toms list with one unmeasured detected hit. Its onset is where the tone begins,
    // so it can be measured, and its sound position matches its offset in the segment.
    const detect::HitEntry& place(std::int32_t sample, std::int32_t offset, std::int64_t segmentStart) {
        LanePassState& toms = pass->lanes[3];
        toms.hits.count = 1;
        detect::HitEntry& e = toms.hits.entries[0];
        e = detect::HitEntry{};
        e.offset = offset;
        e.hit.sourceKind = 0;
        e.hit.onsetPosition = 6000;
        e.hit.articulationLevel = -1.0f;
        e.hit.sampleChoice.sample = sample;
        e.hit.sampleChoice.row = 1;
        e.hit.soundPosition = e.hit.scheduledPosition = segmentStart + offset;
        return e;
    }
};

TEST_F(Redraw, AMeasuredTomMovesToTheSampleOfItsLayerAndItsLead) {
    struct Case {
        const char* name;
        std::int32_t sample;
        std::array<std::int32_t, 3> leads;
        std::uint8_t holdMode;
        std::int32_t sampleAfter;
        std::int32_t listed;   // entries left in the 64-sample segment
        std::int32_t carried;  // entries in the carry-over list
        std::int32_t offset;   // of the listed entry
    };
    // The shift is the old sample's lead minus the new one's. 5 - 0 moves the hit from 20 to 25. 0
    // - 9 would move it earlier, which is counted but not done. 50 - 0 gives 70, outside the 64
    // samples, so the hit goes to the carry-over list.
    const Case cases[] = {
        {"same lead: the first sample of layer 2", 1, {0, 0, 0}, 0, 2, 1, 0, 20},
        {"already in layer 2: kept", 3, {0, 0, 0}, 0, 3, 1, 0, 20},
        {"a shorter lead plays 5 later", 1, {5, 0, 0}, 0, 2, 1, 0, 25},
        {"a longer lead is only counted", 1, {0, 9, 0}, 0, 2, 1, 0, 20},
        {"hold mode only counts the later shift", 1, {5, 0, 0}, 1, 2, 1, 0, 20},
        {"past the segment: carried over", 1, {50, 0, 0}, 0, 2, 0, 1, 0},
    };
    for (const Case& c : cases) {
        leads = c.leads;
        pass->lanes[3].holdMode = c.holdMode;
        // Otherwise a carried hit from an earlier case could return in this one. After the last
        // case it is left in place for the check below.
        pass->articulation[1].carry.count = 0;
        place(c.sample, 20, 10000);
        runArticulationStages(*pass, 10000, 64);
        EXPECT_EQ(pass->lanes[3].hits.count, c.listed) << c.name;
        EXPECT_EQ(pass->articulation[1].carry.count, c.carried) << c.name;
        const detect::HitEntry& e = c.listed > 0 ? pass->lanes[3].hits.entries[0] : pass->articulation[1].carry.entries[0];
        EXPECT_EQ(e.hit.sampleChoice.sample, c.sampleAfter) << c.name;
        EXPECT_EQ(e.hit.selectedLayer, 2) << c.name;
        if (c.listed > 0) {
            EXPECT_EQ(e.offset, c.offset) << c.name;
        }
    }
    const ArticulationCounters& counted = pass->articulation[1].counters;
    // Six cases less the one already in layer 2. A shift that is not carried out still counts as a
    // change of sample.
    EXPECT_EQ(counted.sampleChanges, 5);
    EXPECT_EQ(counted.earlierShifts, 1);
    EXPECT_EQ(counted.heldShifts, 1);

    // The carried hit (20 + 50 in a 64-sample segment) returns at offset 6.
    pass->lanes[3].hits.count = 0;
    // The next segment starts 64 later, so the hit due at 70 plays at 70 - 64 = 6, and the
    // carry-over list is empty again.
    runArticulationStages(*pass, 10064, 64);
    ASSERT_EQ(pass->lanes[3].hits.count, 1);
    EXPECT_EQ(pass->lanes[3].hits.entries[0].offset, 6);
    EXPECT_EQ(pass->articulation[1].carry.count, 0);
}

TEST_F(Redraw, ArticulationStagesAndRequestsNeverAllocateOrLock) {
    // Moves each placed hit from 20 to 70, so the carry-over path is used under the probe too.
    leads = {50, 0, 0};
    pass->articulation[0].settings.automatic = 1;
    // Opened after the preparation, which may allocate; what follows up to the reading of the
    // counts may not.
    const kv6::test::RealtimeScope scope;
    for (std::int32_t s = 0; s < 8; ++s) {
        const std::int64_t start = 10000 + static_cast<std::int64_t>(s) * 64;
        place(1, 20, start);
        runArticulationStages(*pass, start, 64);
        // A new identifier in each segment, so that requests are not refused as already listed.
        pass->requests.request(kTomLane, s + 1, s, 6000);
        pass->requests.request(kHatLane, s + 1, s, 6000);
        runArticulationRequests(pass->requests, *host, {&pass->measureStates[0].history, &pass->measureStates[1].history},
                                {1, 1}, start, 48000 + start, 64);
    }
    // Copied before the checks, so that whatever the assertions allocate is not counted.
    const kv6::test::RtCounts seen = scope.counts();
    EXPECT_TRUE(seen.clean()) << seen.describe();
    // Shows that the probed segments really changed samples and carried hits; without work done,
    // clean counts would prove nothing.
    EXPECT_GT(pass->articulation[1].counters.sampleChanges, 0);
    EXPECT_GT(pass->articulation[1].counters.carried, 0);
}

TEST_F(MapHarness, PassWithABoundMapNeverAllocatesOrLocks) {
    // Frames and selections equal those given to the hits below, so the selection lookup finds
    // matching rows.
    const map::SelectionRow rows[] = {{100, 1}, {200, 2}};
    const map::MapSpan spans[] = {{0, 1 << 20}};
    for (auto& lane : committed.lanes) {
        lane.selection = rows;
        lane.selectionCount = 2;
        lane.spans = spans;
        lane.spanCount = 1;
    }
    committed.marksAvailable = 1;
    for (auto& a : pass->articulation) a.settings.automatic = 1;
    auto ring = std::make_unique<TriggerLinkRing>();
    auto link = std::make_unique<TriggerLinkState>();
    link->attach(ring.get(), 1);
    link->sendOn = link->receiveOn = link->exclusiveOn = 1;
    for (auto& r : link->routes) r.send = r.receive = 1;
    pass->link = link.get();
    auto outputs = std::make_unique<OutputAssembly>();
    outputs->prepare(kFrames, {}, 0);
    pass->outputs = outputs.get();
    // Filled before the probe starts; the events point into `hits`, which keeps its size from here
    // on.
    std::vector<map::CommittedHit> hits(kLaneHits);
    std::vector<MapEventRef> events(kLaneHits);
    for (std::int32_t i = 0; i < kLaneHits; ++i) {
        map::CommittedHit& h = hits[static_cast<std::size_t>(i)];
        h.lane = static_cast<std::uint8_t>(i % kPassLanes);
        h.frame = i % 2 == 0 ? 100 : 200;
        h.selection = i % 2 == 0 ? 1 : 2;
        h.requestId = i + 1;
        // Spreads the events over the segment in rising order: the last offset is 63 * 29 = 1827,
        // still below 2048. The lanes take turns, so each of the six gets events.
        events[static_cast<std::size_t>(i)] = MapEventRef{(i * 29) % kFrames, &h};
    }
    const TransportEvent transport[] = {{5, 5, 1, 42, &hits[0]}};
    // The pass gets a pointer to the local array, which outlives the runs below.
    pass->transport = transport;
    pass->transportCount = 1;

    const kv6::test::RealtimeScope scope;
    for (std::int32_t s = 0; s < 8; ++s) {
        run(events.data(), kLaneHits, 10000 + static_cast<std::int64_t>(s) * kFrames);
        // Advances with the segment start, so their difference, and with it a hit's scaled
        // position, stays the same from segment to segment.
        out.timeline += kFrames;
    }
    const kv6::test::RtCounts seen = scope.counts();
    EXPECT_TRUE(seen.clean()) << seen.describe();
    // Confirms that events were admitted and triggers sent while the probe was watching.
    EXPECT_GT(pass->counters.mapEvents.admitted, 0);
    EXPECT_GT(link->counters.sent, 0u);
}

}  // namespace
}  // namespace kv6::render
