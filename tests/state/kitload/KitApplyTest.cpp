// The lane apply as one transaction: refusals, failed decodes, favorites,
// previews, the quiet parameter scope and the other lanes' unloading.
#include <gtest/gtest.h>

#include "KitApplySupport.h"

#include <thread>

namespace kv6::state {
namespace {

using test::ApplyRig;
using test::fakeInstrument;

// Runs a decoded kit through the lane apply and checks what it leaves behind in the lane cells,
// lane records, parameters and event log. The tests build a fresh ApplyRig per case, draw a
// generation where staleness or refusal matters, wrap a fake instrument in a ZemBuild and hand it
// to applyZemBuild. The returned outcome tells refused, stale and failed applies apart from
// successful ones, whose message is empty. Shared state is seeded with values that differ from the
// expected result, so a step that was skipped shows up. The last tests cover the quiet parameter
// scope by itself and the unloading that follows from the input lane.
ZemBuild buildOf(std::unique_ptr<Instrument> inst, int articulation = 0)
{
    ZemBuild b;
    b.instrument = std::move(inst);
    b.articulation = articulation;
    return b;
}

// A load is refused when three things meet: the mode is below Kit mode, the lane is not the input
// lane, and the origin is not User. The three accepted rows each break one of these conditions.
TEST(KitApply, RefusesAKitForAnotherLaneOutsideKitMode)
{
    struct Case {
        float mode;
        ZemLoadOrigin origin;
        int lane;
        bool refused;
    };
    const Case cases[] = {
        {1.0f, ZemLoadOrigin::System, 2, true},  {0.0f, ZemLoadOrigin::Auto, 2, true},
        {1.0f, ZemLoadOrigin::System, 0, false}, {2.0f, ZemLoadOrigin::System, 2, false},
        {1.0f, ZemLoadOrigin::User, 2, false},
    };
    for (const Case& c : cases) {
        ApplyRig r;
        r.inputMode = c.mode;
        r.inputLane = 0;
        // Raised beforehand because a refusal has to lower it just as a successful apply does;
        // otherwise the session would go on waiting for a kit that is not coming.
        r.session.kitChangePending = 1;
        const std::uint32_t g = r.nextGeneration(c.lane);
        ZemBuild b = buildOf(fakeInstrument());
        const ApplyOutcome o = r.road->applyZemBuild(static_cast<unsigned>(c.lane), "/kits/k.zem", c.origin, b, g);
        const std::string label = std::to_string(c.mode) + " lane " + std::to_string(c.lane);
        EXPECT_EQ(o.refused, c.refused) << label;
        EXPECT_EQ(r.session.kitChangePending, 0) << label;
        if (c.refused) {
            EXPECT_FALSE(o.message.empty());
            // A refusal moves the lane's generation on by one, so a further apply that still
            // carries g would count as stale.
            EXPECT_EQ(r.road->loadState(c.lane).loadGeneration.load(), g + 1) << label;
            EXPECT_EQ(r.cells->lanes[static_cast<std::size_t>(c.lane)].load(), nullptr) << label;
            EXPECT_FALSE(r.road->laneKit(c.lane).hasPath);
            const auto refusals = r.eventsOf(0x0114);
            // An assertion rather than an expectation, since the next lines index element 0. The
            // event's text is the bare file name, not the whole path.
            ASSERT_EQ(refusals.size(), 1u) << label;
            EXPECT_EQ(refusals[0].values, (std::vector<double>{double(c.lane), 0.0, double(c.origin)}));
            EXPECT_EQ(refusals[0].text, "k.zem");
        } else {
            EXPECT_TRUE(o.message.empty()) << label << o.message;
            EXPECT_NE(r.cells->lanes[static_cast<std::size_t>(c.lane)].load(), nullptr) << label;
            EXPECT_EQ(r.road->laneKit(c.lane).path, "/kits/k.zem");
            EXPECT_TRUE(r.eventsOf(0x0114).empty());
        }
    }
}

TEST(KitApply, StaleGenerationChangesNothing)
{
    ApplyRig r;
    const std::uint32_t g = r.nextGeneration(1);
    // The second draw makes g outdated before it is used: the apply below carries the older number
    // and must return without touching cell, record or rebuild count, even for a User load.
    r.nextGeneration(1);
    ZemBuild b = buildOf(fakeInstrument());
    const ApplyOutcome o = r.road->applyZemBuild(1, "/kits/k.zem", ZemLoadOrigin::User, b, g);
    EXPECT_TRUE(o.stale);
    EXPECT_EQ(r.cells->lanes[1].load(), nullptr);
    EXPECT_FALSE(r.road->laneKit(1).hasPath);
    EXPECT_EQ(r.rebuilds, 0);
}

TEST(KitApply, FailedUserDecodeKeepsTheKitAndPacksTheStatusWord)
{
    ApplyRig r;
    r.inputMode = 1.0f;
    r.inputLane = 0;
    ZemBuild first = buildOf(fakeInstrument());
    // Without a generation this System apply installs into lane 1 although the mode is 1.0 and the
    // input lane is 0, a combination the refusal test sees turned down when a generation is given.
    ASSERT_TRUE(r.road->applyZemBuild(1, "/kits/old.zem", ZemLoadOrigin::System, first, std::nullopt).message.empty());
    const Instrument* kept = r.cells->lanes[1].load();
    r.session.kitChangePending = 1;
    // The first apply may have caused rebuilds of its own, so the failed one is measured against
    // this count.
    const int rebuildsBefore = r.rebuilds;

    const std::uint32_t g = r.nextGeneration(1);
    // Marks the user load as in flight under g. The failed decode must set it back to 0, or the
    // lane would still look as if it were loading.
    r.road->loadState(1).userLoadGeneration.store(g);
    ZemBuild bad;
    bad.error = "zem: the file is truncated";
    bad.failureSource = 2;
    bad.failureCode = 7;
    const ApplyOutcome o = r.road->applyZemBuild(1, "/kits/bad.zem", ZemLoadOrigin::User, bad, g);
    EXPECT_EQ(o.message, "zem: the file is truncated");
    // The failure source sits in the upper 16 bits and the code in the lower: 2 * 65536 + 7 =
    // 131079.
    EXPECT_EQ(r.road->loadStatusWord, 131079u);
    EXPECT_EQ(r.road->laneClaimed[1], 1);
    EXPECT_EQ(r.road->laneClaimed[0], 1);  // the input lane too, outside Kit mode
    EXPECT_EQ(r.road->loadState(1).userLoadGeneration.load(), 0u);
    // The same pointer as before, so the old instrument was neither swapped out nor reinstalled.
    EXPECT_EQ(r.cells->lanes[1].load(), kept);
    EXPECT_EQ(r.road->laneKit(1).path, "/kits/old.zem");
    EXPECT_EQ(r.session.kitChangePending, 0);
    // A failure still costs exactly one rebuild, although the kit stays the same.
    EXPECT_EQ(r.rebuilds, rebuildsBefore + 1);
}

// The kit owns these parameters: a User load writes the favorite's saved values and takes the rest
// from the new kit or the defaults, so nothing of the previous kit's setting survives.
TEST(KitApply, FavoritesSetTheKitOwnedParameters)
{
    struct Case {
        const char* name;
        bool favorite;
        std::vector<kit::ParamValue> saved;
        float pitch;
        float layer3;
    };
    // The kit's room factors give layer 2 level 25 and layer 3 level 50.
    const Case cases[] = {
        {"saved values", true, {{"pitch", 3.0f}, {"layer3.level", 40.0f}}, 3.0f, 40.0f},
        {"nothing saved", true, {}, 0.0f, 50.0f},
        {"no favorite", false, {}, 0.0f, 50.0f},
    };
    for (const Case& c : cases) {
        ApplyRig r;
        // A leftover pitch of 5 matches none of the expected results, so the cases that expect 0
        // prove a reset.
        ASSERT_TRUE(kit::setParameterIfChanged(r.parameters, "snare.pitch", 5.0f));
        auto inst = fakeInstrument(2, 1.0f);
        inst->roomChannelCount = 2;
        // Slot gains become percent levels and start at layer 2: slot 0 with 0.25 gives
        // layer2.level 25, slot 1 with 0.5 gives layer3.level 50. A saved layer3.level of 40
        // overrides the 50, while layer 2, which is not saved, keeps 25.
        inst->kitSlotGains[0] = 0.25f;
        inst->kitSlotGains[1] = 0.5f;
        ZemBuild b = buildOf(std::move(inst));
        // Settings that hold no values and a null settings pointer are different inputs that must
        // end in the same result.
        if (c.favorite) {
            auto fav = std::make_shared<core::favorites::LaneSettings>();
            fav->values = c.saved;
            b.favoriteSettings = fav;
        }
        ASSERT_TRUE(r.road->applyZemBuild(1, "/kits/s.zem", ZemLoadOrigin::User, b, r.nextGeneration(1)).message.empty());
        EXPECT_FLOAT_EQ(r.param(1, "pitch"), c.pitch) << c.name;
        EXPECT_FLOAT_EQ(r.param(1, "layer3.level"), c.layer3) << c.name;
        // Parameter names count layers from 1 and the table from 0, so layer3.level belongs to
        // layers[2]. Both copies have to agree after the apply.
        EXPECT_FLOAT_EQ(r.road->layerTable(1).layers.layers[2].level, c.layer3) << c.name;
        EXPECT_FLOAT_EQ(r.param(1, "layer2.level"), 25.0f) << c.name;
        EXPECT_EQ(r.road->layerTable(1).layers.levelState, 1) << c.name;
    }
}

// A user load takes its articulation from the favorite's strip, or, without a
// favorite, from an empty one: the previous kit's split values and articulation
// settings do not stay.
TEST(KitApply, TheArticulationStripIsTheFavoritesOrEmpty)
{
    struct Case {
        const char* name;
        bool favorite;
        float split1;
        float articulationValue;
        std::uint8_t firstByte, fourthByte;
    };
    const Case cases[] = {
        {"favorite", true, 0.3f, 0.75f, 9, 0},
        {"no favorite", false, 0.465f, 0.0f, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApplyRig r;
        // 0.2 is neither the favorite's 0.3 nor the 0.465 expected without one, so a split that
        // was left alone fails both cases.
        ASSERT_TRUE(kit::setParameterIfChanged(r.parameters, "hat.split1", 0.2f));
        kit::LaneLayerTable& table = r.road->layerTable(2);
        table.articulationValue = 0.5f;
        // The favorite sets byte 0 and leaves byte 3 at zero. Expecting 0 here in both cases shows
        // that the bytes are replaced as a whole and not merged.
        table.articulationBytes[3] = 7;
        ZemBuild b = buildOf(fakeInstrument());
        if (c.favorite) {
            auto fav = std::make_shared<core::favorites::LaneSettings>();
            fav->strip.present = true;
            fav->strip.values = {{"split1", 0.3f}};
            fav->strip.articulationValue = 0.75f;
            fav->strip.articulationBytes[0] = 9;
            b.favoriteSettings = fav;
        }
        ASSERT_TRUE(r.road->applyZemBuild(2, "/kits/h.zem", ZemLoadOrigin::User, b, r.nextGeneration(2)).message.empty());
        EXPECT_FLOAT_EQ(r.param(2, "split1"), c.split1);
        // The favorite's strip does not name split2, so it reads 0.798 with and without a
        // favorite.
        EXPECT_FLOAT_EQ(r.param(2, "split2"), 0.798f);
        EXPECT_EQ(table.articulationValue, c.articulationValue);
        EXPECT_EQ(table.articulationBytes[0], c.firstByte);
        EXPECT_EQ(table.articulationBytes[3], c.fourthByte);
    }
}

// An apply counts as a preview when its generation equals the lane's previewGeneration. It then
// records just the preview path, leaving the lane's own path, kit info, reload flag and pending
// paths as they were.
TEST(KitApply, PreviewLeavesTheLaneBookkeeping)
{
    struct Case {
        bool preview;
        float mode;
    };
    for (const Case c : {Case{true, 2.0f}, Case{false, 2.0f}, Case{false, 1.0f}}) {
        ApplyRig r;
        r.inputMode = c.mode;
        r.inputLane = 2;
        const std::uint32_t g = r.nextGeneration(2);
        if (c.preview)
            r.road->loadState(2).previewGeneration = g;
        ZemBuild b = buildOf(fakeInstrument());
        b.kitInfo.instrumentName = "Shown";
        ASSERT_TRUE(r.road->applyZemBuild(2, "/kits/p.zem", ZemLoadOrigin::System, b, g).message.empty());
        const LaneKitRecord& k = r.road->laneKit(2);
        if (c.preview) {
            EXPECT_EQ(k.previewPath, "/kits/p.zem");
            EXPECT_FALSE(k.hasPath);
            EXPECT_TRUE(k.kitInfo.instrumentName.empty());
            EXPECT_FALSE(r.road->reloadArmed);
            EXPECT_TRUE(r.road->kitStripPaths[2].empty());
            EXPECT_TRUE(r.road->singlePendingPath.empty());
        } else {
            EXPECT_TRUE(k.previewPath.empty());
            EXPECT_EQ(k.path, "/kits/p.zem");
            EXPECT_EQ(k.kitInfo.instrumentName, "Shown");
            EXPECT_TRUE(r.road->reloadArmed);
            // Modes are floats, so Kit mode is told apart at the midpoint 1.5 and not by equality
            // with 2.0.
            const bool kit = c.mode >= 1.5f;
            EXPECT_EQ(r.road->kitStripPaths[2], kit ? "/kits/p.zem" : "");
            // Where the path is remembered depends on the mode: Kit mode uses the strip entry of
            // the lane, a single-lane mode the one pending path with its lane. The other place
            // stays empty, with -1 standing for no lane.
            EXPECT_EQ(r.road->singlePendingPath, kit ? "" : "/kits/p.zem");
            EXPECT_EQ(r.road->singlePendingLane, kit ? -1 : 2);
        }
    }
}

// The unsaved copy is forgotten when it belongs to the loaded lane and its path differs from the
// kit being loaded. Loading the copy itself, or loading another lane, must keep it.
TEST(KitApply, UserLoadForgetsAnotherKitsUnsavedCopyAndTimesTheLoad)
{
    struct Case {
        const char* name;
        int copyLane;
        std::string copyPath;
        double requestTime;
        bool cleared;
    };
    const Case cases[] = {
        {"copy of another kit", 1, "/home/u/Unsaved/old.zem", 1000.0, true},
        {"copy of this kit", 1, "/kits/n.zem", 1000.0, false},
        {"copy on another lane", 2, "/home/u/Unsaved/old.zem", 0.0, false},
    };
    for (const Case& c : cases) {
        ApplyRig r;
        r.road->unsavedCopy.active = 1;
        r.road->unsavedCopy.lane = static_cast<std::uint8_t>(c.copyLane);
        r.road->unsavedCopy.value = 42;
        r.road->unsavedCopy.copyPath = c.copyPath;
        r.road->unsavedCopy.sourcePath = "/kits/source.zem";
        ZemBuild b = buildOf(fakeInstrument());
        b.requestTime = c.requestTime;
        ASSERT_TRUE(r.road->applyZemBuild(1, "/kits/n.zem", ZemLoadOrigin::User, b, r.nextGeneration(1)).message.empty());
        EXPECT_EQ(r.road->unsavedCopyRevision, c.cleared ? 1u : 0u) << c.name;
        EXPECT_EQ(r.road->unsavedCopy.copyPath.empty(), c.cleared) << c.name;
        EXPECT_EQ(r.road->unsavedCopy.value, c.cleared ? 0u : 42u) << c.name;
        // Forgetting empties the path and value and raises the revision, but active stays 1.
        EXPECT_EQ(r.road->unsavedCopy.active, 1);
        const auto copies = r.eventsOf(0x0212);
        ASSERT_EQ(copies.size(), c.cleared ? 1u : 0u) << c.name;
        if (c.cleared) {
            EXPECT_EQ(copies[0].text, "old.zem");
        }
        // Only a timed request records and logs its timing.
        EXPECT_EQ(r.eventsOf(0x0202).size(), c.requestTime > 0.0 ? 1u : 0u) << c.name;
        // Row 1 keeps the request time under the lane's index and row 0 its negative in this rig:
        // a request at 1000 gives 1000 and -1000, an untimed one gives 0 in both.
        EXPECT_EQ(r.road->laneLoadTiming[1][1], c.requestTime) << c.name;
        EXPECT_EQ(r.road->laneLoadTiming[0][1], -c.requestTime) << c.name;
    }
}

TEST(KitApply, QuietScopeRaisesTheChangedFlagOnce)
{
    ApplyRig r;
    // A System apply seeds the layer levels inside the scope.
    ZemBuild b = buildOf(fakeInstrument(2, 0.5f));
    ASSERT_TRUE(r.road->applyZemBuild(0, "/kits/a.zem", ZemLoadOrigin::System, b, std::nullopt).message.empty());
    EXPECT_FLOAT_EQ(r.param(0, "layer1.level"), 50.0f);
    EXPECT_GT(r.road->quietScope.changes(), 0u);
    // Taking the flag also lowers it, which is why the second call returns false. The change count
    // is separate and keeps its total.
    EXPECT_TRUE(r.road->quietScope.takeChanged());
    EXPECT_FALSE(r.road->quietScope.takeChanged());

    // Levels already seeded: nothing changes, the flag stays down.
    ZemBuild again = buildOf(fakeInstrument(2, 0.5f));
    ASSERT_TRUE(r.road->applyZemBuild(0, "/kits/a.zem", ZemLoadOrigin::System, again, std::nullopt).message.empty());
    EXPECT_FALSE(r.road->quietScope.changedRaised());

    // A User apply changes parameters one by one, outside the scope.
    ASSERT_TRUE(kit::setParameterIfChanged(r.parameters, "kick.pitch", 4.0f));
    ZemBuild user = buildOf(fakeInstrument(2, 0.25f));
    const std::uint64_t counted = r.road->quietScope.changes();
    ASSERT_TRUE(r.road->applyZemBuild(0, "/kits/b.zem", ZemLoadOrigin::User, user, std::nullopt).message.empty());
    EXPECT_FLOAT_EQ(r.param(0, "pitch"), 0.0f);
    EXPECT_EQ(r.road->quietScope.changes(), counted);
    EXPECT_FALSE(r.road->quietScope.changedRaised());
}

TEST(KitApply, QuietScopeBelongsToOneThread)
{
    kit::QuietParameterScope scope;
    std::uint64_t noted = 0;
    ASSERT_TRUE(scope.enter(noted));
    std::uint64_t inner = 0;
    EXPECT_TRUE(scope.enter(inner));  // the owner may nest
    // Both start as true, the opposite of what is expected, so the checks fail if the other thread
    // never wrote them. The join comes before the reads, which keeps them free of a data race.
    bool otherEntered = true;
    bool otherCounted = true;
    std::thread([&] {
        std::uint64_t n = 0;
        otherEntered = scope.enter(n);
        otherCounted = scope.noteChange();
    }).join();
    EXPECT_FALSE(otherEntered);
    EXPECT_FALSE(otherCounted);
    EXPECT_TRUE(scope.noteChange());
    // Each leave gets back the variable its own enter received, innermost first. The scope stays
    // owned until the outer one is left.
    scope.leave(inner);
    scope.leave(noted);
    // The change noted while nested outlives both leaves and can still be taken afterwards.
    EXPECT_TRUE(scope.takeChanged());
    std::thread([&] {
        std::uint64_t n = 0;
        otherEntered = scope.enter(n);
        scope.leave(n);
    }).join();
    EXPECT_TRUE(otherEntered);  // free again after the last leave
}

TEST(KitApply, UnloadOtherLanesEmptiesAllButTheInputLane)
{
    for (const float mode : {1.0f, 2.0f}) {
        ApplyRig r;
        r.inputMode = mode;
        r.inputLane = 1;
        for (int lane : {1, 3, 5}) {
            ZemBuild b = buildOf(fakeInstrument());
            r.inputMode = 2.0f;  // installs without an input-lane move
            ASSERT_TRUE(r.road->applyZemBuild(static_cast<unsigned>(lane), "/kits/l" + std::to_string(lane) + ".zem",
                                              ZemLoadOrigin::System, b, std::nullopt)
                            .message.empty());
            r.inputMode = mode;
        }
        // Lane 4 remembers a path but holds no instrument. It must be forgotten with its own
        // event, apart from the unload events for lanes 3 and 5.
        r.road->laneKit(4).hasPath = true;
        r.road->laneKit(4).path = "/kits/remembered/x.zem";
        // Counts are taken and events cleared after the installs, so the checks below see the
        // effects of unloadOtherLanes alone.
        const std::size_t retired3 = r.cells->lanes[3].retired.entries.size();
        r.events.clear();
        r.road->unloadOtherLanes();
        const bool single = mode < 1.5f;
        EXPECT_NE(r.cells->lanes[1].load(), nullptr);
        EXPECT_EQ(r.cells->lanes[3].load() == nullptr, single);
        EXPECT_EQ(r.cells->lanes[5].load() == nullptr, single);
        // One bit per emptied lane: bit 3 (0x08) plus bit 5 (0x20) make 0x28. Lane 4 had nothing
        // to reset and adds no bit.
        EXPECT_EQ(r.resetMask.load(), single ? 0x28u : 0u);
        EXPECT_EQ(r.road->laneKit(4).hasPath, !single);
        EXPECT_EQ(r.road->laneKit(3).hasPath, !single);
        // The unloaded instrument moves to the lane's retired list instead of being destroyed on
        // the spot.
        EXPECT_EQ(r.cells->lanes[3].retired.entries.size(), retired3 + (single ? 1u : 0u));
        const auto unloaded = r.eventsOf(0x0110);
        const auto forgotten = r.eventsOf(0x0113);
        if (single) {
            ASSERT_EQ(unloaded.size(), 2u);
            EXPECT_EQ(unloaded[0].values, (std::vector<double>{1, 3}));
            EXPECT_EQ(unloaded[1].values, (std::vector<double>{1, 5}));
            ASSERT_EQ(forgotten.size(), 1u);
            EXPECT_EQ(forgotten[0].values, (std::vector<double>{1, 4}));
            EXPECT_EQ(forgotten[0].text, "x.zem");
        } else {
            EXPECT_TRUE(unloaded.empty());
            EXPECT_TRUE(forgotten.empty());
        }
    }
}

TEST(KitApply, UserLoadInDrumModeTakesTheInputLane)
{
    ApplyRig r;
    r.inputMode = 1.0f;
    r.inputLane = 0;
    ZemBuild first = buildOf(fakeInstrument());
    // Kit mode for the first install only; the mode returns to 1.0 before the User load, whose
    // effect on the input lane is what is tested.
    r.inputMode = 2.0f;
    ASSERT_TRUE(r.road->applyZemBuild(0, "/kits/k0.zem", ZemLoadOrigin::System, first, std::nullopt).message.empty());
    r.inputMode = 1.0f;
    // Set after lane 0 has its kit, so this is the level the lane holds when the User load moves
    // the input lane from 0 to 2. The level has to be carried over to lane 2 while lane 0 loses
    // its instrument.
    ASSERT_TRUE(kit::setParameterIfChanged(r.parameters, "kick.level", -6.0f));
    const float kickLevel = r.param(0, "level");
    ZemBuild b = buildOf(fakeInstrument());
    ASSERT_TRUE(r.road->applyZemBuild(2, "/kits/k2.zem", ZemLoadOrigin::User, b, r.nextGeneration(2)).message.empty());
    EXPECT_EQ(r.inputLane, 2);
    EXPECT_TRUE(r.inputLaneChosen);
    EXPECT_EQ(r.cells->lanes[0].load(), nullptr);  // unloaded as another lane
    EXPECT_NE(r.cells->lanes[2].load(), nullptr);
    EXPECT_FLOAT_EQ(r.param(2, "level"), kickLevel);  // the input lane's ordinary parameters came along
}

}  // namespace
}  // namespace kv6::state
