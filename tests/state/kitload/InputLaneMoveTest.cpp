// The input lane's move in the single-lane modes: the map data of the lane and
// its stack entries go to the new input lane.
#include "state/kitload/InputLaneMove.h"

#include "StackRoomRig.h"

#include "analysis/map/session/MapSession.h"

#include <gtest/gtest.h>

#include <memory>

namespace kv6::state {
namespace {

using kit::StackEntry;

map::MapHit hitAt(std::int64_t frame, std::int32_t profileId, int lane)
{
    map::MapHit h;
    h.frame = frame;
    h.profileId = profileId;
    h.lane = static_cast<std::uint8_t>(lane);
    return h;
}

StackEntry entryFor(const std::string& path, std::uint8_t classMode = 0, std::uint8_t classMask = 0)
{
    return test::stackEntry(path, classMode, classMask);
}

// The stack rig with a map session, the input mode and the move's own hooks.
// The move logs through the stack room's log.
struct MoveRig : test::StackRoomRig {
    std::unique_ptr<map::MapSession> session = std::make_unique<map::MapSession>();
    std::atomic<float> inputMode{1.0f};  // Drum
    std::atomic<std::uint32_t> resetMask{0};
    bool deferral = false;
    int rebuilds = 0, deferred = 0;
    std::vector<std::pair<int, int>> araMoves;
    InputMoveRoom move;

    MoveRig()
    {
        move.inputMode = &inputMode;
        move.session = session.get();
        move.resetRequests = &resetMask;
        move.stacks = room.get();
        move.rebuildDeferred = [this] { return deferral; };
        move.deferRebuild = [this] { ++deferred; };
        move.rebuildEngine = [this](std::uint8_t, std::uint8_t, std::uint8_t) { ++rebuilds; };
        move.moveAraLanes = [this](int f, int t) { araMoves.emplace_back(f, t); };
    }
    void putKit(int lane, int e, const StackEntry& entry) { put(lane, e, entry); }
};

TEST(InputLaneMove, MapDataFollowsTheInputLane)
{
    MoveRig r;
    map::MapSession& s = *r.session;
    s.mapStates[0].lanes[0].hits = {hitAt(100, 7, 0), hitAt(200, 0, 0)};
    s.profileStore.entries = {{7, 0, 100, 1}, {9, 0, 300, 2}};  // the second one's hit was edited away
    s.spanSets[0].spans[0] = {map::TaggedSpan{0, 50}};
    s.spanSets[0].pending[0] = {map::FrameSpan{10, 20}};
    s.spanSets[0].laneEnabled[0] = 0;
    s.pendingSpans[0] = {map::FrameSpan{30, 40}};
    s.featureSets[0].levels[0] = {1, 2, 3};
    s.laneProfiles.entries.resize(2);
    s.laneProfiles.entries[0].lane = 0;
    s.laneProfiles.entries[1].lane = 0;
    s.laneProfiles.entries[1].variant = 1;
    s.laneProfiles.current[0][0].key = 100;
    s.laneProfiles.current[0][1].key = 555;
    s.profileSources.resize(2);
    s.profileSources[0].lane = 0;
    s.profileSources[0].start = 5;
    s.profileSources[1].lane = 1;
    s.windowRequest = 1;
    const std::uint64_t changes = s.hitChangeCount;

    moveInputLane(r.move, 0, 2);

    EXPECT_TRUE(s.mapStates[0].lanes[0].hits.empty());
    ASSERT_EQ(s.mapStates[0].lanes[2].hits.size(), 2u);
    EXPECT_EQ(s.mapStates[0].lanes[2].hits[0].frame, 100);
    EXPECT_EQ(s.profileStore.entries[0].lane, 2);
    EXPECT_EQ(s.profileStore.entries[1].lane, 0);
    EXPECT_EQ(s.spanSets[0].spans[2].size(), 1u);
    EXPECT_TRUE(s.spanSets[0].spans[0].empty());
    EXPECT_EQ(s.spanSets[0].pending[2].size(), 1u);
    EXPECT_EQ(s.spanSets[0].laneEnabled[2], 0);
    EXPECT_EQ(s.spanSets[0].laneEnabled[0], 1);
    EXPECT_EQ(s.pendingSpans[2].size(), 1u);
    EXPECT_TRUE(s.pendingSpans[0].empty());
    // Features are copied, not moved.
    EXPECT_EQ(s.featureSets[0].levels[2].size(), 3u);
    EXPECT_EQ(s.featureSets[0].levels[0].size(), 3u);
    EXPECT_EQ(s.laneProfiles.entries[0].lane, 2);
    EXPECT_EQ(s.laneProfiles.entries[1].lane, 0);  // variant 1 stays
    EXPECT_EQ(s.laneProfiles.current[2][0].key, 100);
    EXPECT_EQ(s.laneProfiles.current[0][1].key, 555);
    ASSERT_EQ(s.profileSources.size(), 2u);
    EXPECT_EQ(s.profileSources[0].lane, 1);  // sorted again by lane
    EXPECT_EQ(s.profileSources[1].lane, 2);
    EXPECT_EQ(s.windowRequest, 0);
    EXPECT_EQ(s.hitChangeCount, changes + 1);
    EXPECT_EQ(r.resetMask.load(), 1u);
    EXPECT_EQ(r.rebuilds, 1);
    EXPECT_EQ(r.araMoves, (std::vector<std::pair<int, int>>{{0, 2}}));

    // While preparation defers rebuilds, the rebuild is only requested.
    r.deferral = true;
    moveInputLane(r.move, 2, 3);
    EXPECT_EQ(r.rebuilds, 1);
    EXPECT_EQ(r.deferred, 1);
    EXPECT_EQ(r.resetMask.load(), 1u | 4u);
}

TEST(InputLaneMove, RefusedPairsAndKitModeChangeNothing)
{
    struct Case {
        const char* name;
        int from, to;
        float mode;
        bool modeMissing;
    };
    const Case cases[] = {
        {"kit mode", 0, 2, 2.0f, false}, {"no mode parameter", 0, 2, 1.0f, true}, {"same lane", 1, 1, 1.0f, false},
        {"lane 6", 0, 6, 1.0f, false},   {"negative lane", -1, 2, 0.0f, false},
    };
    for (const Case& c : cases) {
        MoveRig r;
        r.inputMode = c.mode;
        if (c.modeMissing)
            r.move.inputMode = nullptr;
        r.session->mapStates[0].lanes[0].hits = {hitAt(100, 0, 0)};
        r.putKit(0, 0, entryFor("/k/a.zem"));
        moveInputLane(r.move, c.from, c.to);
        EXPECT_EQ(r.session->mapStates[0].lanes[0].hits.size(), 1u) << c.name;
        EXPECT_EQ(r.stack(0)[0].present, 1) << c.name;
        EXPECT_EQ(r.resetMask.load(), 0u) << c.name;
        EXPECT_TRUE(r.events.empty()) << c.name;
        EXPECT_TRUE(r.araMoves.empty()) << c.name;
    }
}

TEST(InputLaneMove, StackEntriesFindTheirPlaceOrAreDropped)
{
    struct Case {
        const char* name;
        StackEntry entry;
        std::vector<std::pair<int, StackEntry>> targetHas;
        int expectedIndex;  // -1: dropped
    };
    const Case cases[] = {
        {"ordinary to the lowest free index", entryFor("/k/a.zem"), {{0, entryFor("/k/t.zem")}}, 1},
        {"class mode 1 bit 2", entryFor("/k/c.zem", 1, 0b0100), {}, 61},
        {"class mode 2 bit 2", entryFor("/k/c.zem", 2, 0b0100), {}, 57},
        {"class mode 2 bit 3 always dropped", entryFor("/k/c.zem", 2, 0b1000), {}, -1},
        {"class without a class bit", entryFor("/k/c.zem", 1, 0b10000), {}, -1},
        {"class already served in the target", entryFor("/k/c.zem", 1, 0b0110), {{40, entryFor("/k/o.zem", 1, 0b0010)}}, -1},
        {"preferred index taken", entryFor("/k/c.zem", 1, 0b0001), {{63, entryFor("/k/o.zem")}}, 62},
    };
    for (const Case& c : cases) {
        MoveRig r;
        r.putKit(0, 3, c.entry);
        const Instrument* moving = r.cell(0, 3);
        for (const auto& [i, e] : c.targetHas)
            r.stack(2)[static_cast<std::size_t>(i)] = e;
        moveInputLane(r.move, 0, 2);
        EXPECT_EQ(r.stack(0)[3].present, 0) << c.name;
        EXPECT_EQ(r.cell(0, 3), nullptr) << c.name;
        if (c.expectedIndex >= 0) {
            const auto t = static_cast<std::size_t>(c.expectedIndex);
            EXPECT_EQ(r.stack(2)[t].path, c.entry.path) << c.name;
            EXPECT_EQ(r.cell(2, c.expectedIndex), moving) << c.name;
            EXPECT_EQ(r.count(0x0121), 1u) << c.name;
            EXPECT_EQ(r.count(0x0120), 0u) << c.name;
        } else {
            ASSERT_EQ(r.count(0x0120), 1u) << c.name;
            EXPECT_EQ(r.events[0].values, (std::vector<std::int64_t>{0, 2, 3})) << c.name;
            EXPECT_EQ(r.events[0].text, "c.zem") << c.name;
            EXPECT_EQ(r.count(0x0121), 0u) << c.name;
            EXPECT_EQ(r.cells->stacks[0][3].retired.entries.size(), 1u) << c.name;
        }
    }
}

TEST(InputLaneMove, FullTargetDropsEveryEntryAndPublishesNothing)
{
    MoveRig r;
    for (int e = 0; e < voices::kStackEntries; ++e) {
        r.stack(0)[static_cast<std::size_t>(e)] = entryFor("/k/from.zem");
        r.stack(2)[static_cast<std::size_t>(e)] = entryFor("/k/to.zem");
    }
    for (int lane : {0, 2})
        r.cells->stackViews[static_cast<std::size_t>(lane)].gates[0].store(0xDEADu);
    moveInputLane(r.move, 0, 2);
    EXPECT_EQ(r.count(0x0120), 64u);
    EXPECT_EQ(r.count(0x0121), 0u);
    for (int lane : {0, 2})
        EXPECT_EQ(r.cells->stackViews[static_cast<std::size_t>(lane)].gates[0].load(), 0xDEADu) << lane;
    for (int e = 0; e < voices::kStackEntries; ++e) {
        EXPECT_EQ(r.stack(0)[static_cast<std::size_t>(e)].present, 0);
        EXPECT_EQ(r.stack(2)[static_cast<std::size_t>(e)].path, "/k/to.zem");
    }
}

}  // namespace
}  // namespace kv6::state
