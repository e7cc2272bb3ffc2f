// The lane card's routing models: the routing mode, the route chips' menus, the pedal
// ribbon's rungs and cuts, and the note map's defaults the card falls back on.
#include "ui/edit/EditFixture.h"
#include "midi/NoteMapState.h"
#include "ui/edit/model/RouteModels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv6::test {

namespace route_models_test {

using Items = std::vector<edit::RouteChipItem>;
// The escape bytes are the UTF-8 ellipsis. They are spelled out so the comparison does not depend
// on the encoding the compiler assumes for the source.
const std::string kChoose = "CHOOSE A ZEM\xE2\x80\xA6";
// Equal to the default hatSplits checked in DefaultsOfTheCardsCopy, so the chips are asked about
// the same bands that a fresh note map describes.
const std::array<float, 2> kHatSplits{0.465f, 0.798f};

class RouteChips : public EditModelTest {
protected:
    // Fixes the splits and the kit name, so a test varies only the lane, the zero-based band r,
    // the mode and the lane's active sample, a one-based articulation number.
    edit::RouteChipModel chip(int lane, int r, edit::RouteMode mode, int active = 1)
    {
        return model.routeChipModel(lane, r, mode, kHatSplits, "Kit X", active);
    }
};

}  // namespace route_models_test

using namespace route_models_test;

TEST(NoteMapState, DefaultsOfTheCardsCopy)
{
    const midi::NoteMapState s;
    const auto& m = s.map;
    EXPECT_EQ((std::array<int, 4>{m.mode, m.switchA, m.opennessCc, m.switchB}), (std::array<int, 4>{0, 1, 4, 0}));
    std::vector<int> lanes;
    for (const auto& n : m.laneNotes) {
        lanes.push_back(n.note);
        lanes.push_back(n.channel);
    }
    // Note and channel alternate, one pair per lane in lane order: lane 2 is note 42 and lane 3 is
    // note 45, both on channel 10.
    EXPECT_EQ(lanes, (std::vector<int>{36, 10, 38, 10, 42, 10, 45, 10, 51, 10, 49, 10}));
    EXPECT_EQ(m.tomsAuto, 1);
    EXPECT_EQ(m.hatAuto, 1);
    EXPECT_EQ(m.tomNotes, (std::array<std::uint8_t, 4>{41, 45, 47, 50}));
    EXPECT_EQ(m.hatNotes, (std::array<std::uint8_t, 3>{42, 44, 46}));
    // Splits are the boundaries between neighbouring bands, so each list is one shorter than its
    // notes: three for the four toms, two for the three hat notes.
    EXPECT_EQ(m.tomSplitsHz, (std::array<float, 3>{115.0f, 155.0f, 210.0f}));
    EXPECT_EQ(m.hatSplits, (std::array<float, 2>{0.465f, 0.798f}));
    EXPECT_FALSE(s.oneTrack);
}

TEST(RouteMode, ByLaneAutoFlagKitAndStacking)
{
    midi::NoteMapState on, off;
    off.map.hatAuto = off.map.tomsAuto = 0;
    using M = edit::RouteMode;
    struct Case {
        int lane;
        bool stacking;
        const midi::NoteMapState* map;
        bool kit;
        M mode;
    };
    // Several cases differ from another in a single input. On lane 2, clearing the auto flag turns
    // hatAuto into manual, and switching stacking off gives none. On lane 3, losing the kit gives
    // manual even though the auto flag is still on.
    for (const Case k : {Case{2, true, &on, true, M::hatAuto}, Case{3, true, &on, true, M::tomAuto},
                         Case{2, true, &off, true, M::manual}, Case{3, true, &on, false, M::manual},
                         Case{1, true, &on, true, M::none}, Case{2, false, &on, true, M::none}}) {
        SCOPED_TRACE(testing::Message() << k.lane << k.stacking << k.kit);
        EXPECT_EQ(edit::routeModeOf(k.lane, k.stacking, *k.map, k.kit), k.mode);
    }
    EXPECT_EQ(edit::routeChipCount(M::hatAuto), 3);
    EXPECT_EQ(edit::routeChipCount(M::tomAuto), 4);
    EXPECT_EQ(edit::routeChipCount(M::manual), 0);
    EXPECT_STREQ(edit::routeChipLabel(M::tomAuto, 3), "HIGH");
    EXPECT_STREQ(edit::routeChipLabel(M::hatAuto, 1), "HALF");
}

TEST_F(RouteChips, TomChipsListTheTomsInUse)
{
    fake.articulations[3] = {"Floor", "Mid", "High"};
    // Entries are one-based articulation numbers, one per band, and an item's id is that number
    // plus one. Band 0 holds 1 and selects id 2; band 3 holds 3 and selects id 4.
    model.panels.lanes[3].zoneArticulation = {1, 2, 2, 3};
    auto c = chip(3, 0, edit::RouteMode::tomAuto);
    EXPECT_EQ(c.items, (Items{{2, "FLOOR", false}, {3, "MID", false}, {4, "HIGH", false}, {901, kChoose, true}}));
    EXPECT_EQ(c.selected, 2);
    EXPECT_TRUE(c.enabled);
    EXPECT_EQ(c.tooltip, "Plays Floor. Choose which sound this tom plays, or a ZEM of its own.");
    EXPECT_EQ(chip(3, 3, edit::RouteMode::tomAuto).selected, 4);

    // A route to an articulation no longer in use shows the lane's active sample,
    // placed among the items in order.
    fake.presence[3] = {true, false, true};
    // Band 1 routes to articulation 2, which is now absent. The active sample passed here is also
    // 2, so id 3 is selected and MID returns between FLOOR and HIGH.
    c = chip(3, 1, edit::RouteMode::tomAuto, 2);
    EXPECT_EQ(c.items, (Items{{2, "FLOOR", false}, {3, "MID", false}, {4, "HIGH", false}, {901, kChoose, true}}));
    EXPECT_EQ(c.selected, 3);
    // One tom in use: the other tooltip.
    fake.presence[3] = {true, false, false};
    EXPECT_EQ(chip(3, 0, edit::RouteMode::tomAuto).tooltip, "Plays Floor. Choose a ZEM to give this tom its own sound.");
}

TEST_F(RouteChips, ABandWithItsOwnKit)
{
    fake.articulations[3] = {"Floor", "Mid"};
    // The key is lane and band, so only band 1 of lane 3 has its own kit.
    fake.classSlots[{3, 1}] = {true, "Big Kit", "Low", 0};
    const auto c = chip(3, 1, edit::RouteMode::tomAuto);
    // The band's own sound replaces the lane's articulations in the menu. The item's last field is
    // true on the first action after the sounds, here 902, and so false on 901.
    EXPECT_EQ(c.items, (Items{{900, "BIG KIT \xC2\xB7 LOW", false}, {902, "USE KIT X", true}, {901, kChoose, false}}));
    EXPECT_EQ(c.selected, 900);
    EXPECT_EQ(c.tooltip, "Plays Big Kit \xC2\xB7 Low, its own ZEM. Choose another ZEM, or use Kit X again.");
    EXPECT_EQ(edit::ownZemDisplayName({true, "Big Kit", "", 0}), "Big Kit");
    // Stacking off: no own kit is offered.
    model.stackingEnabled = [] { return false; };
    // The slot is still filled, but the chip ignores it and selects articulation 1 as id 2.
    EXPECT_EQ(chip(3, 1, edit::RouteMode::tomAuto).selected, 2);  // the active sample 1
}

TEST_F(RouteChips, HatChipsNameTheRungTheirBandPlays)
{
    fake.articulations[2] = {"Closed", "Half", "Open"};
    model.panels.lanes[2].zoneArticulation = {1, 2, 3, 0};
    std::vector<std::string> texts;
    for (int r = 0; r < 3; ++r) {
        const auto c = chip(2, r, edit::RouteMode::hatAuto);
        // An assertion, because the lines below index both items and must not run on a shorter
        // list.
        ASSERT_EQ(c.items.size(), 2u);
        // The id is the same for every hat band; only the text tells which rung plays.
        EXPECT_EQ(c.items[0].id, 903);
        EXPECT_EQ(c.items[1], (edit::RouteChipItem{901, kChoose, true}));
        EXPECT_EQ(c.selected, 903);
        texts.push_back(c.items[0].text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"CLOSED", "HALF", "OPEN"}));
    EXPECT_EQ(chip(2, 0, edit::RouteMode::hatAuto).tooltip,
              "Plays Closed. Choose a ZEM to give these hits a sound of their own.");
    // No bands assigned: the ladder 3, 1, 2 decides (HALF aims between the note map's splits).
    model.panels.lanes[2].zoneArticulation = {};
    model.panels.lanes[2].ladderOrder = {3, 1, 2};
    // The ladder holds articulation numbers in rung order: the first rung is 3 (Open), the second
    // 1 (Closed), the last 2 (Half). A chip's own label therefore need not match the sound it
    // names.
    EXPECT_EQ(chip(2, 0, edit::RouteMode::hatAuto).items[0].text, "OPEN");
    EXPECT_EQ(chip(2, 1, edit::RouteMode::hatAuto).items[0].text, "CLOSED");
    EXPECT_EQ(chip(2, 2, edit::RouteMode::hatAuto).items[0].text, "HALF");
}

TEST(LadderRungs, StoredLadderMaskAndClaimed)
{
    const std::vector<bool> inUse{true, true, true, false};
    struct Case {
        const char* what;
        std::array<std::uint8_t, 16> order;
        // Bit 0 stands for articulation 1, so 0x2 claims articulation 2 and 0x5 allows 1 and 3. A
        // mask of 0 restricts nothing.
        std::uint16_t mask, claimed;
        std::vector<int> rungs;
    };
    // Claimed rungs drop out unless that would empty the ladder, as with 0x7. In the repeats case
    // the second 3, the unused 4 and the out-of-range 17 go, and the 0 is skipped without ending
    // the list, so the 2 behind it survives. With no stored order the articulations in use follow
    // in number order.
    for (const Case& k : std::vector<Case>{
             {"stored", {3, 1, 2}, 0, 0, {3, 1, 2}},
             {"stored, 2 claimed", {3, 1, 2}, 0, 0x2, {3, 1}},
             {"every rung claimed", {3, 1, 2}, 0, 0x7, {3, 1, 2}},
             {"repeats, unused and out of range", {3, 3, 4, 17, 1, 0, 2}, 0, 0, {3, 1, 2}},
             {"in use", {}, 0, 0, {1, 2, 3}},
             {"allowed by the mask", {}, 0x5, 0, {1, 3}},
         }) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(edit::ladderRungs(k.order, k.mask, inUse, k.claimed), k.rungs);
    }
}

TEST_F(RouteChips, RibbonCutsAndCandidates)
{
    fake.articulations[2] = {"Closed", "Pedal", "Half", "Open"};
    fake.detectionViews[2].excludeClaimed = 1;  // "Pedal" is claimed
    model.panels.lanes[2].ladderOrder = {1, 2, 3, 4};
    auto ribbon = model.ribbonModel(2);
    EXPECT_EQ(ribbon.rungs, (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(ribbon.rungNames, (std::vector<std::string>{"Closed", "Half", "Open"}));
    // Three rungs need two cuts, and the defaults lie at a quarter and three quarters, not at
    // thirds.
    EXPECT_EQ(ribbon.cuts, (std::vector<float>{0.25f, 0.75f}));
    EXPECT_EQ(ribbon.cutSet, (std::vector<bool>{false, false}));
    model.panels.lanes[2].ladderCuts[0] = 40;
    model.panels.lanes[2].ladderCuts[1] = 100;  // not a percentage
    // The ribbon variable is a copy, so it has to be fetched again to see the new cuts. The stored
    // 40 becomes 0.4 and counts as set; the stored 100 leaves the default 0.75, unset.
    ribbon = model.ribbonModel(2);
    EXPECT_EQ(ribbon.cuts, (std::vector<float>{0.4f, 0.75f}));
    EXPECT_EQ(ribbon.cutSet, (std::vector<bool>{true, false}));
    EXPECT_EQ(model.rungCandidates(2), (std::vector<int>{1, 3, 4}));

    fake.detectionViews[2].excludeClaimed = 0;
    EXPECT_EQ(model.rungCandidates(2), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(model.ribbonModel(2).rungs, (std::vector<int>{1, 2, 3, 4}));
    fake.articulations[2] = {"Pedal"};
    fake.detectionViews[2].excludeClaimed = 1;
    EXPECT_EQ(model.rungCandidates(2), (std::vector<int>{1}));  // all claimed: every one
    // The stored ladder still lists 1 to 4, but only articulation 1 exists now, and a single rung
    // has no boundary to cut.
    EXPECT_TRUE(model.ribbonModel(2).cuts.empty());
}

}  // namespace kv6::test
