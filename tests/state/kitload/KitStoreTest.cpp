// Kits loaded into the kit store's slots in the background, and the deferred
// install of such a load into its lane after an input-mode switch.
#include <gtest/gtest.h>

#include "KitApplySupport.h"

#include <fstream>

namespace kv6::state {
namespace {

using test::ApplyRig;
using test::fakeInstrument;
using test::pumpFor;
using test::pumpUntil;
using test::writeFixtureKit;

// A rig whose kit-load pool counts the jobs it is given.
struct StoreRig {
    // finished goes up on whichever thread runs the job, so the counters are atomic. They stand
    // before rig because the hook reaches them through this: members are destroyed in reverse
    // order, so the counters outlive the rig and jobs it may still be running.
    std::atomic<int> jobs{0};
    std::atomic<int> finished{0};
    ApplyRig rig{[this](KitLoadHooks& h) {
        // The pool's own post is copied out before the hook is replaced, and the wrapper keeps
        // that copy by value, since inner is gone once this lambda returns.
        auto inner = h.post;
        h.post = [this, inner](std::function<void()> job) {
            // Counted before the job is handed over. The other way round, a quick job could finish
            // before it was counted, and settle would compare numbers that leave it out.
            ++jobs;
            inner([this, job = std::move(job)] {
                job();
                ++finished;
            });
        };
    }};
    KitLoadRoad& road() { return *rig.road; }
    KitStoreSlots& store() { return rig.road->kitStore(); }
    // Waits until every posted job ran and its answer was handled.
    bool settle()
    {
        // With nothing posted this is 0 == 0 and holds at once. finished rises as a job returns,
        // which can be before its answer is handled, so the pumping goes on for a while after the
        // counts agree.
        const bool done = pumpUntil([this] { return finished.load() == jobs.load(); });
        pumpFor(30);
        return done;
    }
};

std::string writeBrokenKit(const std::string& path)
{
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a load can open it.
    std::ofstream(path, std::ios::binary) << "not a kit at all";
    return path;
}

TEST(KitStore, SlotsFollowTheModeAndOnlyTheLatestRequestLands)
{
    const std::string dir = kv6::test::makeTempDir("store");
    const std::string a = writeFixtureKit(dir, "a.zem", 2);
    const std::string b = writeFixtureKit(dir, "b.zem", 3);
    struct Case {
        int mode;
        int lane;
        bool single;
    };
    // Mode 2 stores into the lane's own slot; modes 1 and 0 share the single slot, which keeps the
    // lane number beside the kit.
    for (const Case c : {Case{2, 1, false}, Case{1, 3, true}, Case{0, 4, true}}) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " lane " << c.lane);
        StoreRig r;
        r.road().loadZemIntoStore(c.mode, c.lane, a);
        // The first load is still pending, so this request joins it: no second job and no new
        // generation. The request for b then takes generation 2, which becomes the slot's token,
        // and a's answer from generation 1 no longer matches.
        r.road().loadZemIntoStore(c.mode, c.lane, a);
        EXPECT_EQ(r.jobs.load(), 1);  // one path, one job
        r.road().loadZemIntoStore(c.mode, c.lane, b);
        EXPECT_EQ(r.jobs.load(), 2);
        EXPECT_EQ(r.road().storeLoadGeneration, 2u);
        ZemStoreSlot& slot = c.single ? r.store().singleStoreSlot : r.store().storeSlots[static_cast<std::size_t>(c.lane)];
        EXPECT_EQ(slot.loadPending, 1);
        EXPECT_EQ(slot.loadToken, 2u);
        ASSERT_TRUE(r.settle());

        // A's answer came first and was stale; B is stored and the slot is idle.
        ASSERT_NE(slot.instrument, nullptr);
        EXPECT_EQ(slot.instrument->sampleCount, 3);
        EXPECT_EQ(slot.path, b);
        EXPECT_EQ(slot.loadPending, 0);
        EXPECT_EQ(slot.loadToken, 0u);
        EXPECT_EQ(slot.retireLane, c.lane);
        const auto stored = r.rig.eventsOf(0x0142);
        // One event for two jobs: the overtaken load reports nothing. The values are the kind of
        // slot (1 for a lane's own, 0 for the single one) and the lane, so mode 2 with lane 1
        // gives {1, 1} and mode 1 with lane 3 gives {0, 3}.
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].text, "b.zem");
        EXPECT_EQ(stored[0].values, (std::vector<double>{c.single ? 0.0 : 1.0, static_cast<double>(c.lane)}));
        EXPECT_TRUE(r.road().reloadArmed);
        if (c.single) {
            EXPECT_EQ(r.road().singlePendingPath, b);
            EXPECT_EQ(r.road().singlePendingLane, c.lane);
            for (const ZemStoreSlot& other : r.store().storeSlots)
                EXPECT_EQ(other.instrument, nullptr);
        } else {
            EXPECT_EQ(r.road().kitStripPaths[static_cast<std::size_t>(c.lane)], b);
            EXPECT_TRUE(r.road().singlePendingPath.empty());
            EXPECT_EQ(r.store().singleStoreSlot.instrument, nullptr);
        }
        // Loading the held path again starts a new load (the slot is idle).
        r.road().loadZemIntoStore(c.mode, c.lane, b);
        EXPECT_EQ(r.jobs.load(), 3);
        ASSERT_TRUE(r.settle());
        EXPECT_EQ(slot.path, b);
    }
}

TEST(KitStore, OutOfRangeLanesAndEmptyPathsChangeNothing)
{
    struct Case {
        int mode;
        int lane;
        std::string path;
    };
    // Lane 6 is refused in mode 1 too, although the single slot is not indexed by lane. The empty
    // paths come with lanes in range, so there the path alone stops the request.
    for (const Case& c : {Case{2, 6, "/kits/a.zem"}, Case{1, 6, "/kits/a.zem"}, Case{2, -1, "/kits/a.zem"},
                          Case{2, 2, ""}, Case{1, 0, ""}}) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " lane " << c.lane << " path '" << c.path << "'");
        StoreRig r;
        r.road().loadZemIntoStore(c.mode, c.lane, c.path);
        EXPECT_EQ(r.jobs.load(), 0);
        // A refused request uses up no generation.
        EXPECT_EQ(r.road().storeLoadGeneration, 0u);
        EXPECT_FALSE(r.road().reloadArmed);
        EXPECT_TRUE(r.road().singlePendingPath.empty());
        EXPECT_EQ(r.road().singlePendingLane, -1);
        for (const std::string& p : r.road().kitStripPaths)
            EXPECT_TRUE(p.empty());
        for (const ZemStoreSlot& s : r.store().storeSlots)
            EXPECT_TRUE(s.loadPending == 0 && s.path.empty());
        EXPECT_TRUE(r.store().singleStoreSlot.loadPending == 0 && r.store().singleStoreSlot.path.empty());
    }
}

TEST(KitStore, AFailedLoadLeavesTheSlotIdleWithWhatItHeldAndLogsTheFileName)
{
    const std::string dir = kv6::test::makeTempDir("store");
    const std::string good = writeFixtureKit(dir, "good.zem", 2);
    struct Case {
        std::string path;
        std::string fileName;
        bool holdsKitFirst;
    };
    const std::vector<Case> cases{
        {dir + "/missing kit.zem", "missing kit.zem", false},
        {"C:\\kits\\windows kit.zem", "windows kit.zem", false},
        {writeBrokenKit(dir + "/broken.zem"), "broken.zem", false},
        {writeBrokenKit(dir + "/broken again.zem"), "broken again.zem", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        StoreRig r;
        ZemStoreSlot& slot = r.store().storeSlots[4];
        const Instrument* held = nullptr;
        if (c.holdsKitFirst) {
            r.road().loadZemIntoStore(2, 4, good);
            ASSERT_TRUE(r.settle());
            // Kept to compare addresses: after the failure the slot must hold this very object,
            // not an equal kit loaded again.
            held = slot.instrument.get();
            ASSERT_NE(held, nullptr);
        }
        r.road().loadZemIntoStore(2, 4, c.path);
        // The path changes with the request, not with the answer, so a failure has to put the old
        // one back.
        EXPECT_EQ(slot.path, c.path);  // while loading
        ASSERT_TRUE(r.settle());

        EXPECT_EQ(slot.instrument.get(), held);
        // The slot names the kit it holds, not the one that failed.
        EXPECT_EQ(slot.path, held != nullptr ? good : std::string{});
        EXPECT_EQ(slot.loadPending, 0);
        EXPECT_EQ(slot.loadToken, 0u);
        const auto failed = r.rig.eventsOf(0x0141);
        // In the last case the good load came first and adds no failure event. The first two
        // values have the order of the stored event: 1 for a lane's own slot, then lane 4.
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0].text, c.fileName);
        ASSERT_GE(failed[0].values.size(), 2u);
        EXPECT_EQ(failed[0].values[0], 1.0);
        EXPECT_EQ(failed[0].values[1], 4.0);
        EXPECT_EQ(r.road().kitStripPaths[4], c.path);  // still wanted
    }
}

TEST(KitStore, AFailedPathIsNotDecodedAgainUntilItsFileChanges)
{
    const std::string dir = kv6::test::makeTempDir("store");
    const std::string path = writeBrokenKit(dir + "/later.zem");
    StoreRig r;
    r.road().loadZemIntoStore(1, 2, path);
    ASSERT_TRUE(r.settle());
    ASSERT_EQ(r.jobs.load(), 1);
    EXPECT_TRUE(r.road().storeLoadFailed(path));

    // What a reload poll does again and again: the kit stays wanted, nothing is decoded.
    for (int poll = 0; poll < 3; ++poll)
        r.road().loadZemIntoStore(1, 2, path);
    // Still the one job of the first request. The slot is not left pending either, since no answer
    // would come to clear it.
    EXPECT_EQ(r.jobs.load(), 1);
    EXPECT_EQ(r.store().singleStoreSlot.loadPending, 0);
    EXPECT_EQ(r.road().singlePendingPath, path);

    // Another path is not held back by it.
    const std::string other = writeFixtureKit(dir, "other.zem", 2);
    r.road().loadZemIntoStore(1, 2, other);
    EXPECT_EQ(r.jobs.load(), 2);
    ASSERT_TRUE(r.settle());

    // Once the file is repaired, the next request loads it.
    writeFixtureKit(dir, "later.zem", 4);
    // Rewriting the file is enough to lift the refusal, before any new request. Its 4 samples tell
    // it from other.zem with 2, which the slot holds at this point.
    EXPECT_FALSE(r.road().storeLoadFailed(path));
    r.road().loadZemIntoStore(1, 2, path);
    EXPECT_EQ(r.jobs.load(), 3);
    ASSERT_TRUE(r.settle());
    ASSERT_NE(r.store().singleStoreSlot.instrument, nullptr);
    EXPECT_EQ(r.store().singleStoreSlot.instrument->sampleCount, 4);
    EXPECT_EQ(r.store().singleStoreSlot.path, path);
}

TEST(KitStore, ADeferredInstallLandsOnlyInTheLaneThatStillWaitsForIt)
{
    const std::string dir = kv6::test::makeTempDir("store");
    const std::string kit = writeFixtureKit(dir, "deferred.zem", 3);
    struct Case {
        const char* name;
        std::uint8_t flagA;
        std::uint8_t flagB;
        int inputLane;
        bool laneGotKit;
        bool epochMoved;
        bool laneLoadMoved;
        bool otherPath;
        bool installs;
    };
    // The first two rows are the ways to an install: flagA set, or flagB set on the input lane.
    // The third has neither flag. The last four repeat the first row with one thing changed, so
    // each shows that its own condition is enough to stop the install.
    const Case cases[] = {
        {"not the input lane, install flag set", 1, 0, 0, false, false, false, false, true},
        {"the input lane", 0, 1, 1, false, false, false, false, true},
        {"not the input lane, no install flag", 0, 0, 0, false, false, false, false, false},
        {"the lane got a kit meanwhile", 1, 0, 0, true, false, false, false, false},
        {"another input-mode switch", 1, 0, 0, false, true, false, false, false},
        {"another load of the lane", 1, 0, 0, false, false, true, false, false},
        {"the lane wants another kit", 1, 0, 0, false, false, false, true, false},
    };
    constexpr int lane = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreRig r;
        r.rig.inputLane = c.inputLane;
        r.road().loadZemIntoStore(2, lane, kit);
        // Read before the slot is reset below, which puts the token back to 0.
        const std::uint64_t g = r.store().storeSlots[lane].loadToken;
        // The switch parked the loading slot's kit in the lane and left a mark.
        r.store().storeSlots[lane] = ZemStoreSlot{};
        LaneKitRecord& record = r.road().laneKit(lane);
        record.hasPath = true;
        record.path = c.otherPath ? dir + "/other.zem" : kit;
        // The mark records the lane's load generation and switch epoch as they stand now. Two of
        // the cases then raise one of them by 1, so the answer finds a different number; a mark
        // taken after those steps would match and the kit would land.
        r.road().loadMarks[lane] = PendingLaneInstall{g, r.road().loadState(lane).loadGeneration.load(), c.flagA,
                                                      c.flagB, kit, r.road().laneSwitchEpoch[lane].load()};
        const Instrument* before = nullptr;
        if (c.laneGotKit) {
            auto inst = fakeInstrument(2);
            // Read before the move below empties inst. The lane's path still names the wanted kit
            // in this case, so it is the instrument in the lane that turns the install away.
            before = inst.get();
            voices::retireInstrument(r.rig.site, lane,
                                     exchangeLaneInstrument(r.rig.site, lane, std::move(inst)));
        }
        if (c.epochMoved)
            ++r.road().laneSwitchEpoch[lane];
        if (c.laneLoadMoved)
            r.road().loadState(lane).loadGeneration.fetch_add(1);
        ASSERT_TRUE(r.settle());

        EXPECT_EQ(r.road().loadMarks[lane], PendingLaneInstall{});  // its generation matched: cleared either way
        EXPECT_EQ(r.store().storeSlots[lane].instrument, nullptr);  // the slot moved on
        const Instrument* now = r.rig.cells->lanes[lane].load();
        const auto installed = r.rig.eventsOf(0x0149);
        if (c.installs) {
            ASSERT_NE(now, nullptr);
            EXPECT_EQ(now->sampleCount, 3);
            // flagB picks the status: 3 for the input-lane row, 5 for the row with flagA.
            EXPECT_EQ(r.road().laneKit(lane).status, c.flagB == 1 ? 3 : 5);
            ASSERT_EQ(installed.size(), 1u);
            EXPECT_EQ(installed[0].text, "deferred.zem");
            ASSERT_GE(installed[0].values.size(), 3u);
            EXPECT_EQ(installed[0].values[1], static_cast<double>(lane));
            EXPECT_EQ(installed[0].values[2], static_cast<double>(c.flagB));
            // The map session's engine follows the lane's new kit and the latency is reported again.
            EXPECT_EQ(r.rig.rebuilds, 1);
            ASSERT_EQ(r.rig.latencyCalls.size(), 1u);
            EXPECT_EQ(r.rig.latencyCalls[0].second, 1);
        } else {
            EXPECT_EQ(now, before);
            EXPECT_TRUE(installed.empty());
            EXPECT_EQ(r.rig.rebuilds, 0);
        }
        // The stored event belongs to a slot that takes the kit; the slot was reset here, so
        // neither outcome posts it.
        EXPECT_TRUE(r.rig.eventsOf(0x0142).empty());
    }
}

}  // namespace
}  // namespace kv6::state
