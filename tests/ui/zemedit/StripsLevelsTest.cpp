// Filter strips, the room slot numbering, the level rows and the room channel level
// panel.
#include "OverlayFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kv6::test::zem {
namespace {

// Two routes lead into the checks. The slot and numbering tests turn a table of specs into a bare
// model with buildLayers and call the logic functions on it, while the overlay tests write a kit,
// open it through its deps and compare what the overlay derived from it. The strips and the level
// button follow a direct change to the model only in a refresh call, so the tests call
// refreshFilterStrips or refreshLevelButton after such a change; levelRows reads the model when it
// is called. The panel tests run ChannelLevelPanel alone first, with recorded callbacks, and then
// inside the overlay with undo and the live hooks. Drags are simulated by calling onDragStart,
// setValue and onDragEnd in that order.
class Strips : public WidgetTest {};

// A model of layers given by (order, channel code, second code, samples), built by hand.
struct LayerSpec {
    // The tables use -1 for the default row. Display order does not come from this field but from
    // the ids.
    std::int32_t order;
    // An empty value and 0 are different inputs: {} means the layer has no channel code, 0 is a
    // real code that gives slot 0.
    std::optional<std::uint64_t> code;
    // The tables set this on the default row only, where it can decide the slot when there is no
    // channel code.
    std::optional<std::uint64_t> second;
    // How many samples buildLayers creates on the layer; with 0 the layer counts as empty unless
    // keepListed is set.
    int samples = 0;
    std::uint64_t id = 0;  // 0: its position + 1
    // Nonzero makes a layer without samples count as in use, so its slot is not offered again.
    std::uint8_t keepListed = 0;
};

// Fills the model directly, without a kit file or overlay. Layer i of the specs becomes index i of
// m.layers, so the expected vectors in the tables can be read by position.
void buildLayers(logic::ZemEditModel& m, const std::vector<LayerSpec>& specs)
{
    m.clear();
    for (std::size_t i = 0; i < specs.size(); ++i) {
        logic::Def d;
        d.id = specs[i].id != 0 ? specs[i].id : i + 1;
        d.name = "L" + std::to_string(i);
        d.order = specs[i].order;
        d.channelCode = specs[i].code;
        d.secondCode = specs[i].second;
        d.keepListed = specs[i].keepListed;
        m.layers.push_back(d);
        for (int k = 0; k < specs[i].samples; ++k) {
            logic::Sample s;
            // Uids are unique across layers as long as a layer has at most 1000 samples: the
            // second sample of the first layer gets 1001, the first sample of the second layer
            // 2000.
            s.uid = 1000 * (i + 1) + static_cast<std::uint64_t>(k);
            s.layer = static_cast<std::int32_t>(i);
            // The index entry has to be written before the push_back, because the current size is
            // the position the sample is about to take.
            m.sampleIndex[s.uid] = static_cast<std::uint32_t>(m.samples.size());
            m.samples.push_back(s);
        }
    }
    // Leaves exactly one articulation row with default values; the samples above do not set an
    // articulation themselves.
    m.articulations.resize(1);
}

TEST_F(Strips, ChannelLabel)
{
    // Only a leading "room", in any letter case, is replaced, and the rest of the name is kept as
    // it is. The match does not stop at a word end, so "rOoMs" becomes "Room channels", while
    // "roo" is too short and stays unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"Direct", "Direct"}, {"room", "Room channel"}, {"ROOM b", "Room channel b"}, {"Overheads", "Overheads"},
        {"Room 2", "Room channel 2"}, {"roo", "roo"}, {"", ""}, {"rOoMs", "Room channels"}};
    for (const auto& [name, label] : cases)
        EXPECT_EQ(logic::channelLabel(name), label) << name;
}

TEST_F(Strips, RoomSlots)
{
    struct Case {
        const char* what;
        std::vector<LayerSpec> layers;
        // Expected slots by layer index, for the second argument of assignRoomSlots false and
        // true. For codes 0 and 6 the results are {0, 1} and {0, 6}: with false the code-6 layer
        // moves to the lowest free room slot, with true it keeps 6.
        std::vector<std::int32_t> without, with;
    };
    // 2^31, the first value that does not fit a std::int32_t slot. As a channel code it gives -1
    // with false and a free room slot with true, while huge - 1 is passed through unchanged.
    const std::uint64_t huge = 0x80000000ull;
    const Case cases[] = {
        {"no channel code", {{0, {}, {}}}, {6}, {0}},
        {"codes 0, 1, 2", {{0, 0, {}}, {1, 1, {}}, {2, 2, {}}}, {0, 1, 2}, {0, 1, 2}},
        {"two code-6 layers without a direct one", {{0, 6, {}}, {1, 6, {}}}, {0, 1}, {6, 6}},
        {"code 6 after a direct layer", {{0, 0, {}}, {1, 6, {}}}, {0, 1}, {0, 6}},
        {"code 6 when 1..3 are taken", {{0, 0, {}}, {1, 1, {}}, {2, 2, {}}, {3, 3, {}}, {4, 6, {}}},
         {0, 1, 2, 3, 6}, {0, 1, 2, 3, 6}},
        {"the default row with second code 0", {{-1, {}, 0}}, {0}, {1}},
        {"the default row with a second code already used", {{0, 2, {}}, {-1, {}, 2}}, {2, 2}, {2, 1}},
        {"the default row with a free second code", {{-1, {}, 2}, {0, 1, {}}}, {2, 1}, {2, 1}},
        {"the default row without a second code", {{0, 0, {}}, {-1, {}, {}}}, {0, 1}, {0, 1}},
        {"second code above 3", {{-1, {}, 4}}, {1}, {1}},
        {"a code above 2^31 - 1", {{0, huge, {}}, {1, 0, {}}}, {-1, 0}, {1, 0}},
        {"one step inside", {{0, huge - 1, {}}}, {static_cast<std::int32_t>(huge - 1)}, {static_cast<std::int32_t>(huge - 1)}},
        {"no room slot left for the default row", {{0, 1, {}}, {1, 2, {}}, {2, 3, {}}, {-1, {}, {}}}, {1, 2, 3, -1},
         {1, 2, 3, -1}},
    };
    for (const Case& c : cases) {
        logic::ZemEditModel m;
        buildLayers(m, c.layers);
        // Both calls use the same model, so the second expectation also relies on the first call
        // leaving the layers as they were built.
        EXPECT_EQ(logic::assignRoomSlots(m, false), c.without) << c.what;
        EXPECT_EQ(logic::assignRoomSlots(m, true), c.with) << c.what;
    }
}

TEST_F(Strips, NextRoomSlot)
{
    struct Case {
        const char* what;
        std::vector<LayerSpec> layers;
        // Read as slot, layer, canAdd. Layer is the index of an empty layer to reuse, or -1 when a
        // new one is needed; {0, -1, false} is the result when slots 1 to 3 are all in use.
        logic::NextRoomSlot next;
    };
    // In the display order case both layers have code 1 and no samples. Their ids are 9 and 4, so
    // the layer at index 1 comes first and is chosen, although its order value is the higher one.
    const Case cases[] = {
        {"codes 0, 1, 2 with samples: slot 3 on a new layer",
         {{0, 0, {}, 1}, {1, 1, {}, 1}, {2, 2, {}, 1}}, {3, -1, true}},
        {"an empty slot-3 layer is reused", {{0, 0, {}, 1}, {1, 1, {}, 1}, {2, 2, {}, 1}, {3, 3, {}, 0}}, {3, 3, true}},
        {"slots 1, 2, 3 all hold samples", {{0, 0, {}, 1}, {1, 1, {}, 1}, {2, 2, {}, 1}, {3, 3, {}, 1}}, {0, -1, false}},
        {"a kept-listed layer is in use", {{0, 1, {}, 0, 0, 1}, {1, 2, {}, 1}}, {3, -1, true}},
        {"the first empty layer by display order",
         {{0, 1, {}, 0, 9}, {1, 1, {}, 0, 4}}, {1, 1, true}},
        {"nothing yet", {{-1, {}, 0}}, {1, -1, true}},
    };
    for (const Case& c : cases) {
        logic::ZemEditModel m;
        buildLayers(m, c.layers);
        const auto got = logic::nextRoomSlot(m);
        EXPECT_EQ(got.slot, c.next.slot) << c.what;
        EXPECT_EQ(got.layer, c.next.layer) << c.what;
        EXPECT_EQ(got.canAdd, c.next.canAdd) << c.what;
    }
}

TEST_F(Strips, OrdersAndStripItems)
{
    KitSpec spec;
    // The ids are out of sequence on purpose of the order check: 5, 2, 9, 7 sort to 2, 5, 7, 9,
    // which are the indices 1, 0, 3, 2.
    spec.layers = {layer(5, std::string("Direct"), 0), layer(2, std::string("room"), 1), layer(9, std::string("ROOM b"), 2),
                   layer(7, std::string("Overheads"), 6)};
    spec.articulations = {articulation(3, std::string("Rim")), articulation(1, std::string("Center"))};
    // Layer 7 (Overheads, index 3) and articulation 3 (Rim, index 0) get no sample, so the default
    // listing leaves both out.
    for (const std::uint64_t l : {5u, 2u, 9u}) {
        KitSample s;
        s.layer = l;
        s.articulation = 1;
        spec.samples.push_back(s);
    }
    auto overlay = openOverlay(depsFor(writeZemKit(spec)));
    auto& m = overlay->viewModel.model;
    EXPECT_EQ(logic::displayOrder(m, logic::DefList::layers), (std::vector<std::int32_t>{1, 0, 3, 2}));
    // The layer without samples is not listed without the option.
    EXPECT_EQ(overlay->channelOrder, (std::vector<std::int32_t>{1, 0, 2}));
    EXPECT_EQ(overlay->roomChannelStrip.labels,
              juce::StringArray({"ALL", "Room channel", "Direct", "Room channel b", "+"}));
    EXPECT_EQ(overlay->articulationOrder, (std::vector<std::int32_t>{1}));
    EXPECT_EQ(overlay->articulationStrip.labels, juce::StringArray({"ALL", "Center", "+"}));
    EXPECT_EQ(overlay->roomChannelStrip.selected, 0);
    // The filter on a listed layer selects its item; on an unlisted one "ALL".
    m.layerFilter = 2;
    overlay->refreshFilterStrips();
    EXPECT_EQ(overlay->roomChannelStrip.selected, 3);
    m.layerFilter = 3;
    overlay->refreshFilterStrips();
    EXPECT_EQ(overlay->roomChannelStrip.selected, 0);
    // Overheads (code 6, after the direct channel) takes room slot 3, but holds no
    // sample: "+" is enabled and would reuse it.
    EXPECT_EQ(logic::assignRoomSlots(m, false), (std::vector<std::int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(overlay->roomChannelStrip.disabled.getLast(), 0);
    // Listing the layer changes two results at once. The filter still on layer 3 now finds it at
    // position 2 and selects item 3, and slots 1 to 3 are all in use, so "+" is disabled.
    m.layers[3].keepListed = 1;
    overlay->refreshFilterStrips();
    EXPECT_EQ(overlay->channelOrder, (std::vector<std::int32_t>{1, 0, 3, 2}));
    EXPECT_EQ(overlay->roomChannelStrip.selected, 3);
    EXPECT_EQ(overlay->roomChannelStrip.disabled.getLast(), 1);
    EXPECT_EQ(overlay->drumTypeChip.getSelectedId(), 6);

    // With the room-pairing option every layer is listed, and a fourth disables "+".
    auto maker = openOverlay(depsFor(writeZemKit(spec), true));
    EXPECT_EQ(maker->channelOrder, (std::vector<std::int32_t>{1, 0, 3, 2}));
    EXPECT_EQ(maker->articulationOrder, (std::vector<std::int32_t>{1, 0}));
    EXPECT_EQ(maker->roomChannelStrip.disabled.getLast(), 1);
    EXPECT_EQ(maker->articulationStrip.disabled.getLast(), 0);
    // Removes Overheads, the last layer in the model, which brings the count back to three and
    // enables "+" again.
    maker->viewModel.model.layers.pop_back();
    maker->refreshFilterStrips();
    EXPECT_EQ(maker->roomChannelStrip.disabled.getLast(), 0);
    auto& arts = maker->viewModel.model.articulations;
    // The limit is tested on both sides: 127 articulations still allow "+", the 128th disables it.
    // The loop starts with two rows, so the new ids run from 12 upwards and do not meet the kit's
    // ids 1 and 3 or the 500 added later.
    while (arts.size() < 127)
        arts.push_back(logic::Def{arts.size() + 10, "A"});
    maker->refreshFilterStrips();
    EXPECT_EQ(maker->articulationStrip.disabled.getLast(), 0);
    arts.push_back(logic::Def{500, "A"});
    maker->refreshFilterStrips();
    EXPECT_EQ(maker->articulationStrip.disabled.getLast(), 1);
}

TEST_F(Strips, SetItemEnabledAndFlash)
{
    ui::zemedit::ReorderStrip strip;
    strip.labels = juce::StringArray({"ALL", "A", "B", "+"});
    strip.setItemEnabled(3, false);
    // Disabling item 3 must leave one entry for each of the four labels, although the test never
    // fills the array itself.
    EXPECT_EQ(strip.disabled, (juce::Array<bool>{false, false, false, true}));
    strip.setItemEnabled(4, false);  // outside: nothing
    strip.setItemEnabled(-1, false);
    EXPECT_EQ(strip.disabled, (juce::Array<bool>{false, false, false, true}));

    ui::zemedit::TriggerRecord record;
    const std::uint32_t now = 100000;
    record.stamp(2, now - 200);  // row 2 played 200 ms ago
    record.stamp(0, now - 900);  // row 0 long ago
    // The order {2, 0} maps strip item 1 to row 2 and item 2 to row 0, since "ALL" sits in front.
    // A stamp 200 ms old gives full brightness and one 900 ms old gives none; "ALL" and "+" stay
    // dark.
    EXPECT_TRUE(ui::zemedit::ZemEditOverlay::flashStrip(record, {2, 0}, now, strip));
    EXPECT_EQ(strip.flash, (std::vector<float>{0.0f, 1.0f, 0.0f, 0.0f}));
    // Neither row 0 nor row 1, which was never stamped, is lit. The result is false and the flash
    // left by the previous call is cleared.
    EXPECT_FALSE(ui::zemedit::ZemEditOverlay::flashStrip(record, {0, 1}, now, strip));
    EXPECT_EQ(strip.flash, (std::vector<float>{0.0f, 0.0f, 0.0f, 0.0f}));
}

TEST_F(Strips, LevelRows)
{
    struct Case {
        const char* what;
        bool maker;
        std::vector<fmt::LayerEntry> layers;
        // Layer ids, not indices; each gets one sample. Without the room-pairing option this
        // decides which layers have a row.
        std::vector<std::uint64_t> sampleLayers;
        std::vector<std::pair<std::string, double>> rows;
    };
    // A missing level means different things: the direct row falls back to 1.0, a room row to 0.0,
    // and with the room-pairing option a room row also falls back to 1.0. The slot-0 row is called
    // "Direct" even though its layer is named "Close".
    const Case cases[] = {
        {"only the default row", false, {}, {1}, {{"Direct", 1.0}}},
        {"room A without levels", false, {layer(1, std::string("Close"), 0), layer(2, std::string("Room"), 1)}, {1, 2},
         {{"Direct", 1.0}, {"Room", 0.0}}},
        {"recorded levels", false, {layer(1, std::string("Close"), 0, 0.5), layer(2, std::string("Room"), 1, 0.25)}, {1, 2},
         {{"Direct", 0.5}, {"Room", 0.25}}},
        {"a layer without samples is not listed", false, {layer(1, std::string("Close"), 0), layer(2, std::string("Room"), 1)},
         {1}, {{"Direct", 1.0}}},
        {"slot 6 has no row", false, {layer(1, std::string("Close"), 0), layer(2, std::string("Far"))}, {1, 2},
         {{"Direct", 1.0}}},
        {"room-pairing option: recorded level, else full", true,
         {layer(1, std::string("Close"), 0), layer(2, std::string("Room"), 1, 0.3), layer(3, std::string("Room 2"), 2)}, {1},
         {{"Direct", 1.0}, {"Room", 0.3}, {"Room 2", 1.0}}},
    };
    for (const Case& c : cases) {
        KitSpec spec;
        spec.layers = c.layers;
        for (const auto l : c.sampleLayers) {
            KitSample s;
            s.layer = l;
            spec.samples.push_back(s);
        }
        auto overlay = openOverlay(depsFor(writeZemKit(spec), c.maker));
        const auto rows = overlay->levelRows();
        ASSERT_EQ(rows.size(), c.rows.size()) << c.what;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].name, c.rows[i].first) << c.what;
            EXPECT_DOUBLE_EQ(rows[i].level, c.rows[i].second) << c.what;
            // Without live-level hooks a row reports -1, which tells the panel to make no live
            // calls for it.
            EXPECT_EQ(rows[i].roomSlot, -1) << c.what;
        }
    }
    // A stored default level wins; the live-level hooks give the rows their slots.
    KitSpec spec;
    spec.layers = {layer(1, std::string("Close"), 0, 0.5), layer(2, std::string("Room"), 1)};
    for (const std::uint64_t l : {1u, 2u}) {
        KitSample s;
        s.layer = l;
        spec.samples.push_back(s);
    }
    ZemEditDeps live = depsFor(writeZemKit(spec));
    // An empty hook is enough here: the test reads only the slots that the rows report and never
    // starts a drag.
    live.liveLevelBegin = [](int) {};
    auto overlay = openOverlay(live);
    // Set on the open model with no refresh in between. The layer has no recorded level, so
    // without the stored default the row would show 0.0.
    overlay->viewModel.model.layers[1].defaultLevel = 0.75;
    const auto rows = overlay->levelRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_DOUBLE_EQ(rows[1].level, 0.75);
    EXPECT_EQ(rows[0].roomSlot, 0);
    EXPECT_EQ(rows[1].roomSlot, 1);
    EXPECT_TRUE(overlay->levelsButton.isEnabled());
    EXPECT_EQ(overlay->levelsButton.getTooltip(), "Room channel default levels");
}

TEST_F(Strips, LevelButtonWithoutRows)
{
    // A layer without a room slot (no code, no second code on a kit row) gives no rows.
    KitSpec spec;
    spec.layers = {layer(1, std::string("Far"))};
    spec.samples = {KitSample{}};
    auto overlay = openOverlay(depsFor(writeZemKit(spec)));
    EXPECT_TRUE(overlay->levelRows().empty());
    EXPECT_FALSE(overlay->levelsButton.isEnabled());
    EXPECT_EQ(overlay->levelsButton.getTooltip(), "No channel of this zem carries a default level");
    // The call itself has to refuse to open an empty panel; the disabled button does not protect
    // it, because the test bypasses the click.
    overlay->toggleLevelPanel();
    EXPECT_EQ(overlay->levelPanel, nullptr);
}

// ------------------------------------------------------------------- the panel

using Panel = ui::zemedit::ZemEditOverlay::ChannelLevelPanel;

TEST_F(Strips, PercentText)
{
    // Halves round up, so 12.5 gives 13 while 12.49 gives 12. Results are limited to 0 to 100, and
    // a value that is not finite gives 0, even positive infinity, which a plain upper limit would
    // turn into 100.
    const std::pair<double, const char*> cases[] = {
        {99.5, "100 %"}, {99.49, "99 %"}, {12.49, "12 %"}, {12.5, "13 %"}, {0.0, "0 %"}, {-0.01, "0 %"},
        {150.0, "100 %"}, {100.0, "100 %"}, {std::nan(""), "0 %"}, {INFINITY, "0 %"}, {-INFINITY, "0 %"}};
    for (const auto& [value, text] : cases)
        EXPECT_EQ(Panel::percentText(value), text) << value;
}

// Row i gets layer index i and id 10 + i, which is why the commits further down read "commit 0 10"
// and "commit 2 12". All rows share one slot unless a test changes it.
std::vector<Panel::Row> rowsOf(std::vector<std::pair<std::string, double>> named, std::int32_t slot = 1)
{
    std::vector<Panel::Row> rows;
    for (std::size_t i = 0; i < named.size(); ++i)
        rows.push_back({static_cast<std::uint32_t>(i), 10 + i, named[i].first, named[i].second, slot});
    return rows;
}

TEST_F(Strips, PanelSizeAndColumns)
{
    Panel panel;
    panel.rebuild(rowsOf({{"A", 1.0}, {"B", 1.0}, {"C", 1.0}}), 0);
    // Each row adds 30 px and each gap between rows 4 px, on top of the 58 px an empty panel has:
    // 58 + 3 * 30 + 2 * 4 = 156.
    EXPECT_EQ(panel.getHeight(), 156);
    EXPECT_EQ(panel.labelWidth, 64);
    EXPECT_EQ(panel.sliders.size(), 3u);
    EXPECT_EQ(panel.sliders[0]->getName(), "A default level");
    EXPECT_EQ(panel.sliders[0]->getMaximum(), 100.0);
    EXPECT_EQ(panel.sliders[0]->getInterval(), 1.0);
    EXPECT_EQ(panel.sliders[0]->getTextValueSuffix(), " %");
    EXPECT_EQ(panel.getWidth(), panel.labelWidth + panel.percentWidth + 228);
    // The label column follows the longest name within limits: short names and an empty panel give
    // 64 px, and 80 wide letters stop at 160 px.
    panel.rebuild(rowsOf({{std::string(80, 'W'), 1.0}}), 0);
    EXPECT_EQ(panel.labelWidth, 160);
    EXPECT_EQ(panel.getHeight(), 30 + 54 + 4);
    panel.rebuild({}, 0);
    EXPECT_EQ(panel.getHeight(), 58);
    EXPECT_EQ(panel.labelWidth, 64);
    EXPECT_TRUE(panel.sliders.empty());
}

TEST_F(Strips, PanelLevelsTooltipsAndCommits)
{
    Panel panel;
    std::vector<std::string> calls;
    std::vector<double> commits;
    // All four callbacks write to one list, so the comparisons also check the order between them.
    // Levels go to a separate list, where they can be compared as doubles.
    panel.onCommit = [&](std::uint32_t layer, std::uint64_t id, double level) {
        calls.push_back("commit " + std::to_string(layer) + " " + std::to_string(id));
        commits.push_back(level);
    };
    panel.onDragStart = [&](int slot) { calls.push_back("start " + std::to_string(slot)); };
    panel.onLiveChange = [&](int slot, double percent) {
        calls.push_back("live " + std::to_string(slot) + " " + std::to_string(static_cast<int>(percent)));
    };
    panel.onDragEnd = [&](int slot, bool changed) {
        calls.push_back("end " + std::to_string(slot) + (changed ? " changed" : " same"));
    };
    // Two levels lie outside 0 to 1. 2.0 shows as 100 on the slider while the tooltip gives the
    // real value, 20 * log10(2) = 6.0 dB, and -1.0 shows as 0.
    auto rows = rowsOf({{"Direct", 2.0}, {"Room", 1.0}, {"Far", -1.0}});
    rows[2].roomSlot = -1;
    panel.rebuild(rows, 3);
    EXPECT_EQ(panel.sliders[0]->getValue(), 100.0);
    EXPECT_TRUE(panel.sliders[0]->getTooltip().contains("(+6.0 dB)"));
    EXPECT_EQ(panel.sliders[0]->getTooltip(),
              "Stored above the full recorded level (+6.0 dB). Moving the slider replaces it.");
    EXPECT_EQ(panel.sliders[1]->getTooltip(), "The level this channel starts at when the zem is loaded");
    EXPECT_EQ(panel.sliders[2]->getValue(), 0.0);
    EXPECT_EQ(panel.sliders[0]->laneIndex, 3);
    // A drag to 80 % and a release commits 0.8.
    auto& s0 = *panel.sliders[0];
    s0.onDragStart();
    // The synchronous notification runs the change callback inside setValue, so "live 1 80" is
    // recorded before the drag ends.
    s0.setValue(80.0, juce::sendNotificationSync);
    s0.onDragEnd();
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_DOUBLE_EQ(commits[0], 0.8);
    // The live audition ends before the commit is sent. Slider values are percent and the
    // committed level is a fraction, so 80 becomes 0.8.
    EXPECT_EQ(calls, (std::vector<std::string>{"start 1", "live 1 80", "end 1 changed", "commit 0 10"}));
    // A release at the start value commits nothing.
    calls.clear();
    auto& s1 = *panel.sliders[1];
    s1.onDragStart();
    s1.onDragEnd();
    EXPECT_EQ(calls, (std::vector<std::string>{"start 1", "end 1 same"}));
    // A row without a live slot commits but calls no live hook.
    calls.clear();
    auto& s2 = *panel.sliders[2];
    s2.onDragStart();
    s2.setValue(30.0, juce::sendNotificationSync);
    s2.onDragEnd();
    EXPECT_EQ(calls, (std::vector<std::string>{"commit 2 12"}));
    EXPECT_DOUBLE_EQ(commits.back(), 0.3);
    // A drag end on a row that is not dragged does nothing.
    calls.clear();
    s1.onDragEnd();
    EXPECT_TRUE(calls.empty());

    // Same structure, new levels: the sliders stay, the dragged one keeps its value.
    std::vector<const void*> before;
    for (const auto& s : panel.sliders)
        before.push_back(s.get());
    s1.onDragStart();
    s1.setValue(42.0, juce::sendNotificationSync);
    // Drops the start and live entries of the drag just begun, so that the list shows only what
    // the rebuilds cause.
    calls.clear();
    rows[0].level = 0.5;
    rows[1].level = 0.1;
    panel.rebuild(rows, 3);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(panel.sliders[i].get(), before[i]);
    // Row 0 takes its new level, 0.5 as 50, and loses the tooltip for levels above full. Row 1
    // ignores its new 0.1 because it is being dragged.
    EXPECT_EQ(panel.sliders[0]->getValue(), 50.0);
    EXPECT_EQ(panel.sliders[1]->getValue(), 42.0);
    EXPECT_EQ(panel.draggedRow, 1);
    EXPECT_EQ(panel.sliders[0]->getTooltip(), "The level this channel starts at when the zem is loaded");
    // A renamed row: new sliders, and the drag ends with (slot, false) and no commit.
    rows[1].name = "Room 2";
    // From here on s0, s1 and s2 refer to the replaced sliders, so the checks go through
    // panel.sliders. The dragged 42 is dropped, and the new slider shows the row's own level, 0.1
    // as 10.
    panel.rebuild(rows, 3);
    EXPECT_EQ(calls, (std::vector<std::string>{"end 1 same"}));
    EXPECT_EQ(panel.draggedRow, -1);
    EXPECT_EQ(panel.sliders[1]->getName(), "Room 2 default level");
    EXPECT_EQ(panel.sliders[1]->getValue(), 10.0);
}

TEST_F(Strips, PanelOnTheOverlay)
{
    KitSpec spec;
    spec.layers = {layer(1, std::string("Close"), 0), layer(2, std::string("Room"), 1)};
    for (const std::uint64_t l : {1u, 2u}) {
        KitSample s;
        s.layer = l;
        spec.samples.push_back(s);
    }
    // Declared before the overlay because the hooks hold a reference to it and must not outlive
    // it.
    std::vector<std::string> live;
    ZemEditDeps deps = depsFor(writeZemKit(spec));
    deps.liveLevelBegin = [&live](int slot) { live.push_back("begin " + std::to_string(slot)); };
    deps.liveLevelSet = [&live](int slot, double) { live.push_back("set " + std::to_string(slot)); };
    deps.liveLevelEnd = [&live](int slot, bool commit) {
        live.push_back("end " + std::to_string(slot) + (commit ? " commit" : " revert"));
    };
    auto overlay = openOverlay(deps);
    overlay->toggleLevelPanel();
    ASSERT_NE(overlay->levelPanel, nullptr);
    auto& panel = *overlay->levelPanel;
    // Under the button, 4 px below it.
    EXPECT_EQ(panel.getX(), overlay->levelsButton.getX());
    EXPECT_EQ(panel.getY(), overlay->levelsButton.getBottom() + 4);
    // Room A starts at 0 (no default, no recorded level); a release at 80 % runs the
    // command, which the undo manager can undo.
    ASSERT_EQ(panel.sliders.size(), 2u);
    EXPECT_EQ(panel.sliders[1]->getValue(), 0.0);
    panel.sliders[1]->onDragStart();
    panel.sliders[1]->setValue(80.0, juce::sendNotificationSync);
    panel.sliders[1]->onDragEnd();
    auto& m = overlay->viewModel.model;
    EXPECT_EQ(m.layers[1].defaultLevel, std::optional<double>(0.8));
    EXPECT_EQ(overlay->history.getUndoDescription(), "Set room channel default level");
    // The commit changes the model while the panel is open. The panel must survive that, and its
    // slider must show the committed 80 and not jump back.
    ASSERT_NE(overlay->levelPanel, nullptr);
    EXPECT_EQ(overlay->levelPanel->sliders[1]->getValue(), 80.0);
    overlay->history.undo();
    // Undo leaves the level the channel played at as a present default level.
    EXPECT_EQ(m.layers[1].defaultLevel, std::optional<double>(0.0));
    // Closing with the button while a slider is dragged ends the audition unchanged.
    overlay->levelPanel->sliders[0]->onDragStart();
    overlay->toggleLevelPanel();
    EXPECT_EQ(overlay->levelPanel, nullptr);
    // The list covers the whole test so far. Nothing stands between "end 1 commit" and "begin 0",
    // so neither the refresh after the commit nor the undo reached the live hooks.
    EXPECT_EQ(live, (std::vector<std::string>{"begin 1", "set 1", "end 1 commit", "begin 0", "end 0 revert"}));

    // Near the bottom right the panel moves left and up to stay 10 px inside.
    overlay->levelsButton.setBounds(1260, 700, 34, 34);
    overlay->toggleLevelPanel();
    ASSERT_NE(overlay->levelPanel, nullptr);
    EXPECT_EQ(overlay->levelPanel->getRight(), 1270 - 20 + 10);
    EXPECT_EQ(overlay->levelPanel->getBottom(), 720 - 20 + 10);
    // A rebuild that leaves no row closes the panel.
    m.layers[0].channelCode = 7;
    m.layers[1].channelCode = 8;
    overlay->refreshLevelButton();
    EXPECT_EQ(overlay->levelPanel, nullptr);
}

}  // namespace
}  // namespace kv6::test::zem
