/*
 * Exercises the routines that carry a lane's samples and hits through one block, each on a lane or
 * queue state built by hand. Samples enter a ring history, and scoring windows and attack
 * positions are then read back from it by absolute position. Hits travel separately: those due in
 * the block move to a list as offsets, may be checked against a map, and are admitted into an
 * offset-ordered list of fixed capacity. Removal of queued hits and the per-lane gain ramps are
 * tested on their own. Expected numbers are derived from ramps or tiny tables, so a changed
 * constant in a routine shows up as a shifted value.
 */
#include "audio/pass/LaneRoutines.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kv6::render {
namespace {

// Lane state is large (three 64-entry hit lists); keep it off the stack.
std::unique_ptr<LanePassState> makeLane(std::int32_t historyLength = 8192) {
    auto lane = std::make_unique<LanePassState>();
    // Factor 1 and base 0 make a history index equal to its position, so tests using this helper
    // can read sample positions straight off the index.
    lane->prepareHistory(historyLength, 1, 0);
    return lane;
}

void fillHistory(LanePassState& lane, std::int64_t count, float value = 0.25f) {
    std::vector<float> values(static_cast<std::size_t>(count), value);
    lane.writeHistory(values.data(), static_cast<std::int32_t>(count));
}

// Appends of changing length that wrap the ring, one longer than the ring,
// against the ring written value by value.
TEST(LaneHistory, AppendsWrapTheRingAsValueByValue) {
    auto lane = makeLane(16);
    // The whole ring is compared, so slots not yet written must read as zero: after the first
    // append of 5 values the other 11 are still checked.
    std::vector<float> model(16, 0.0f);
    std::int64_t count = 0;
    for (const int n : {5, 16, 3, 40, 1, 11}) {
        std::vector<float> values(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            // Values start at 1 and keep rising, so a skipped slot (0) or a stale one cannot pass
            // for a fresh value. The append of 40 starts at count 24 and brings 25 to 64; what
            // survives is 49 to 64, with 49 in slot 0.
            values[static_cast<std::size_t>(i)] = static_cast<float>(count + i + 1);
            model[static_cast<std::size_t>((count + i) % 16)] = values[static_cast<std::size_t>(i)];
        }
        count += n;
        lane->writeHistory(values.data(), n);
        // The count grows by the full length of the append, also when it exceeds the ring.
        // Positions are derived from this count, so counting just the values kept would shift
        // later reads.
        ASSERT_EQ(lane->written, count);
        ASSERT_EQ(lane->history, model) << "after " << count << " values";
    }
}

TEST(ScoringWindowIntake, WindowsParkingAndCounters) {
    auto lane = makeLane(2400);
    auto engine = std::make_unique<HitProduction>();
    engine->scoringEnabled = true;

    // The ring keeps indexes 600..2999 of values 0..2999: a candidate at 1000
    // ends at 2024, inside, but its window starts before what the ring keeps.
    std::vector<float> ramp(3000);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i);
    lane->writeHistory(ramp.data(), 3000);
    // The end lies 1024 past the candidate and the window holds 2304 values, so it would have to
    // start at 2024 - 2303 = -279, before the oldest kept index 600.
    queueScoringWindow(*lane, *engine, CandidateHeader{1000, 0.9f});
    EXPECT_EQ(lane->windowsMissed, 1);
    EXPECT_EQ(engine->windowCount, 0);

    // Ends at 1900 + 1024 = 2924 and starts at 621, just inside the kept range. The ramp stores
    // its own index, so the sample values below name the positions that were copied.
    queueScoringWindow(*lane, *engine, CandidateHeader{1900, 0.9f, 0.1f, 0.0f, 0.5f, 1});
    ASSERT_EQ(engine->windowCount, 1);
    const detect::ScoringWindow& w = engine->windows[0];
    EXPECT_EQ(w.start, 1900);
    EXPECT_FLOAT_EQ(w.baseProbability, 0.5f);
    EXPECT_EQ(w.verdictFlag, 1);
    EXPECT_FLOAT_EQ(w.samples[0], 2924.0f - 2303.0f) << "window ends at the event end";
    EXPECT_FLOAT_EQ(w.samples[2303], 2924.0f);
    EXPECT_EQ(lane->windowsQueued, 1);

    // Not yet in the history: parked, eight at most; the ninth is missed.
    for (int i = 0; i < 9; ++i) queueScoringWindow(*lane, *engine, CandidateHeader{5000 + i});
    EXPECT_EQ(lane->parkedCount, kParkedCandidates);
    // One miss comes from the candidate at 1000 and one from the ninth candidate here; parking
    // itself does not count as a miss.
    EXPECT_EQ(lane->windowsMissed, 2);

    // Eight windows held: counted full.
    engine->windowCount = kScoringWindows;
    // The same position was accepted earlier, so the full window list is the one reason left to
    // refuse it, and it has its own counter apart from the misses.
    queueScoringWindow(*lane, *engine, CandidateHeader{1900});
    EXPECT_EQ(lane->windowsFull, 1);

    // An engine that does not score ignores candidates entirely.
    engine->scoringEnabled = false;
    engine->windowCount = 0;
    queueScoringWindow(*lane, *engine, CandidateHeader{1900});
    EXPECT_EQ(engine->windowCount, 0);
    EXPECT_EQ(lane->windowsQueued, 1);
}

TEST(ScoringWindowIntake, DecimatedHistoryMapsPositionsThroughFactorAndBase) {
    auto lane = std::make_unique<LanePassState>();
    lane->prepareHistory(4096, 2, 100);  // index i holds position 100 + 2i
    auto engine = std::make_unique<HitProduction>();
    engine->scoringEnabled = true;
    std::vector<float> ramp(3000);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i);
    lane->writeHistory(ramp.data(), 3000);  // positions up to 100 + 2 x 2999
    // start 3000: a = 100 + 2 floor((3000 + 2048 - 100) / 2) = 5048; v = floor((5048 - 4606 - 100) / 2) = 171.
    queueScoringWindow(*lane, *engine, CandidateHeader{3000});
    // The lead of 1024 and the length of 2304 are counted in history values, so factor 2 doubles
    // both when they are turned into positions: 2048 ahead and 4606 back.
    ASSERT_EQ(engine->windowCount, 1);
    EXPECT_FLOAT_EQ(engine->windows[0].samples[0], 171.0f);
}

struct DueCase {
    const char* name;
    // Absolute frame, compared with the half-open block from 1000 up to but not including 1256.
    // With both flags below false, the hit has to remain queued.
    std::int64_t due;
    bool listed;
    bool late;
};

TEST(TakeDueHits, BlockEdgesDecideListedLateOrKept) {
    const DueCase cases[] = {
        {"at block start", 1000, true, false},
        {"last frame", 1255, true, false},
        {"at block end stays queued", 1256, false, false},
        {"one before start is late", 999, false, true},
    };
    for (const DueCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto lane = makeLane();
        lane->due[0].due = c.due;
        lane->dueCount = 1;
        const LateDelta delta = takeDueHits(*lane, nullptr, nullptr, 1000, 256);
        EXPECT_EQ(lane->dueListCount, c.listed ? 1 : 0);
        if (c.listed) {
            // Listed hits are re-expressed relative to the block start: 1255 becomes offset 255.
            EXPECT_EQ(lane->dueList[0].offset, c.due - 1000);
        }
        EXPECT_EQ(lane->dueCount, (!c.listed && !c.late) ? 1 : 0);
        EXPECT_EQ(delta.lateSince, c.late ? 1 : 0);
    }
}

TEST(TakeDueHits, OverflowRestOrderAndLateDeltas) {
    auto lane = makeLane();
    // 63 already listed; three due now, one later.
    lane->dueListCount = kLaneHits - 1;
    // The later hit sits between the due ones, so removal has to close the gap around it. Of 10,
    // 20 and 30 one takes the last free place; the other two are counted as overflow and leave the
    // queue rather than being retried.
    const std::int64_t dues[] = {10, 500, 20, 30};
    for (int i = 0; i < 4; ++i) lane->due[static_cast<std::size_t>(i)].due = dues[i];
    lane->dueCount = 4;
    LateDelta delta = takeDueHits(*lane, nullptr, nullptr, 0, 100);
    EXPECT_EQ(lane->dueListCount, kLaneHits);
    EXPECT_EQ(lane->overflowHits, 2);
    EXPECT_EQ(delta.overflowSince, 2);
    ASSERT_EQ(lane->dueCount, 1);
    EXPECT_EQ(lane->due[0].due, 500);

    // Late counts are published as deltas against the previous call.
    lane->due[1].due = 50;
    lane->due[2].due = 60;
    // The queue now holds 500, 50 and 60, all before the block start of 600. The leftover 500
    // becomes late too, which gives three.
    lane->dueCount = 3;
    // The test empties the list by hand because takeDueHits appends to what is already there, as
    // the 63 preset entries above show.
    lane->dueListCount = 0;
    delta = takeDueHits(*lane, nullptr, nullptr, 600, 100);
    EXPECT_EQ(delta.lateSince, 3);
    EXPECT_EQ(delta.lateTotal, 3);
    delta = takeDueHits(*lane, nullptr, nullptr, 700, 100);
    EXPECT_EQ(delta.lateSince, 0);
    EXPECT_EQ(delta.lateTotal, 3);
}

TEST(TakeDueHits, MapConfirmsByKitPositionAndKey) {
    // The two ints stand for kits by address alone; their equal values play no part in the
    // comparison.
    const int kitA = 0, kitB = 0;
    // Position 200 appears twice with keys 2 and 3. Looking for key 3 therefore has to go on past
    // the first entry at that position.
    const std::int64_t positions[] = {100, 200, 200, 300};
    const std::uint32_t keys[] = {1, 2, 3, 4};
    struct Case {
        const char* name;
        const void* laneKit;
        std::int64_t mapFrame;
        std::uint32_t key;
        bool admitted;
    };
    const Case cases[] = {
        {"listed with its key", &kitA, 200, 3, true},
        {"position listed, key differs", &kitA, 200, 4, false},
        {"position not listed", &kitA, 250, 2, false},
        {"other kit", &kitB, 200, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto lane = makeLane();
        // The lane's own number selects the entry of the map's lane array, so it has to match the
        // index filled below.
        lane->lane = 3;
        lane->kit = c.laneKit;
        MapHitView map{};
        map.lanes[3] = MapLaneHits{positions, keys, 4, &kitA};
        lane->due[0].due = 10;
        lane->due[0].hit.mapFrame = c.mapFrame;
        lane->due[0].hit.mapValue = c.key;
        lane->dueCount = 1;
        takeDueHits(*lane, nullptr, &map, 0, 64);
        // A refused hit still appears in the due list; the map's answer decides whether it goes on
        // into the admitted hits.
        EXPECT_EQ(lane->dueListCount, 1);
        EXPECT_EQ(lane->admittedHits, c.admitted ? 1 : 0);
        EXPECT_EQ(lane->refusedHits, c.admitted ? 0 : 1);
        EXPECT_EQ(lane->hits.count, c.admitted ? 1 : 0);
    }
}

TEST(AttackStart, FirstValueReachingHalfThePeak) {
    auto lane = makeLane();
    std::vector<float> values(3000, 0.0f);
    values[2000] = 0.2f;
    values[2100] = -0.6f;  // half peak 0.5 first reached here
    values[2200] = -1.0f;
    lane->writeHistory(values.data(), 3000);
    // The window of 2304 values ends at 2999 and starts at 696. The peak is taken by magnitude,
    // 1.0 at 2200, so 0.2 at 2000 falls short of half and -0.6 at 2100 is the first to reach it.
    AttackStart found = findAttackStart(false, *lane, 2999);
    EXPECT_EQ(found.position, 2100);
    EXPECT_EQ(found.peakIndex, 2200);

    // All zeros: the window's first position.
    auto quiet = makeLane();
    fillHistory(*quiet, 3000, 0.0f);
    EXPECT_EQ(findAttackStart(false, *quiet, 2999).position, 2999 - 2303);

    // Decimated form: positions go through the history's factor and base.
    auto decimated = std::make_unique<LanePassState>();
    decimated->prepareHistory(4096, 4, 1000);
    decimated->writeHistory(values.data(), 3000);
    // The end position 12996 maps to index (12996 - 1000) / 4 = 2999, the same window as before,
    // and index 2100 comes back as position 9400.
    EXPECT_EQ(findAttackStart(true, *decimated, 1000 + 4 * 2999).position, 1000 + 4 * 2100);
}

struct ZoneCase {
    std::uint8_t mode;
    std::uint8_t negativeIsZone2;
    float measure;
    std::int32_t zone;
};

TEST(ArticulationZone, ThresholdsByMode) {
    // A measure equal to a threshold belongs to the zone above it. In mode 2 exactly 0 gives zone
    // 2 while 0.1 gives zone 0, and a negative measure gives -1 unless the flag turns it into 2.
    // Mode 1 ends at zone 2, so 9.0 passes the third threshold without effect; mode 0 yields -1.
    const ZoneCase cases[] = {
        {2, 0, 0.0f, 2},  {2, 0, 0.1f, 0},  {2, 0, 1.0f, 1},  {2, 0, 2.0f, 2}, {2, 0, 2.5f, 2},
        {2, 0, 3.0f, 3},  {2, 0, -1.0f, -1}, {2, 1, -1.0f, 2}, {1, 0, 0.5f, 0}, {1, 0, 1.5f, 1},
        {1, 0, 9.0f, 2},  {1, 0, -1.0f, 0},  {0, 0, 1.5f, -1},
    };
    for (const ZoneCase& c : cases) {
        const ArticulationZones zones{c.mode, 1.0f, 2.0f, 3.0f, c.negativeIsZone2};
        EXPECT_EQ(articulationZone(zones, c.measure), c.zone)
            << "mode " << int(c.mode) << " measure " << c.measure << " flag " << int(c.negativeIsZone2);
    }
}

TEST(AdmitHit, ListKeepsOffsetOrderAndRefusesPastCapacity) {
    auto lane = makeLane();
    const std::int32_t offsets[] = {50, 10, 50, 30};
    for (std::int32_t i = 0; i < 4; ++i) {
        detect::HitEntry entry{};
        entry.offset = offsets[i];
        // The arrival index is stored as the position, so the sorted list can be read as a
        // permutation of arrivals.
        entry.hit.hitPosition = i;
        ASSERT_TRUE(admitHit(*lane, nullptr, entry, -1));
    }
    ASSERT_EQ(lane->hits.count, 4);
    const std::int64_t order[] = {1, 3, 0, 2};  // equal offsets keep arrival order
    for (int i = 0; i < 4; ++i) EXPECT_EQ(lane->hits.entries[static_cast<std::size_t>(i)].hit.hitPosition, order[i]);

    lane->hits.count = kLaneHits;
    detect::HitEntry extra{};
    EXPECT_FALSE(admitHit(*lane, nullptr, extra, -1));
    EXPECT_EQ(lane->hits.count, kLaneHits);
}

TEST(AdmitHit, ZoneKeptWhenValidElseFromMeasure) {
    auto lane = makeLane();
    lane->articulation = ArticulationZones{1, 1.0f, 2.0f, 3.0f, 0};
    detect::HitEntry valid{};
    valid.hit.articulationClass = 2;
    // This level alone would give zone 0, so keeping class 2 shows that the measure was not
    // consulted. admitHit writes the final class back into the caller's entry, which is why the
    // entries are inspected afterwards.
    valid.hit.articulationLevel = 0.1f;
    admitHit(*lane, nullptr, valid, -1);
    EXPECT_EQ(valid.hit.articulationClass, 2);

    detect::HitEntry outOfMode{};
    outOfMode.hit.articulationClass = 3;  // valid only in tom mode
    outOfMode.hit.articulationLevel = 1.5f;
    admitHit(*lane, nullptr, outOfMode, -1);
    EXPECT_EQ(outOfMode.hit.articulationClass, 1);
}

TEST(AdmitHit, HoldSpacingRecordsSpacedPositionsOfTheBlock) {
    auto lane = makeLane();
    lane->holdMode = 1;
    lane->holdSpacing = 1;
    lane->holdMinimum = 100;
    lane->held[0] = 10;  // older than the block: dropped
    lane->heldCount = 1;
    lane->blockStart = 1000;
    const std::int32_t offsets[] = {0, 50, 101, 300};
    for (const std::int32_t offset : offsets) {
        detect::HitEntry entry{};
        entry.offset = offset;
        admitHit(*lane, nullptr, entry, -1);
    }
    // Spacing is measured from the last recorded position, not the last admitted hit: 1050 is too
    // near 1000, while 1101 is recorded although it follows 1050 by 51.
    ASSERT_EQ(lane->heldCount, 3);
    EXPECT_EQ(lane->held[0], 1000);
    EXPECT_EQ(lane->held[1], 1101);
    EXPECT_EQ(lane->held[2], 1300);
}

TEST(DropHeldHits, RemovesMatchesClosesUpAndPromotesWaiting) {
    auto queue = std::make_unique<HitQueue>();
    queue->current.hitPosition = 7;
    queue->current.hostPosition = 70;
    queue->currentPending = 1;
    const std::int64_t waiting[] = {5, 7, 9};
    queue->waitingHead = 6;  // wraps around the ring
    for (int i = 0; i < 3; ++i) {
        auto& hit = queue->waiting[static_cast<std::size_t>((6 + i) % kQueueWaiting)];
        hit.hitPosition = waiting[i];
        hit.hostPosition = waiting[i] * 10;
    }
    queue->waitingCount = 3;
    queue->marks[0] = HitMark{0, 0.0f, 5, 50};
    queue->marks[1] = HitMark{0, 0.0f, 7, 70};
    queue->marks[2] = HitMark{0, 0.0f, 9, 90};
    queue->markCount = 3;

    const DroppedHits dropped = dropHeldHits(*queue, 7, -1);
    // The result is the number removed plus one: the hit in hand and one waiting hit give 3, and a
    // call that finds nothing returns 1.
    EXPECT_EQ(dropped.removedPlusOne, 3u);
    EXPECT_EQ(dropped.unmarked, 1) << "both sevens share one mark";
    ASSERT_EQ(queue->currentPending, 1);
    EXPECT_EQ(queue->current.hitPosition, 5) << "the oldest waiting hit is taken in hand";
    ASSERT_EQ(queue->waitingCount, 1);
    EXPECT_EQ(queue->waiting[static_cast<std::size_t>(queue->waitingHead)].hitPosition, 9);
    ASSERT_EQ(queue->markCount, 2);
    EXPECT_EQ(queue->marks[0].hitPosition, 5);
    EXPECT_EQ(queue->marks[1].hitPosition, 9);

    // The second key compares host positions.
    const DroppedHits byHost = dropHeldHits(*queue, 0, 90);
    EXPECT_EQ(byHost.removedPlusOne, 2u);
    EXPECT_EQ(queue->waitingCount, 0);
    EXPECT_EQ(dropHeldHits(*queue, 12345, -1).removedPlusOne, 1u);
}

struct GainCase {
    const char* name;
    std::array<std::uint8_t, 6> mute;
    std::array<std::uint8_t, 6> solo;
    // Lane index, or -1 when no lane has the focus.
    std::int32_t focused;
    std::array<float, 6> targets;
};

TEST(LaneGains, TargetsFromMuteSoloAndFocus) {
    // Mute beats solo on the same lane, but focus beats both: in the last case lane 2 is muted and
    // still gets gain 1, while the soloed lane 0 goes silent.
    const GainCase cases[] = {
        {"nothing set", {}, {}, -1, {1, 1, 1, 1, 1, 1}},
        {"mute", {0, 1, 0, 0, 0, 1}, {}, -1, {1, 0, 1, 1, 1, 0}},
        {"solo", {}, {0, 0, 0, 1, 0, 0}, -1, {0, 0, 0, 1, 0, 0}},
        {"muted solo", {0, 0, 0, 1, 0, 0}, {0, 0, 0, 1, 0, 1}, -1, {0, 0, 0, 0, 0, 1}},
        {"focus wins over solo", {0, 0, 1, 0, 0, 0}, {1, 0, 0, 0, 0, 0}, 2, {0, 0, 1, 0, 0, 0}},
    };
    for (const GainCase& c : cases) {
        SCOPED_TRACE(c.name);
        LaneGainHost host;
        host.mute = c.mute;
        host.solo = c.solo;
        host.focusedLane = c.focused;
        for (auto& r : host.ramps) r.length = 10;
        updateLaneGains(host);
        for (std::size_t k = 0; k < 6; ++k) {
            EXPECT_FLOAT_EQ(host.ramps[k].target, c.targets[k]) << "lane " << k;
            const bool moved = c.targets[k] != 1.0f;
            // Ramps start at gain 1, so a lane whose target stays 1 must not start a ramp. A lane
            // going to 0 takes 10 steps of (0 - 1) / 10 = -0.1.
            EXPECT_EQ(host.ramps[k].remaining, moved ? 10 : 0) << "lane " << k;
            if (moved) {
                EXPECT_FLOAT_EQ(host.ramps[k].step, -0.1f);
            }
        }
    }
}

}  // namespace
}  // namespace kv6::render
