// Switching between the Kit family and the Live/Drum family of input modes:
// kits, load marks, settings records and the strip line, on a kit-load road
// whose processor parts are made small (KitApplySupport.h).
#include "state/kitload/ModeStrips.h"

#include <gtest/gtest.h>

#include "KitApplySupport.h"
#include "runtime/AppDataFolder.h"

#include <deque>

namespace kv6::state::kit {
namespace {

using test::ApplyRig;
using test::LoggedEvent;

std::unique_ptr<Instrument> stripKitNamed(const std::string& path)
{
    auto inst = test::fakeInstrument(2);
    // The name carries the path the instrument was made from. A test below overwrites it to make a
    // lane play a different file from the one its slot names.
    inst->name = path;
    return inst;
}

// Builds a mode-switch room on a small kit-load road and records what its hooks are asked to do.
// The hooks capture this object and the slots are references into its road, so it must stay where
// it was built. The room is declared last and is therefore destroyed before the parts it refers
// to.
struct StripRig {
    ApplyRig rig;
    std::unique_ptr<prepare::LaneSampleHolders> warm = std::make_unique<prepare::LaneSampleHolders>();
    std::unique_ptr<LaneStackRoom> stacks = std::make_unique<LaneStackRoom>(rig.site, *warm);
    std::array<StripSlot, 6>& kitSlots = rig.road->kitStore().storeSlots;
    StripSlot& singleSlot = rig.road->kitStore().singleStoreSlot;
    ModeStripRecords records;
    std::vector<std::string> lines;
    std::vector<std::pair<int, int>> moves;
    std::vector<std::tuple<int, int, std::string>> storeLoads;
    std::vector<std::int64_t> lookAheads;
    int inputModeApplies = 0;
    bool realStoreLoads = false;
    bool sessionActive = false;
    std::pair<double, bool> basis{44100.0, false};
    // Jobs of the stack room are collected here and not run, so the tests see the switch itself
    // without stack loads finishing in between.
    std::deque<std::function<void()>> stackJobs;
    std::unique_ptr<ModeStripRoom> room;

    StripRig()
    {
        rig.inputMode = 1.0f;  // Drum
        rig.inputLane = 3;
        stacks->post = [this](std::function<void()> job) { stackJobs.push_back(std::move(job)); };
        stacks->deliver = [this](std::function<void()> job) { stackJobs.push_back(std::move(job)); };
        stacks->loadKit = [](const std::string& path) { return StackKitLoad{stripKitNamed(path), {}, 0, 0}; };
        stacks->log = [this](std::uint16_t code, const diag::EventValues& v, const std::string& text) {
            LoggedEvent e{code, {}, text};
            // Only the first count values are filled in. They are read as integers and kept as
            // doubles, so expectations can be written as plain number lists.
            for (std::uint64_t i = 0; i < v.count; ++i)
                e.values.push_back(static_cast<double>(v.values[i].integer));
            rig.events.push_back(std::move(e));
        };
        ModeStripHooks h;
        h.inputLane = &rig.inputLane;
        h.inputLaneChosen = &rig.inputLaneChosen;
        // Modes 0 and 1 (Live and Drum) lie below 1.5 and mode 2 (Kit) above. The negated
        // comparison also makes a value that is not a number count as Kit mode.
        h.kitModeNow = [this] { return !(rig.inputMode.load() < 1.5f); };
        h.parameters = &rig.parameters;
        h.reverb = &rig.reverb;
        h.applyInputMode = [this] { ++inputModeApplies; };
        h.moveInputLane = [this](int from, int to) { moves.emplace_back(from, to); };
        h.loadIntoStore = [this](int mode, int lane, const std::string& path) {
            storeLoads.emplace_back(mode, lane, path);
            if (realStoreLoads)
                rig.road->loadZemIntoStore(mode, lane, path);
        };
        h.sessionActive = [this] { return sessionActive; };
        h.lookAheadBasis = [this] { return basis; };
        h.applyLookAhead = [this](std::int64_t samples) { lookAheads.push_back(samples); };
        h.extraLatency = [this] { return rig.extraLatency; };
        h.zeroLatency = [this] { return rig.zeroLatency; };
        h.setReportedLatency = [this](int samples, int reason) { rig.latencyCalls.emplace_back(samples, reason); };
        h.warm.kitMode = h.kitModeNow;
        h.warm.singleLane = [this] { return rig.road->singlePendingLane; };
        // The same log function serves both rooms, so events of the stack swap and of the strip
        // swap end up in one list in the order they happen.
        h.log = stacks->log;
        h.appendLine = [this](const std::string& line) { lines.push_back(line); };
        room = std::make_unique<ModeStripRoom>(
            ModeStripRoom{*rig.road, rig.site, *stacks, kitSlots, singleSlot, records, std::move(h)});
    }

    // A kit applied to a live lane the way a load leaves it.
    const Instrument* applyKit(int lane, const std::string& path, const std::string& source = {})
    {
        ZemBuild b;
        b.instrument = stripKitNamed(source.empty() ? path : source);
        // The pointer is taken before the build is handed over. The tests use it to recognise the
        // instrument again, wherever the switch has put it.
        const Instrument* inst = b.instrument.get();
        EXPECT_TRUE(rig.road->applyZemBuild(static_cast<unsigned>(lane), path, ZemLoadOrigin::System, b, std::nullopt)
                        .message.empty());
        return inst;
    }
    const Instrument* park(int lane, const std::string& path)
    {
        // Fills a store slot by hand, as if a kit had been parked there earlier. No load runs, so
        // no generation moves and no event is logged.
        StripSlot& slot = kitSlots[static_cast<std::size_t>(lane)];
        slot.instrument = stripKitNamed(path);
        slot.path = path;
        slot.retireSite = &rig.site;
        slot.retireLane = lane;
        return slot.instrument.get();
    }
    const Instrument* cell(int lane) const { return rig.cells->lanes[static_cast<std::size_t>(lane)].load(); }
    void switchTo(int oldMode, int newMode)
    {
        // The mode has to change before the swap, because the room's hooks read the current mode
        // while the swap runs.
        rig.inputMode = static_cast<float>(newMode);
        swapModeStrips(*room, oldMode, newMode);
    }
    std::uint32_t generation(int lane) { return rig.road->loadState(lane).loadGeneration.load(); }
};

TEST(ModeStrips, DrumAndLiveShareTheirStripAndOnlyArmTheReload)
{
    StripRig r;
    const Instrument* drum = r.applyKit(3, "/kits/drum.zem");
    const Instrument* parked = r.park(0, "/kits/k0.zem");
    r.rig.road->reloadArmed = false;
    r.rig.events.clear();
    for (const auto& [from, to] : {std::pair{1, 0}, std::pair{0, 1}}) {
        // The flag is cleared in each round, so both directions have to set it themselves.
        r.rig.road->reloadArmed = false;
        r.switchTo(from, to);
        EXPECT_TRUE(r.rig.road->reloadArmed);
    }
    EXPECT_EQ(r.cell(3), drum);
    EXPECT_EQ(r.kitSlots[0].instrument.get(), parked);
    // An unchanged generation means that a load already running for the lane is still accepted
    // when it arrives.
    EXPECT_EQ(r.generation(3), 0u);
    EXPECT_TRUE(r.rig.events.empty());
    EXPECT_TRUE(r.lines.empty());
    EXPECT_EQ(r.records.swapCount, 0u);
}

TEST(ModeStrips, EnteringKitParksTheInputLanesKitAndLeavingBringsItBack)
{
    StripRig r;
    const Instrument* drum = r.applyKit(3, "/kits/drum.zem");
    std::array<const Instrument*, 6> kit{};
    // Slot 3 is filled as well, although lane 3 is the input lane. Its drum kit has to leave the
    // lane before the Kit kit can move in, or one of the two would be lost.
    for (int k = 0; k < 6; ++k)
        kit[static_cast<std::size_t>(k)] = r.park(k, "/kits/k" + std::to_string(k) + ".zem");
    r.rig.events.clear();

    r.switchTo(1, 2);
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(r.cell(k), kit[static_cast<std::size_t>(k)]) << k;
        EXPECT_EQ(r.rig.road->laneKit(k).path, "/kits/k" + std::to_string(k) + ".zem") << k;
        EXPECT_EQ(r.rig.road->laneClaimed[static_cast<std::size_t>(k)], 1) << k;
        // A kit is either in its lane or in its slot, never in both, so the slot must give up the
        // instrument and its path.
        EXPECT_EQ(r.kitSlots[static_cast<std::size_t>(k)].instrument, nullptr) << k;
        EXPECT_TRUE(r.kitSlots[static_cast<std::size_t>(k)].path.empty()) << k;
        EXPECT_EQ(r.generation(k), 1u) << k;  // loads asked for before the switch are stale
    }
    EXPECT_EQ(r.singleSlot.instrument.get(), drum);
    EXPECT_EQ(r.singleSlot.path, "/kits/drum.zem");
    // The lane number is kept along with the parked kit, so that the kit can return to lane 3 even
    // if the input lane has changed by then.
    EXPECT_EQ(r.rig.road->singlePendingLane, 3);
    EXPECT_EQ(r.rig.road->singlePendingPath, "/kits/drum.zem");
    EXPECT_EQ(r.rig.road->laneKit(3).status, 5);

    const auto swaps = r.rig.eventsOf(0x0130);
    ASSERT_EQ(swaps.size(), 1u);
    EXPECT_EQ(swaps[0].values, (std::vector<double>{0, 1, 6}));
    const auto settings = r.rig.eventsOf(0x0134);
    ASSERT_EQ(settings.size(), 1u);
    EXPECT_EQ(settings[0].values[0], 1);
    EXPECT_EQ(settings[0].values[2], 3);
    const auto stackSwap = r.rig.eventsOf(0x0135);
    ASSERT_EQ(stackSwap.size(), 1u);
    EXPECT_EQ(stackSwap[0].values[0], 1);
    EXPECT_EQ(stackSwap[0].values[4], 3);
    ASSERT_EQ(r.lines.size(), 1u);
    // The row of flags tells which slots hold a kit after the switch: six empty Kit slots, then
    // the filled single slot. The names follow in the same order, without folder and extension.
    EXPECT_EQ(r.lines[0], "D 0x0131 3 3 0 0 0 0 0 0 1 | ,,,,,,drum");
    EXPECT_EQ(r.records.swapCount, 1u);
    EXPECT_EQ(r.records.singleEntry.present, true);  // the input lane's settings were captured
    EXPECT_EQ(r.records.entriesValid, 1);

    // Back to Drum: the single slot's kit returns to lane 3, the six Kit kits are parked.
    r.rig.events.clear();
    r.switchTo(2, 1);
    for (int k = 0; k < 6; ++k) {
        // Only lane 3 plays after leaving Kit mode. The other five must be empty, since their kits
        // have gone back to the slots.
        EXPECT_EQ(r.cell(k), k == 3 ? drum : nullptr) << k;
        EXPECT_EQ(r.kitSlots[static_cast<std::size_t>(k)].instrument.get(), kit[static_cast<std::size_t>(k)]) << k;
        // The paths are remembered apart from the slots, and reloadPendingKits later uses them to
        // ask for kits that are missing.
        EXPECT_EQ(r.rig.road->kitStripPaths[static_cast<std::size_t>(k)], "/kits/k" + std::to_string(k) + ".zem") << k;
    }
    EXPECT_EQ(r.rig.road->laneKit(3).path, "/kits/drum.zem");
    EXPECT_EQ(r.singleSlot.instrument, nullptr);
    EXPECT_TRUE(r.rig.inputLaneChosen);
    EXPECT_EQ(r.inputModeApplies, 1);  // the input lane was not chosen before
    // The input lane is still 3, where the single kit returns, so there is nothing to move.
    EXPECT_TRUE(r.moves.empty());
    const auto back = r.rig.eventsOf(0x0130);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].values, (std::vector<double>{1, 0, 6}));
    ASSERT_EQ(r.rig.eventsOf(0x0134).size(), 1u);
    EXPECT_EQ(r.rig.eventsOf(0x0134)[0].values[0], 2);
    EXPECT_EQ(r.rig.eventsOf(0x0135)[0].values[0], 2);
    // The mirror image of the first line: six filled Kit slots with their names, and an empty
    // single slot at the end.
    EXPECT_EQ(r.lines[1], "D 0x0131 3 3 1 1 1 1 1 1 0 | k0,k1,k2,k3,k4,k5,");
}

TEST(ModeStrips, LeavingKitMovesTheInputLaneToTheRestoredSingleLane)
{
    StripRig r;
    r.applyKit(3, "/kits/drum.zem");
    r.switchTo(1, 2);
    r.rig.inputLane = 1;  // changed while Kit mode played
    r.switchTo(2, 0);
    ASSERT_EQ(r.moves.size(), 1u);
    // The kit returns to the lane it was taken from, lane 3, and the input follows it there from
    // lane 1. Otherwise the player's input would reach a lane without a kit.
    EXPECT_EQ(r.moves[0], (std::pair<int, int>{1, 3}));
    EXPECT_EQ(r.rig.inputLane, 3);
    EXPECT_TRUE(r.rig.inputLaneChosen);
    EXPECT_EQ(r.inputModeApplies, 1);
    EXPECT_NE(r.cell(3), nullptr);
}

TEST(ModeStrips, AStillLoadingParkedSlotLeavesAMarkOnItsLane)
{
    StripRig r;
    StripSlot& loading = r.kitSlots[2];
    loading.path = "/kits/slow.zem";
    // A pending load with a token but no instrument: the slot knows its path and is still waiting
    // for the result.
    loading.loadPending = 1;
    loading.loadToken = 77;
    loading.loadFlag = 1;
    StripSlot& inputLoading = r.kitSlots[3];  // the input lane's own Kit slot
    inputLoading.path = "/kits/slow3.zem";
    inputLoading.loadPending = 1;
    inputLoading.loadToken = 78;

    r.switchTo(1, 2);
    // The mark carries the slot's token, flag and path to the lane. It takes the generation after
    // the switch's own step, so it still matches, and it ends with the lane's switch epoch, 1
    // after the first switch. Lane 3 differs in its flag, which was not set.
    EXPECT_EQ(r.rig.road->loadMarks[2], (LaneLoadMark{77, r.generation(2), 1, 1, "/kits/slow.zem", 1}));
    EXPECT_EQ(r.rig.road->loadMarks[3], (LaneLoadMark{78, r.generation(3), 1, 0, "/kits/slow3.zem", 1}));
    EXPECT_EQ(r.rig.road->laneKit(2).path, "/kits/slow.zem");
    EXPECT_EQ(r.rig.road->laneKit(2).status, 0);
    EXPECT_EQ(r.kitSlots[2].loadToken, 0u);  // the lane holds the load now, not the slot

    // Still loading when Kit mode ends: the load goes back with the lane's kit into its slot.
    r.switchTo(2, 1);
    EXPECT_EQ(r.kitSlots[2].path, "/kits/slow.zem");
    EXPECT_EQ(r.kitSlots[2].loadPending, 1);
    EXPECT_EQ(r.kitSlots[2].loadToken, 77u);
    EXPECT_EQ(r.kitSlots[2].loadFlag, 1);
    EXPECT_EQ(r.rig.road->loadMarks[2], LaneLoadMark{});
    // A mark from before the switch no longer matches the lane's generation.
    r.rig.road->loadMarks[4] = LaneLoadMark{5, r.generation(4) - 1, 1, 0, "/kits/x.zem", r.rig.road->laneSwitchEpoch[4].load()};
    r.rig.road->laneKit(4).hasPath = true;
    r.rig.road->laneKit(4).path = "/kits/x.zem";
    r.switchTo(1, 2);
    r.switchTo(2, 1);
    // With the stale mark ignored, the slot gets no token, and a late result of that old load
    // cannot claim it.
    EXPECT_EQ(r.kitSlots[4].loadToken, 0u);
}

TEST(ModeStrips, AParkedLoadStillOnItsWayLandsInTheLaneAfterTheSwitch)
{
    StripRig r;
    const std::string dir = kv6::test::makeTempDir("modestrips");
    const std::string path = test::writeFixtureKit(dir, "late.zem", 2);
    r.rig.road->loadZemIntoStore(2, 4, path);  // its result waits in the message queue
    ASSERT_EQ(r.kitSlots[4].loadPending, 1);

    // No messages are handled between the request and this switch, so the load is certain to be
    // unfinished when its slot is emptied into the lane.
    r.switchTo(1, 2);
    EXPECT_EQ(r.cell(4), nullptr);
    EXPECT_EQ(r.rig.road->loadMarks[4].path, path);
    // Pumping lets the waiting result through. It was asked for on behalf of the slot, and the
    // mark on lane 4 redirects it to the lane.
    ASSERT_TRUE(test::pumpUntil([&] { return r.cell(4) != nullptr; }));
    EXPECT_EQ(instrumentSourcePath(*r.cell(4)), path);
    // The mark is used up once the kit has landed. If it stayed, the next switch would take the
    // lane for still loading.
    EXPECT_EQ(r.rig.road->loadMarks[4], LaneLoadMark{});
    EXPECT_EQ(r.kitSlots[4].instrument, nullptr);
}

TEST(ModeStrips, ReloadPendingKitsAsksOnlyForEmptyIdleSlots)
{
    StripRig r;
    // Of the six, slot 1 has no path, slot 2 holds its kit and slot 3 is already loading, which
    // leaves 0, 4 and 5 to ask for.
    r.rig.road->kitStripPaths = {"/k/0.zem", "", "/k/2.zem", "/k/3.zem", "/k/4.zem", "/k/5.zem"};
    r.park(2, "/k/2.zem");           // holds its kit
    r.kitSlots[3].loadPending = 1;   // loading already
    r.rig.road->singlePendingPath = "/k/s.zem";
    r.rig.road->singlePendingLane = 4;

    r.rig.road->reloadArmed = false;
    reloadPendingKits(*r.room, false);
    EXPECT_TRUE(r.storeLoads.empty());

    r.rig.road->reloadArmed = true;
    reloadPendingKits(*r.room, false);
    using Load = std::tuple<int, int, std::string>;
    EXPECT_EQ(r.storeLoads, (std::vector<Load>{{2, 0, "/k/0.zem"}, {2, 4, "/k/4.zem"}, {2, 5, "/k/5.zem"}}));

    r.storeLoads.clear();
    // With true the single slot is asked for, as mode 1 on its remembered lane. The flag was not
    // set again since the previous call, so asking does not disarm it.
    reloadPendingKits(*r.room, true);
    EXPECT_EQ(r.storeLoads, (std::vector<Load>{{1, 4, "/k/s.zem"}}));
    r.storeLoads.clear();
    r.singleSlot.loadPending = 1;
    reloadPendingKits(*r.room, true);
    EXPECT_TRUE(r.storeLoads.empty());
}

TEST(ModeStrips, LookAheadAndReportedLatency)
{
    struct Case {
        double rate;
        bool shortWindow;
        std::int64_t samples;
    };
    // The long look-ahead is 80 ms: 44100 * 0.08 = 3528 and 48000 * 0.08 = 3840. The short one is
    // not a rounded 2 ms, which would give 96 at 48 kHz and not 95. A rate of zero or below gives
    // no look-ahead.
    for (const Case c : {Case{44100.0, false, 3528}, Case{44100.0, true, 88}, Case{48000.0, false, 3840},
                         Case{48000.0, true, 95}, Case{44100.9, false, 3528}, Case{0.0, false, 0},
                         Case{-1.0, true, 0}})
        EXPECT_EQ(modeLookAhead(c.rate, c.shortWindow), c.samples) << c.rate << " " << c.shortWindow;

    StripRig r;
    r.switchTo(1, 2);  // no active map session: nothing re-prepared
    EXPECT_TRUE(r.lookAheads.empty());
    EXPECT_TRUE(r.rig.latencyCalls.empty());

    r.sessionActive = true;
    r.rig.extraLatency = 64;
    r.switchTo(2, 1);
    r.basis = {44100.0, true};
    r.switchTo(1, 2);
    r.rig.zeroLatency = true;
    r.switchTo(2, 1);
    EXPECT_EQ(r.lookAheads, (std::vector<std::int64_t>{3528, 88, 88}));
    // Reported latency is the look-ahead plus the extra latency: 3528 + 64 = 3592, then 88 + 64 =
    // 152. In zero-latency mode 0 is reported, although the look-ahead of 88 is still applied.
    EXPECT_EQ(r.rig.latencyCalls, (std::vector<std::pair<int, int>>{{3592, 1}, {152, 1}, {0, 1}}));
}

TEST(ModeStrips, AnUnsavedInstrumentUnderAnotherKitPathIsReloaded)
{
    StripRig r;
    const juce::File unsaved = appDataFolder().getChildFile("Unsaved").getChildFile("0123456789abcdef");
    ASSERT_TRUE(unsaved.createDirectory());
    const juce::File copy = unsaved.getChildFile("Work Kit.zem");
    ASSERT_TRUE(copy.replaceWithText("x"));
    const std::string copyPath = copy.getFullPathName().toStdString();

    // Kit lane 0 plays the unsaved copy but names its saved kit; lane 1 plays what it names.
    r.park(0, "/kits/saved/Work Kit.zem");
    // The slot goes on naming the saved kit while its instrument was made from the unsaved copy.
    // This mismatch is what the switch has to notice.
    r.kitSlots[0].instrument->name = copyPath;
    r.park(1, "/kits/k1.zem");
    r.rig.events.clear();
    const std::uint32_t before = r.generation(0) + 1;  // the switch's own step

    r.switchTo(1, 2);
    const auto reloads = r.rig.eventsOf(0x0C07);
    ASSERT_EQ(reloads.size(), 1u);
    // Only lane 0 is reported. Lane 1 plays the file it names and needs no reload.
    EXPECT_EQ(reloads[0].values, (std::vector<double>{0}));
    EXPECT_EQ(reloads[0].text, "Work Kit.zem");
    EXPECT_GT(r.generation(0), before);  // a load of the lane's kit path was asked for
    EXPECT_TRUE(r.rig.road->laneKit(0).previewPath.empty());
    // The reload runs on the worker pool and reports through the message queue. Both are given
    // time to finish here, before the rig they use goes out of scope.
    test::pumpUntil([&] { return r.rig.pool.getNumJobs() == 0; }, 5000);
    test::pumpFor(50);
}

TEST(ModeStrips, AnEditorsUnsavedCopyOfTheLanesKitIsPreviewedAndItsFailureLogged)
{
    StripRig r;
    const juce::File unsaved = appDataFolder().getChildFile("Unsaved").getChildFile("fedcba9876543210");
    ASSERT_TRUE(unsaved.createDirectory());
    const juce::File copy = unsaved.getChildFile("Snare copy.zem");
    ASSERT_TRUE(copy.replaceWithText("not a kit"));
    const std::string copyPath = copy.getFullPathName().toStdString();

    r.park(2, "/kits/snare.zem");
    // Here the unsaved copy is known from the road's record and not from the playing instrument.
    // The record's lane and source path both match lane 2, which is what makes the switch ask for
    // a preview.
    UnsavedCopyRecord& record = r.rig.road->unsavedCopy;
    record.active = 1;
    record.lane = 2;
    record.sourcePath = "/kits/snare.zem";
    record.copyPath = copyPath;
    // A leftover preview path from earlier, which the switch has to clear rather than keep.
    r.rig.road->laneKit(2).previewPath = "/stale.zem";
    const std::uint64_t before = r.rig.road->previewRequests();

    r.switchTo(1, 2);
    EXPECT_EQ(r.rig.road->previewRequests(), before + 1);
    EXPECT_TRUE(r.rig.road->laneKit(2).previewPath.empty());  // the lane plays its saved kit
    EXPECT_TRUE(r.rig.eventsOf(0x0C07).empty());
    // A start time above zero marks the preview window as open. It must return to zero when the
    // preview fails, as checked below.
    EXPECT_GT(r.rig.road->loadState(2).previewStartTime, 0.0);

    // The copy is no kit: the preview fails, is logged with the copy's name and its window ends.
    ASSERT_TRUE(test::pumpUntil([&] { return !r.rig.eventsOf(0x0C19).empty(); }, 5000));
    const auto failed = r.rig.eventsOf(0x0C19);
    EXPECT_EQ(failed[0].values[0], 2);
    EXPECT_EQ(failed[0].text, "Snare copy.zem");
    EXPECT_EQ(r.rig.road->loadState(2).previewStartTime, 0.0);
    EXPECT_EQ(instrumentSourcePath(*r.cell(2)), "/kits/snare.zem");  // the lane keeps its kit
}

}  // namespace
}  // namespace kv6::state::kit
