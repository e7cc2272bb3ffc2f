// The warm store: the parked stacks' kits decoded ahead on the kit-load pool so
// a family switch installs them without decoding. The pool and the way back to
// the message thread are queues the test runs by hand.
#include "state/kitload/WarmStackStore.h"

#include <gtest/gtest.h>

#include "StackRoomRig.h"

#include <deque>
#include <map>
#include <set>

namespace kv6::state::kit {
namespace {

using test::kitNamed;
using test::stackEntry;

// The shared stack room with a table of good kits and the pool and the way
// back as queues the test runs.
struct WarmRig : test::StackRoomRig {
    std::set<std::string> good;
    std::map<std::string, int> decodes;
    std::deque<std::function<void()>> pool, arrivals;
    bool kitMode = false;
    int singleLane = 3;
    int locks = 0, unlocks = 0;
    WarmStoreHooks hooks;

    WarmRig()
    {
        room->loadKit = [this](const std::string& path) {
            ++decodes[path];
            return good.count(path) != 0 ? StackKitLoad{kitNamed(path), {}, 0, 0} : StackKitLoad{nullptr, "missing", 2, -7};
        };
        room->post = [this](std::function<void()> job) { pool.push_back(std::move(job)); };
        room->deliver = [this](std::function<void()> job) { arrivals.push_back(std::move(job)); };
        hooks.kitMode = [this] { return kitMode; };
        hooks.singleLane = [this] { return singleLane; };
        hooks.lockCallback = [this] { ++locks; };
        hooks.unlockCallback = [this] { ++unlocks; };
        room->warmMarks.armed = 1;
    }

    void runPool()
    {
        while (!pool.empty()) {
            auto job = std::move(pool.front());
            pool.pop_front();
            job();
        }
    }
    void runArrivals()
    {
        while (!arrivals.empty()) {
            auto job = std::move(arrivals.front());
            arrivals.pop_front();
            job();
        }
    }
    void settle()
    {
        while (!pool.empty() || !arrivals.empty()) {
            runPool();
            runArrivals();
        }
    }
    void parkKit(int lane, int entry, const std::string& path)
    {
        LaneStackState& s = room->kitParked[static_cast<std::size_t>(lane)];
        s.present = 1;
        s.entries[static_cast<std::size_t>(entry)] = stackEntry(path);
    }
    void parkSingle(int entry, const std::string& path)
    {
        room->singleParked.present = 1;
        room->singleParked.entries[static_cast<std::size_t>(entry)] = stackEntry(path);
    }
    const Instrument* warmKit(int lane, int entry) const
    {
        return warm->stacks[static_cast<std::size_t>(lane)][static_cast<std::size_t>(entry)].get();
    }
    std::size_t retired() const
    {
        std::size_t n = 0;
        for (int lane = 0; lane < 6; ++lane)
            n += retiredOn(lane);
        return n;
    }
};

TEST(WarmStackStore, QueuesEachParkedEntryOnceAndFillsTheWarmSlots)
{
    WarmRig r;
    r.good = {"/k/a.zem", "/k/b.zem", "/k/c.zem"};
    r.parkKit(0, 0, "/k/a.zem");
    r.parkKit(0, 9, "/k/b.zem");
    r.parkKit(4, 63, "/k/c.zem");
    r.parkKit(5, 2, "");  // present but names no kit
    r.parkSingle(1, "/k/single.zem");  // Kit mode's parked stack: not warmed in Drum mode

    warmStackStore(*r.room, r.hooks);
    warmStackStore(*r.room, r.hooks);  // before any result: nothing new
    EXPECT_EQ(r.pool.size(), 3u);
    EXPECT_EQ(r.room->warmMarks.queued[0][0], 1);
    EXPECT_EQ(r.room->warmMarks.queued[0][9], 1);
    EXPECT_EQ(r.room->warmMarks.queued[4][63], 1);
    EXPECT_EQ(r.room->warmMarks.queued[6][1], 0);

    r.settle();
    EXPECT_EQ(r.decodes, (std::map<std::string, int>{{"/k/a.zem", 1}, {"/k/b.zem", 1}, {"/k/c.zem", 1}}));
    ASSERT_NE(r.warmKit(0, 0), nullptr);
    EXPECT_EQ(instrumentSourcePath(*r.warmKit(0, 0)), "/k/a.zem");
    EXPECT_EQ(instrumentSourcePath(*r.warmKit(0, 9)), "/k/b.zem");
    EXPECT_EQ(instrumentSourcePath(*r.warmKit(4, 63)), "/k/c.zem");
    for (const auto& row : r.room->warmMarks.queued)
        for (std::uint8_t q : row)
            EXPECT_EQ(q, 0);
    const auto installed = r.eventsOf(0x0144);
    ASSERT_EQ(installed.size(), 3u);
    EXPECT_EQ(installed[2].values, (std::vector<std::int64_t>{1, 4, 63}));
    EXPECT_EQ(installed[2].text, "/k/c.zem");
    EXPECT_EQ(r.locks, 3);  // each completion under the callback lock
    EXPECT_EQ(r.unlocks, 3);

    // Warm already: a later call queues nothing.
    warmStackStore(*r.room, r.hooks);
    EXPECT_TRUE(r.pool.empty());
}

TEST(WarmStackStore, KitModeWarmsOnlyTheSingleSlotsStack)
{
    WarmRig r;
    r.kitMode = true;
    r.good = {"/k/s.zem"};
    r.parkKit(2, 0, "/k/kit.zem");
    r.parkSingle(7, "/k/s.zem");
    warmStackStore(*r.room, r.hooks);
    r.settle();
    EXPECT_EQ(r.decodes, (std::map<std::string, int>{{"/k/s.zem", 1}}));
    ASSERT_NE(r.warm->singleKitStack[7], nullptr);
    const auto installed = r.eventsOf(0x0144);
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_EQ(installed[0].values, (std::vector<std::int64_t>{0, 3, 7}));  // not Kit, the single lane, the entry
}

TEST(WarmStackStore, DisarmedOrEmptyStoresQueueNothing)
{
    WarmRig r;
    r.parkKit(1, 0, "/k/a.zem");
    r.room->warmMarks.armed = 0;
    warmStackStore(*r.room, r.hooks);
    EXPECT_TRUE(r.pool.empty());

    r.room->warmMarks.armed = 1;
    r.room->kitParked[1].present = 0;  // a state that holds no captured stack
    warmStackStore(*r.room, r.hooks);
    EXPECT_TRUE(r.pool.empty());
}

TEST(WarmStackStore, StaleAndChangedResultsAreReleasedNotInstalled)
{
    WarmRig r;
    r.good = {"/k/a.zem", "/k/b.zem", "/k/new.zem"};
    r.parkKit(0, 0, "/k/a.zem");
    r.parkKit(1, 0, "/k/b.zem");
    warmStackStore(*r.room, r.hooks);
    r.runPool();

    // Entry 0 of lane 1 names another kit while its load is in flight.
    r.room->kitParked[1].entries[0] = stackEntry("/k/new.zem");
    r.runArrivals();
    EXPECT_NE(r.warmKit(0, 0), nullptr);
    EXPECT_EQ(r.warmKit(1, 0), nullptr);  // the stale kit was released
    EXPECT_EQ(r.retired(), 1u);
    EXPECT_EQ(r.room->warmMarks.queued[1][0], 0);
    // The next call brings the new kit.
    warmStackStore(*r.room, r.hooks);
    r.settle();
    ASSERT_NE(r.warmKit(1, 0), nullptr);
    EXPECT_EQ(instrumentSourcePath(*r.warmKit(1, 0)), "/k/new.zem");

    // A second result for a slot that is warm with that path already is released.
    const Instrument* held = r.warmKit(1, 0);
    const std::size_t retiredBefore = r.retired();
    completeWarmSlot(*r.room, r.hooks, WarmSlotLoad{true, 1, 0, "/k/new.zem", r.room->warmMarks.generation,
                                                    StackKitLoad{kitNamed("/k/new.zem"), {}, 0, 0}});
    EXPECT_EQ(r.warmKit(1, 0), held);
    EXPECT_EQ(r.retired(), retiredBefore + 1);

    // A kit of another path in the slot is retired when the wanted one lands.
    r.room->kitParked[1].entries[0] = stackEntry("/k/a.zem");
    warmStackStore(*r.room, r.hooks);
    r.settle();
    EXPECT_EQ(instrumentSourcePath(*r.warmKit(1, 0)), "/k/a.zem");
    EXPECT_EQ(r.retired(), retiredBefore + 2);
}

TEST(WarmStackStore, FamilySwitchInFlightReleasesEveryResult)
{
    WarmRig r;
    r.good = {"/k/a.zem", "/k/b.zem", "/k/c.zem"};
    r.parkKit(0, 0, "/k/a.zem");
    r.parkKit(0, 1, "/k/b.zem");
    r.parkKit(3, 5, "/k/c.zem");
    warmStackStore(*r.room, r.hooks);
    r.runPool();
    ASSERT_EQ(r.arrivals.size(), 3u);

    // Entering Kit: the parked Kit stacks go live and lane 3's (empty) stack is parked.
    swapLaneStacks(*r.room, false, true, 3);
    r.runArrivals();
    EXPECT_TRUE(r.eventsOf(0x0144).empty());
    for (const auto& lane : r.warm->stacks)
        for (const auto& slot : lane)
            EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(r.retired(), 3u);
    for (const auto& row : r.room->warmMarks.queued)
        for (std::uint8_t q : row)
            EXPECT_EQ(q, 0);
}

TEST(WarmStackStore, FailedLoadLogsAndIsTriedAgainOnTheNextCall)
{
    WarmRig r;
    r.parkKit(2, 4, "/kits/sub/missing.zem");
    warmStackStore(*r.room, r.hooks);
    r.settle();
    const auto failed = r.eventsOf(0x0145);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].values, (std::vector<std::int64_t>{1, 2, 4, 2, -7}));
    EXPECT_EQ(failed[0].text, "missing.zem");
    EXPECT_EQ(r.warmKit(2, 4), nullptr);
    EXPECT_EQ(r.room->warmMarks.queued[2][4], 0);

    warmStackStore(*r.room, r.hooks);
    EXPECT_EQ(r.pool.size(), 1u);
}

TEST(WarmStackStore, SwitchBackFindsTheWarmedKitsWithoutDecoding)
{
    WarmRig r;
    r.good = {"/k/a.zem", "/k/b.zem"};
    // Drum mode, lane 1 plays; Kit lane 4's stack is parked.
    r.parkKit(4, 0, "/k/a.zem");
    r.parkKit(4, 1, "/k/b.zem");
    warmStackStore(*r.room, r.hooks);
    r.settle();
    ASSERT_EQ(r.decodes.size(), 2u);

    swapLaneStacks(*r.room, false, true, 1);
    r.settle();
    EXPECT_EQ(r.decodes, (std::map<std::string, int>{{"/k/a.zem", 1}, {"/k/b.zem", 1}}));
    ASSERT_NE(r.cells->stacks[4][0].load(), nullptr);
    EXPECT_EQ(instrumentSourcePath(*r.cells->stacks[4][0].load()), "/k/a.zem");
    EXPECT_EQ(instrumentSourcePath(*r.cells->stacks[4][1].load()), "/k/b.zem");
}

}  // namespace
}  // namespace kv6::state::kit
