// Parking, restoring and syncing a lane's stack, and the family swap between
// Kit and the single-lane modes. Kits "load" through a table of good paths; the
// pool and the way back to the message thread are queues the test runs, so a
// test sees the lane both before and after its kits arrive.
#include "state/kitload/LaneStackPark.h"

#include <gtest/gtest.h>

#include "KitApplySupport.h"
#include "StackRoomRig.h"

#include <deque>
#include <memory>
#include <set>

namespace kv6::state::kit {
namespace {

using Event = test::RecordedEvent;

std::unique_ptr<Instrument> kitAt(const std::string& path) { return test::kitNamed(path); }

StackEntry entryFor(const std::string& path, std::uint8_t classMode = 0, std::uint8_t classMask = 0)
{
    return test::stackEntry(path, classMode, classMask);
}

// The stack rig with kits that "load" from a table of good paths, and a pool
// and a way back to the message thread that are queues the test runs.
struct StackRig : test::StackRoomRig {
    std::set<std::string> good;
    int loads = 0;
    std::deque<std::function<void()>> pool, arrivals;
    std::vector<int> landed;

    StackRig()
    {
        room->loadKit = [this](const std::string& path) {
            ++loads;
            return good.count(path) != 0 ? StackKitLoad{kitAt(path), {}} : StackKitLoad{nullptr, "missing: " + path};
        };
        room->post = [this](std::function<void()> job) { pool.push_back(std::move(job)); };
        room->deliver = [this](std::function<void()> job) { arrivals.push_back(std::move(job)); };
        room->stackLoaded = [this](int lane) { landed.push_back(lane); };
    }

    // Runs the pool's jobs and the arrivals until both are empty.
    void settle()
    {
        while (!pool.empty() || !arrivals.empty()) {
            while (!pool.empty()) {
                auto job = std::move(pool.front());
                pool.pop_front();
                job();
            }
            while (!arrivals.empty()) {
                auto job = std::move(arrivals.front());
                arrivals.pop_front();
                job();
            }
        }
    }
};

TEST(LaneStackPark, ParkMovesInstrumentsIntoWarmSlotsAndClearsTheLane)
{
    StackRig r;
    r.put(2, 0, "/k/a.zem");
    r.put(2, 5, "/k/b.zem");
    const Instrument* a = r.cell(2, 0);
    const Instrument* b = r.cell(2, 5);
    r.warm->stacks[2][5] = kitAt("/k/old.zem");  // retired before entry 5's instrument takes its place
    r.room->toggleBits = {{1, 0, 11, 1}, {2, 5, 22, 0}, {3, 1, 33, 1}, {2, 0, 44, 1}};

    LaneStackState out;
    StackParkCounts counts;
    parkLaneStack(out, *r.room, 2, true, counts);

    EXPECT_EQ(counts.parked, 2);
    EXPECT_EQ(out.present, 1);
    EXPECT_EQ(out.entries[0].path, "/k/a.zem");
    EXPECT_EQ(out.entries[5].path, "/k/b.zem");
    ASSERT_EQ(out.toggleBits.size(), 2u);
    EXPECT_EQ(out.toggleBits[0].identity, 22u);
    EXPECT_EQ(out.toggleBits[1].identity, 44u);
    ASSERT_EQ(r.room->toggleBits.size(), 2u);  // the other lanes' items keep their order
    EXPECT_EQ(r.room->toggleBits[0].identity, 11u);
    EXPECT_EQ(r.room->toggleBits[1].identity, 33u);
    for (int e = 0; e < voices::kStackEntries; ++e) {
        EXPECT_EQ(r.stack(2)[static_cast<std::size_t>(e)].present, 0) << e;
        EXPECT_EQ(r.cell(2, e), nullptr) << e;
    }
    EXPECT_EQ(r.warm->stacks[2][0].get(), a);
    EXPECT_EQ(r.warm->stacks[2][5].get(), b);
    EXPECT_EQ(r.retiredOn(2), 1u);

    // The single slot's warm slots when kitStore is false; lane 6 is refused.
    r.put(4, 1, "/k/c.zem");
    parkLaneStack(out, *r.room, 4, false, counts);
    EXPECT_NE(r.warm->singleKitStack[1], nullptr);
    EXPECT_EQ(counts.parked, 3);
    parkLaneStack(out, *r.room, 6, true, counts);
    EXPECT_EQ(counts.parked, 3);
}

TEST(LaneStackPark, RestoreReusesWarmKitsByPathAndLoadsTheRestOffTheMessageThread)
{
    StackRig r;
    r.good = {"/k/a.zem", "/k/b.zem"};
    LaneStackState state;
    state.present = 1;
    state.entries[2] = entryFor("/k/a.zem");
    state.entries[3] = entryFor("/k/b.zem");
    state.toggleBits = {{2, 7, 1}};
    r.warm->stacks[1][2] = kitAt("/k/a.zem");
    const Instrument* warmA = r.warm->stacks[1][2].get();
    r.warm->stacks[1][3] = kitAt("/k/stale.zem");  // no longer what entry 3 names

    StackParkCounts counts;
    restoreLaneStack(*r.room, 1, state, true, counts);

    EXPECT_EQ(counts.restored, 1);
    EXPECT_EQ(r.cell(1, 2), warmA);
    EXPECT_EQ(r.warm->stacks[1][2], nullptr);
    EXPECT_EQ(r.warm->stacks[1][3], nullptr);
    EXPECT_EQ(r.retiredOn(1), 1u);
    ASSERT_EQ(r.room->toggleBits.size(), 1u);
    EXPECT_EQ(r.room->toggleBits[0].lane, 1);
    EXPECT_EQ(r.room->toggleBitsChanged, 1);
    // Entry 3 is decoded on the pool, not during the restore.
    EXPECT_EQ(r.loads, 0);
    EXPECT_EQ(r.cell(1, 3), nullptr);
    EXPECT_EQ(r.room->loadsInFlight(1), 1);
    r.settle();
    EXPECT_EQ(r.loads, 1);
    ASSERT_NE(r.cell(1, 3), nullptr);
    EXPECT_EQ(instrumentSourcePath(*r.cell(1, 3)), "/k/b.zem");
    EXPECT_EQ(r.room->loadsInFlight(1), 0);
    EXPECT_EQ(r.landed, std::vector<int>{1});

    // A state that holds nothing clears the lane.
    restoreLaneStack(*r.room, 1, LaneStackState{}, true, counts);
    r.settle();
    for (int e = 0; e < voices::kStackEntries; ++e) {
        EXPECT_EQ(r.stack(1)[static_cast<std::size_t>(e)].present, 0) << e;
        EXPECT_EQ(r.cell(1, e), nullptr) << e;
    }
    EXPECT_TRUE(r.room->toggleBits.empty());
}

TEST(LaneStackPark, SyncClosesUpAfterMissingKitsAndResetsClassEntriesInPlace)
{
    StackRig r;
    r.good = {"/k/good.zem"};
    r.stack(3)[1] = entryFor("/k/m1.zem");
    r.stack(3)[2] = entryFor("/k/m2.zem");
    r.stack(3)[3] = entryFor("C:\\kits\\m3.zem");
    r.stack(3)[4] = entryFor("/k/good.zem");
    r.stack(3)[60] = entryFor("/k/gone.zem", 1, 0x04);
    r.stack(3)[61] = entryFor("/k/good.zem", 1, 0x02);

    syncLaneStack(*r.room, 3);
    EXPECT_EQ(r.stack(3)[1].path, "/k/m1.zem");  // nothing changes before the kits arrive
    r.settle();

    EXPECT_EQ(r.stack(3)[1].path, "/k/good.zem");
    ASSERT_NE(r.cell(3, 1), nullptr);
    EXPECT_EQ(instrumentSourcePath(*r.cell(3, 1)), "/k/good.zem");
    for (int e : {0, 2, 3, 4}) {
        EXPECT_EQ(r.stack(3)[static_cast<std::size_t>(e)].present, 0) << e;
        EXPECT_EQ(r.cell(3, e), nullptr) << e;
    }
    EXPECT_EQ(r.stack(3)[60].present, 0);  // reset, kept its place
    EXPECT_NE(r.cell(3, 61), nullptr);
    EXPECT_EQ(r.stack(3)[61].present, 1);

    const std::vector<Event> failed = r.eventsOf(0x0146);
    ASSERT_EQ(failed.size(), 4u);
    EXPECT_EQ(failed[2].text, "m3.zem");
    EXPECT_EQ(failed[3].values, (std::vector<std::int64_t>{3, 60, 2}));
    EXPECT_EQ(failed[3].text, "gone.zem");

    // Synced again: everything matches, nothing loads.
    const int before = r.loads;
    syncLaneStack(*r.room, 3);
    r.settle();
    EXPECT_EQ(r.loads, before);
}

TEST(LaneStackPark, AllMissingStackEndsEmptyWithOneEventPerEntry)
{
    StackRig r;
    for (int e = 0; e < voices::kStackEntries; ++e)
        r.stack(0)[static_cast<std::size_t>(e)] = entryFor("/k/missing" + std::to_string(e) + ".zem");
    syncLaneStack(*r.room, 0);
    r.settle();
    EXPECT_EQ(r.loads, 64);
    EXPECT_EQ(r.eventsOf(0x0146).size(), 64u);
    for (const StackEntry& e : r.stack(0))
        EXPECT_EQ(e.present, 0);
}

TEST(LaneStackPark, StaleOrOrphanedLoadsNeverLand)
{
    StackRig r;
    r.good = {"/k/a.zem", "/k/b.zem"};
    r.stack(2)[0] = entryFor("/k/a.zem");
    syncLaneStack(*r.room, 2);
    r.stack(2)[0] = entryFor("/k/b.zem");
    syncLaneStack(*r.room, 2);  // the first sync's result is stale now
    r.settle();
    ASSERT_NE(r.cell(2, 0), nullptr);
    EXPECT_EQ(instrumentSourcePath(*r.cell(2, 0)), "/k/b.zem");
    EXPECT_EQ(r.landed, std::vector<int>{2});

    r.stack(2)[1] = entryFor("/k/a.zem");
    syncLaneStack(*r.room, 2);
    r.room.reset();  // the processor went away with the kit on its way
    r.settle();
    EXPECT_EQ(r.cell(2, 1), nullptr);
}

TEST(LaneStackSwap, EnteringAndLeavingKitKeepsOneFamilyLive)
{
    StackRig r;
    r.good = {"/k/kit3.zem"};
    r.put(1, 0, "/k/single.zem");
    r.put(4, 0, "/k/x.zem");
    r.stack(4)[1] = entryFor("/k/y.zem");
    r.room->kitParked[3].present = 1;
    r.room->kitParked[3].entries[0] = entryFor("/k/kit3.zem");
    r.room->warmMarks.queued[2][9] = 1;
    const Instrument* single = r.cell(1, 0);

    swapLaneStacks(*r.room, false, true, 1);
    r.settle();
    EXPECT_EQ(r.room->warmMarks.generation, 1u);
    EXPECT_EQ(r.room->warmMarks.queued[2][9], 0);
    EXPECT_EQ(r.room->warmMarks.armed, 1);
    EXPECT_EQ(r.room->singleParked.present, 1);
    EXPECT_EQ(r.room->singleParked.entries[0].path, "/k/single.zem");
    EXPECT_EQ(r.warm->singleKitStack[0].get(), single);
    EXPECT_EQ(r.stack(4)[0].present, 0);
    EXPECT_EQ(r.cell(4, 0), nullptr);
    EXPECT_EQ(r.stack(3)[0].path, "/k/kit3.zem");
    EXPECT_NE(r.cell(3, 0), nullptr);
    EXPECT_EQ(r.room->kitParked[3].present, 0);
    ASSERT_EQ(r.eventsOf(0x0135).size(), 1u);
    EXPECT_EQ(r.eventsOf(0x0135)[0].values, (std::vector<std::int64_t>{1, 1, 0, 2, 1}));

    // Back to the single lane: the Kit strip parks, lane 1 takes its kit warm.
    const int loadsBefore = r.loads;
    swapLaneStacks(*r.room, true, false, 1);
    r.settle();
    EXPECT_EQ(r.loads, loadsBefore);
    EXPECT_EQ(r.cell(1, 0), single);
    EXPECT_EQ(r.room->kitParked[3].entries[0].path, "/k/kit3.zem");
    EXPECT_NE(r.warm->stacks[3][0], nullptr);
    EXPECT_EQ(r.cell(3, 0), nullptr);
    EXPECT_EQ(r.room->singleParked.present, 0);
    EXPECT_EQ(r.eventsOf(0x0135)[1].values, (std::vector<std::int64_t>{2, 1, 1, 0, 1}));
}

TEST(LaneStackSwap, SameFamilyDoesNothingAndLaneSixOnlyRepublishes)
{
    StackRig r;
    r.put(2, 0, "/k/a.zem");
    swapLaneStacks(*r.room, true, true, 2);
    swapLaneStacks(*r.room, false, false, 2);
    EXPECT_EQ(r.room->warmMarks.generation, 0u);
    EXPECT_TRUE(r.events.empty());

    swapLaneStacks(*r.room, true, false, 6);
    EXPECT_EQ(r.room->warmMarks.generation, 1u);
    EXPECT_EQ(r.room->warmMarks.armed, 0);
    EXPECT_NE(r.cell(2, 0), nullptr);
    ASSERT_EQ(r.eventsOf(0x0135).size(), 1u);
    EXPECT_EQ(r.eventsOf(0x0135)[0].values, (std::vector<std::int64_t>{2, 0, 0, 0, 6}));
}

// The default road: the audio file cache decodes on a pool thread and the kit
// comes back through the message queue.
TEST(LaneStackPark, KitOnDiskArrivesThroughThePoolAndTheMessageQueue)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    const std::string dir = kv6::test::makeTempDir("stackpark");
    const std::string good = test::writeFixtureKit(dir, "layer.zem", 2);
    StackRig r;
    juce::ThreadPool pool{1};
    r.room->loadKit = nullptr;
    r.room->deliver = nullptr;
    r.room->post = [&pool](std::function<void()> job) { pool.addJob(std::move(job)); };
    r.stack(5)[0] = entryFor(dir + "/missing.zem");
    r.stack(5)[1] = entryFor(good);
    syncLaneStack(*r.room, 5);
    ASSERT_TRUE(test::pumpUntil([&r] { return r.room->loadsInFlight(5) == 0; }));
    ASSERT_NE(r.cell(5, 0), nullptr);
    EXPECT_EQ(instrumentSourcePath(*r.cell(5, 0)), good);
    EXPECT_EQ(r.stack(5)[0].path, good);
    EXPECT_EQ(r.stack(5)[1].present, 0);
    EXPECT_EQ(r.eventsOf(0x0146).size(), 1u);
    pool.removeAllJobs(false, 20000);
    test::pumpFor(20);
}

}  // namespace
}  // namespace kv6::state::kit
