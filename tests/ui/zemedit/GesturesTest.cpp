// The kit editor's restructuring gestures on a kit the writer made: the chip, band and
// definition menus read back item by item and answered by id (also after the kit
// changed or the overlay went), their boxes, the boundary drag's limits and commit,
// the articulation name rules, the strips' add and reorder, and the level panel.
#include "OverlayFixture.h"
#include "MenuItems.h"

#include "ui/zemedit/commands/ZemCommands.h"

#include <gtest/gtest.h>

namespace kv6::test::zem {
namespace {

// The overlay with its menus and boxes caught: the last one shown waits for an answer.
struct Caught {
    std::unique_ptr<TestOverlay> overlay;
    juce::PopupMenu menu;
    std::function<void(int)> answerMenu;
    juce::MessageBoxOptions box;
    std::function<void(int)> answerBox;
    int boxes = 0;
};

std::unique_ptr<Caught> open(const KitSpec& spec)
{
    auto c = std::make_unique<Caught>();
    Caught* raw = c.get();
    ZemEditDeps deps = depsFor(writeZemKit(spec));
    deps.showNotice = [raw](const juce::MessageBoxOptions& o, std::function<void(int)> answer) {
        raw->box = o;
        raw->answerBox = std::move(answer);
        ++raw->boxes;
    };
    c->overlay = openOverlay(std::move(deps));
    c->overlay->openMenu = [raw](const juce::PopupMenu& m, juce::Point<int>, std::function<void(int)> answer) {
        raw->menu = m;
        raw->answerMenu = std::move(answer);
    };
    return c;
}

// Twelve named samples over four groups, two articulations, a direct and a room channel.
KitSpec namedKit()
{
    KitSpec spec;
    spec.layers = {layer(1, std::string("Direct"), 0), layer(2, std::string("Room"), 1)};
    spec.articulations = {articulation(1, std::string("Center")), articulation(2, std::string("Rim"))};
    spec.dynamics = fourGroups();
    for (int i = 0; i < 12; ++i) {
        KitSample s;
        s.name = i == 0 ? std::string() : "Hit " + std::to_string(i);
        s.band = static_cast<std::uint64_t>(i % 4 + 1);
        spec.samples.push_back(s);
    }
    return spec;
}

int steps(const ZemEditOverlay& o) { return o.history.getUndoDescriptions().size(); }

class Gestures : public WidgetTest {};

TEST_F(Gestures, ChipMenuItemsAndAnswers)
{
    auto c = open(namedKit());
    auto& o = *c->overlay;
    auto& m = o.viewModel.model;
    // Three samples of group 1 (positions 0, 4, 8), the middle one muted.
    const std::uint64_t a = m.samples[0].uid, b = m.samples[4].uid, d = m.samples[8].uid;
    ASSERT_TRUE(o.viewModel.setMuted(b, true));
    const int base = steps(o);

    // One sample selected alone: edit enabled, "Delete sample", its group ticked and
    // disabled, its articulation and channel ticked.
    o.selectByClick(a, {});
    o.showChipMenu(a, {10, 10});
    auto items = itemsOf(c->menu);
    ASSERT_NE(find(items, 4), nullptr);
    EXPECT_TRUE(find(items, 4)->enabled);
    EXPECT_EQ(find(items, 1)->text, "Delete sample");
    EXPECT_EQ(find(items, 2)->text, "Mute");
    EXPECT_TRUE(find(items, 100)->ticked);
    EXPECT_FALSE(find(items, 100)->enabled);
    EXPECT_TRUE(find(items, 101)->enabled);
    EXPECT_TRUE(find(items, 65536)->ticked);
    EXPECT_TRUE(find(items, 400)->ticked);
    // Choosing the current articulation or channel records nothing.
    c->answerMenu(65536);
    c->answerMenu(400);
    EXPECT_EQ(steps(o), base);

    // Three selected, the menu on the muted one: "Delete 3 samples", edit disabled,
    // "Unmute"; the answer unmutes the one muted: a single step. "Mute" from an unmuted
    // one mutes the other two: two steps.
    o.selectByClick(d, juce::ModifierKeys(juce::ModifierKeys::ctrlModifier));
    o.selectByClick(b, juce::ModifierKeys(juce::ModifierKeys::ctrlModifier));
    ASSERT_EQ(m.selection.size(), 3u);
    o.showChipMenu(b, {10, 10});
    items = itemsOf(c->menu);
    EXPECT_EQ(find(items, 1)->text, "Delete 3 samples");
    EXPECT_FALSE(find(items, 4)->enabled);
    EXPECT_EQ(find(items, 2)->text, "Unmute");
    EXPECT_TRUE(find(items, 2)->ticked);
    const int beforeMute = steps(o);
    o.showChipMenu(a, {10, 10});
    c->answerMenu(2);
    EXPECT_EQ(steps(o), beforeMute + 2);
    for (const auto id : {a, b, d})
        EXPECT_EQ(m.findSample(id)->mute, 1);

    // "Keep in this dynamic group" on three: one step named "Set dynamic placement".
    o.showChipMenu(a, {10, 10});
    c->answerMenu(5);
    EXPECT_EQ(steps(o), beforeMute + 3);
    EXPECT_EQ(o.history.getUndoDescription(), "Set dynamic placement");
    for (const auto id : {a, b, d})
        EXPECT_EQ(m.findSample(id)->sortLock, 1);

    // Move to group 3: one step, all three there.
    o.showChipMenu(a, {10, 10});
    c->answerMenu(102);
    EXPECT_EQ(steps(o), beforeMute + 4);
    for (const auto id : {a, b, d})
        EXPECT_EQ(m.bandPosition(m.findSample(id)->bandId), 2);

}

TEST_F(Gestures, DeleteBoxesAndStaleAnswers)
{
    auto c = open(namedKit());
    auto& o = *c->overlay;
    auto& m = o.viewModel.model;
    const std::uint64_t nameless = m.samples[0].uid, named = m.samples[1].uid;
    const std::size_t live = m.sampleIndex.size();

    // The texts: the name in quotes, "this sample" without a name, a count for several.
    const struct {
        std::vector<std::uint64_t> ids;
        const char* title;
        const char* message;
    } texts[] = {
        {{named}, "Delete sample", "Delete \"Hit 1\" from this zem? You can undo this."},
        {{nameless}, "Delete sample", "Delete this sample from this zem? You can undo this."},
        {{named, nameless, m.samples[2].uid}, "Delete samples", "Delete 3 samples from this zem? You can undo this."},
    };
    for (const auto& t : texts) {
        const auto box = o.deleteSamplesBox(t.ids);
        EXPECT_EQ(box.getTitle(), t.title);
        EXPECT_EQ(box.getMessage(), t.message);
        EXPECT_EQ(box.getButtonText(0), "Delete");
        EXPECT_EQ(box.getButtonText(1), "Cancel");
        EXPECT_EQ(box.getIconType(), juce::MessageBoxIconType::WarningIcon);
    }

    // Through the chip menu: cancel keeps everything, Delete removes in one step.
    o.selectByClick(named, {});
    o.showChipMenu(named, {10, 10});
    c->answerMenu(1);
    ASSERT_EQ(c->boxes, 1);
    c->answerBox(0);
    EXPECT_EQ(m.sampleIndex.size(), live);
    o.showChipMenu(named, {10, 10});
    c->answerMenu(1);
    c->answerBox(1);
    EXPECT_EQ(m.findSample(named), nullptr);
    EXPECT_EQ(o.history.getUndoDescription(), "Delete sample");
    const int afterDelete = steps(o);

    // A box answered after an undo took the sample's deletion back and a second box
    // for a sample removed meanwhile: nothing recorded.
    o.history.undo();
    ASSERT_NE(m.findSample(named), nullptr);
    o.confirmDelete({named});
    const auto answer = c->answerBox;
    ASSERT_TRUE(o.viewModel.removeSamples({named}));
    const int before = steps(o);
    answer(1);
    EXPECT_EQ(steps(o), before);
    (void)afterDelete;

    // The chip menu answered after its first sample went: nothing.
    o.showChipMenu(nameless, {10, 10});
    const auto stale = c->answerMenu;
    ASSERT_TRUE(o.viewModel.removeSamples({nameless}));
    const int now = steps(o);
    stale(2);
    stale(1);
    EXPECT_EQ(steps(o), now);

    // The band menu: one item, enabled from two groups; left open across an edit it
    // does nothing. The band box's text for groups 1 and 3 of 4 (and 3 of 3 below).
    o.showBandMenu(0, {5, 5});
    auto items = itemsOf(c->menu);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].text, "Delete dynamic group...");
    EXPECT_TRUE(items[0].enabled);
    const auto staleBand = c->answerMenu;
    ASSERT_TRUE(o.viewModel.setMuted(m.samples[3].uid, true));
    const int boxes = c->boxes;
    staleBand(1);
    EXPECT_EQ(c->boxes, boxes);
    EXPECT_EQ(o.deleteBandBox(0).getMessage(),
              "Delete dynamic group 1? Its samples on every room channel and articulation page will move to dynamic "
              "group 2. You can undo this.");
    EXPECT_EQ(o.deleteBandBox(2).getMessage(),
              "Delete dynamic group 3? Its samples on every room channel and articulation page will move to dynamic "
              "group 2. You can undo this.");
    EXPECT_EQ(o.deleteBandBox(2).getTitle(), "Delete dynamic group");

    // The band box: answered after an edit it does nothing; answered at once, the group goes.
    o.confirmDeleteBand(3);
    const auto staleBox = c->answerBox;
    ASSERT_TRUE(o.viewModel.setMuted(m.samples[3].uid, false));
    staleBox(1);
    EXPECT_EQ(m.bands.size(), 4u);
    o.showBandMenu(3, {5, 5});
    c->answerMenu(1);
    c->answerBox(1);
    EXPECT_EQ(m.bands.size(), 3u);
    EXPECT_EQ(o.bandColumns.size(), 3u);
    EXPECT_EQ(o.history.getUndoDescription(), "Delete dynamic");

    // An answer after the overlay went does nothing (and does not crash).
    o.showChipMenu(m.samples[5].uid, {1, 1});
    const auto orphanMenu = c->answerMenu;
    o.confirmDelete({m.samples[5].uid});
    const auto orphanBox = c->answerBox;
    c->overlay.reset();
    orphanMenu(1);
    orphanBox(1);
}

TEST_F(Gestures, BoundaryDragLimitsAndCommit)
{
    KitSpec spec = spreadKit(8);
    spec.dynamics.pop_back();  // three groups
    auto c = open(spec);
    auto& o = *c->overlay;
    auto& m = o.viewModel.model;
    ASSERT_EQ(o.boundaryEditors.size(), 2u);
    const std::vector<std::int32_t> loaded = m.boundaries;

    const struct {
        std::vector<std::int32_t> start;
        int index, to;
        std::vector<std::int32_t> shown;
    } drags[] = {
        {{40, 80}, 0, 90, {74, 80}},  {{40, 80}, 0, 2, {6, 80}},     {{40, 44}, 1, 10, {40, 46}},
        {{40, 80}, 1, 10000, {40, 121}}, {{40, 80}, 0, -10000, {6, 80}},
    };
    for (const auto& d : drags) {
        m.boundaries = d.start;
        o.beginBoundaryDrag(d.index);
        o.dragBoundary(d.index, d.to);
        EXPECT_EQ(m.pendingBoundaries, d.shown);
        // The handle follows: bounds (round(b / 127 W) - 7, 0, 14, H).
        const int W = o.bandContent.getWidth();
        const auto& h = *o.boundaryEditors[static_cast<std::size_t>(d.index)];
        EXPECT_EQ(h.getX(), static_cast<int>(std::lround(d.shown[static_cast<std::size_t>(d.index)] / 127.0 * W)) - 7);
        EXPECT_EQ(h.getWidth(), 14);
        m.draggedBoundary = -1;
        m.pendingBoundaries.clear();
    }
    // The conversion: edges, middle, beyond; a content under 2 px divides by 1.
    const float W = static_cast<float>(o.bandContent.getWidth());
    EXPECT_EQ(o.velocityAtX(0.0f), 0);
    EXPECT_EQ(o.velocityAtX(W), 127);
    EXPECT_EQ(o.velocityAtX(0.5f * W), 64);
    EXPECT_EQ(o.velocityAtX(-5.0f), 0);
    const auto content = o.bandContent.getBounds();
    o.bandContent.setSize(1, content.getHeight());  // under 2 px the width counts as 1
    EXPECT_EQ(o.velocityAtX(0.6f), 76);
    o.bandContent.setBounds(content);

    // Press and release without movement: nothing recorded. A real drag: one step.
    m.boundaries = loaded;
    o.refreshFromModel();
    const std::vector<std::int32_t> start = m.boundaries;
    const int base = steps(o);
    o.beginBoundaryDrag(0);
    o.commitBoundaryDrag(0);
    EXPECT_EQ(steps(o), base);
    EXPECT_EQ(m.boundaries, start);
    o.beginBoundaryDrag(0);
    o.dragBoundary(0, start[0] + 10);
    o.commitBoundaryDrag(0);
    EXPECT_EQ(steps(o), base + 1);
    EXPECT_EQ(o.history.getUndoDescription(), "Move dynamics boundary");
    EXPECT_EQ(m.boundaries[0], start[0] + 10);
    o.history.undo();
    EXPECT_EQ(m.boundaries, start);

    // A drag start outside the list: the drag and release do nothing.
    o.beginBoundaryDrag(7);
    o.dragBoundary(7, 50);
    o.commitBoundaryDrag(7);
    EXPECT_EQ(steps(o), base);  // the undone step went to the redo side
    EXPECT_EQ(m.boundaries, start);
}

TEST_F(Gestures, CrossingBoundariesCommitRepaired)
{
    auto c = open(spreadKit(8));
    auto& o = *c->overlay;
    auto& m = o.viewModel.model;
    m.boundaries = {40, 43, 45};
    o.refreshFromModel();
    const std::vector<std::int32_t> start = m.boundaries;
    const int base = steps(o);
    // Lo wins: the middle one is pushed to 46, past its right neighbour, for a moment.
    o.beginBoundaryDrag(1);
    o.dragBoundary(1, 44);
    EXPECT_GT(m.pendingBoundaries[1], m.pendingBoundaries[2]);
    o.commitBoundaryDrag(1);
    EXPECT_EQ(steps(o), base + 1);
    EXPECT_EQ(o.history.getUndoDescription(), "Move dynamics boundary");
    ASSERT_EQ(m.boundaries.size(), 3u);
    EXPECT_LT(m.boundaries[0], m.boundaries[1]);
    EXPECT_LT(m.boundaries[1], m.boundaries[2]);
    o.history.undo();
    EXPECT_EQ(m.boundaries, start);
}

TEST_F(Gestures, ArticulationNameRules)
{
    const std::string subject = "An articulation's";
    const std::string length = subject + " name is 1-64 characters.";
    const std::string control = subject + " name can't hold a control character such as a tab or a line break.";
    const std::string separator =
        subject + " name can't hold a line or paragraph separator (U+2028, U+2029): it is shown on one line.";
    const std::string bidi = subject +
                             " name can't hold a character that changes the direction of the text around it "
                             "(U+202A-U+202E, U+2066-U+2069): the name would be shown in a different order from "
                             "the one it is saved in.";
    std::string sixtyFourWide;
    for (int i = 0; i < 64; ++i)
        sixtyFourWide += "\xC3\xA9";  // é, two bytes
    const std::pair<std::string, std::string> cases[] = {
        {"", length},
        {std::string(65, 'a'), length},
        {std::string(64, 'a'), ""},
        {sixtyFourWide, ""},
        {sixtyFourWide + "a", length},
        {"a\x01", control},
        {"a\x7F", control},
        {"a\xC2\x85", control},
        {"a\xE2\x80\xA8", separator},
        {"a\xE2\x80\xAE", bidi},
        {"a\xE2\x81\xA6", bidi},
        {"a\xE2\x80\x8F", ""},  // U+200F is outside the listed ranges
        {"a\xFF", subject + " name must be UTF-8 text."},
        {"a\xE2\x80", subject + " name must be UTF-8 text."},
    };
    for (const auto& [text, message] : cases)
        EXPECT_EQ(ZemEditOverlay::articulationNameProblem(text), message) << text;

    // Through the editor: trimmed, checked against the others in any case, a case-only
    // change of its own name runs a command, the same name none; a press on the room
    // strip commits first.
    auto c = open(namedKit());
    auto& o = *c->overlay;
    auto& m = o.viewModel.model;
    const auto rename = [&](const std::string& text) {
        o.startRenameArticulation(1);
        EXPECT_TRUE(o.articulationNameEditor.isVisible());
        o.articulationNameEditor.setText(juce::String::fromUTF8(text.c_str()), juce::dontSendNotification);
        o.commitRenameArticulation();
        EXPECT_FALSE(o.articulationNameEditor.isVisible());
    };
    const std::size_t first = static_cast<std::size_t>(o.articulationOrder[0]);
    const std::string other = m.articulations[first == 0 ? 1 : 0].name;
    const int base = steps(o);
    rename("  " + other + "\t");
    EXPECT_EQ(o.lastRenameError, "This ZEM already has an articulation called " + other + ".");
    EXPECT_EQ(c->box.getTitle(), "Rename articulation");
    rename("   ");
    EXPECT_EQ(o.lastRenameError, length);
    EXPECT_EQ(steps(o), base);
    rename(m.articulations[first].name);
    EXPECT_EQ(steps(o), base);
    EXPECT_EQ(o.lastRenameError, "");
    juce::String lower = juce::String::fromUTF8(m.articulations[first].name.c_str()).toLowerCase();
    rename(lower.toStdString());
    EXPECT_EQ(steps(o), base + 1);
    EXPECT_EQ(m.articulations[first].name, lower.toStdString());
    rename("  Flam\t");
    EXPECT_EQ(m.articulations[first].name, "Flam");
    EXPECT_EQ(steps(o), base + 2);
    o.startRenameArticulation(1);
    o.articulationNameEditor.setText("Drag", juce::dontSendNotification);
    o.roomChannelStrip.onPress();
    EXPECT_EQ(m.articulations[first].name, "Drag");
    // Return, then the focus loss: once.
    o.startRenameArticulation(1);
    o.articulationNameEditor.setText("Once", juce::dontSendNotification);
    o.articulationNameEditor.onReturnKey();
    o.articulationNameEditor.onFocusLost();
    EXPECT_EQ(steps(o), base + 4);
}

TEST_F(Gestures, DefinitionMenusAddAndReorder)
{
    KitSpec spec = namedKit();
    spec.articulations.push_back(articulation(3, std::string("Flam")));
    for (std::size_t i = 0; i < spec.samples.size(); ++i)
        spec.samples[i].articulation = i % 3 + 1;
    auto c = open(spec);
    auto& o = *c->overlay;
    auto& m = o.viewModel.model;
    ASSERT_TRUE(o.viewModel.assignField(m.samples[0].uid, 'l', 1));
    o.checkStructure();

    // "ALL" with three articulations: three enabled delete items, no header, no rename.
    auto items = itemsOf(o.buildDefMenu(false, 0));
    ASSERT_EQ(items.size(), 3u);
    for (const auto& i : items) {
        EXPECT_TRUE(i.enabled);
        EXPECT_TRUE(i.text.startsWith("Delete "));
    }
    // One entry: rename 0x100000 + entry, delete entry + 1.
    const int entry = o.articulationOrder[0];
    items = itemsOf(o.buildDefMenu(false, 1));
    ASSERT_GE(items.size(), 2u);
    EXPECT_EQ(items[0].id, 0x100000 + entry);
    EXPECT_EQ(items[1].id, entry + 1);
    EXPECT_EQ(items[1].text, "Delete articulation...");

    // The Direct channel: disabled, with the header; the room channel (code 1): enabled.
    for (std::size_t k = 0; k < o.channelOrder.size(); ++k) {
        const bool direct = m.layers[static_cast<std::size_t>(o.channelOrder[k])].name == "Direct";
        items = itemsOf(o.buildDefMenu(true, static_cast<int>(k) + 1));
        ASSERT_FALSE(items.empty());
        EXPECT_EQ(items[0].text, "Delete room channel...");
        EXPECT_EQ(items[0].enabled, !direct);
        EXPECT_EQ(items.size() == 2 && items[1].header &&
                      items[1].text == "Keep the Direct channel and at least one channel",
                  direct);
    }
    EXPECT_TRUE(itemsOf(o.buildDefMenu(true, -1)).empty());

    // The delete box's words, and a menu left open across a keyboard undo does nothing.
    const std::int32_t rim = 1;
    EXPECT_EQ(o.deleteDefBox(false, 2).getMessage(),
              "Delete \"Flam\" and its 4 samples from this ZEM? This includes samples on every room channel page. "
              "You can undo this.");
    EXPECT_EQ(o.deleteDefBox(true, 1).getMessage(),
              "Delete \"Room channel\" and its 1 sample from this ZEM? This includes samples on every articulation "
              "page. You can undo this.");
    o.checkStructure();
    o.showDefMenu(false, 0, {3, 3});
    const auto stale = c->answerMenu;
    o.keyPressed(juce::KeyPress('z', juce::ModifierKeys::ctrlModifier, 'z'));
    const int boxes = c->boxes;
    stale(rim + 1);
    EXPECT_EQ(c->boxes, boxes);
    // Answered at once, the box deletes the articulation in one step.
    o.showDefMenu(false, 0, {3, 3});
    c->answerMenu(3);
    ASSERT_EQ(c->boxes, boxes + 1);
    const int base = steps(o);
    c->answerBox(1);
    EXPECT_EQ(m.articulations.size(), 2u);
    EXPECT_EQ(steps(o), base + 1);

    // The next articulation after "Open" and "articulation 3" is "Articulation 4".
    m.articulations[0].name = "Open";
    m.articulations[1].name = "articulation 3";
    EXPECT_EQ(ZemEditOverlay::nextArticulationName(m), "Articulation 4");
    o.addDefinition(false);
    EXPECT_EQ(m.articulations.size(), 3u);
    EXPECT_EQ(m.articulations.back().name, "Articulation 4");
    EXPECT_EQ(steps(o), base + 2);

    // Room slots: the kit's empty room A is shown again, then "Room B" is made.
    o.addDefinition(true);
    ASSERT_EQ(m.layers.size(), 2u);
    EXPECT_EQ(m.layers[1].keepListed, 1);
    o.addDefinition(true);
    ASSERT_EQ(m.layers.size(), 3u);
    EXPECT_EQ(m.layers.back().name, "Room B");

    // Dragging the first of three listed articulations onto the third: ids 1, 2, 3 in
    // the new order; a drag onto itself records nothing.
    o.refreshFilterStrips();
    ASSERT_GE(o.articulationOrder.size(), 3u);
    const std::int32_t movedEntry = o.articulationOrder[0];
    const int before = steps(o);
    o.reorderDefs(false, 0, 0);
    EXPECT_EQ(steps(o), before);
    const int n = static_cast<int>(o.articulationOrder.size());
    o.reorderDefs(false, 0, n - 1);
    EXPECT_EQ(steps(o), before + 1);
    std::vector<std::uint64_t> ids, expected;
    for (const auto p : logic::displayOrder(m, logic::DefList::articulations)) {
        ids.push_back(m.articulations[static_cast<std::size_t>(p)].id);
        expected.push_back(expected.size() + 1);
    }
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(logic::displayOrder(m, logic::DefList::articulations).back(), movedEntry);
}

TEST_F(Gestures, LevelPanelCommitsDismissesAndPaints)
{
    KitSpec spec;
    spec.layers = {layer(1, std::string("Direct"), 0, 1.0), layer(2, std::string("Room"), 1, 1.0)};
    spec.articulations = {articulation(1, std::string("Center"))};
    spec.dynamics = fourGroups();
    for (int i = 0; i < 4; ++i) {
        KitSample s;
        s.layer = static_cast<std::uint64_t>(i % 2 + 1);
        spec.samples.push_back(s);
    }
    std::vector<std::string> live;
    ZemEditDeps deps = depsFor(writeZemKit(spec));
    deps.liveLevelBegin = [&live](int slot) { live.push_back("begin " + std::to_string(slot)); };
    deps.liveLevelSet = [&live](int slot, double v) {
        live.push_back("set " + std::to_string(slot) + " " + std::to_string(static_cast<int>(v)));
    };
    deps.liveLevelEnd = [&live](int slot, bool changed) {
        live.push_back("end " + std::to_string(slot) + (changed ? " true" : " false"));
    };
    auto o = openOverlay(std::move(deps));
    auto& m = o->viewModel.model;
    o->toggleLevelPanel();
    ASSERT_NE(o->levelPanel, nullptr);
    auto& panel = *o->levelPanel;
    ASSERT_EQ(panel.sliders.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k)
        EXPECT_EQ(panel.sliders[k]->getBounds(),
                  juce::Rectangle<int>(panel.labelWidth + 24, 44 + 34 * static_cast<int>(k), 180, 30));

    // 100 % to 60 %: one step, old 1.0 and new 0.6; undo keeps 1.0 as a present level.
    const std::size_t row = 1;
    const std::uint32_t layerAt = panel.rows[row].layer;
    auto& slider = *panel.sliders[row];
    slider.onDragStart();
    slider.setValue(60.0, juce::sendNotificationSync);
    const int base = o->history.getUndoDescriptions().size();
    slider.onDragEnd();
    EXPECT_EQ(o->history.getUndoDescriptions().size(), base + 1);
    EXPECT_EQ(o->history.getUndoDescription(), "Set room channel default level");
    ASSERT_TRUE(m.layers[layerAt].defaultLevel.has_value());
    EXPECT_DOUBLE_EQ(*m.layers[layerAt].defaultLevel, 0.6);
    o->history.undo();
    ASSERT_TRUE(m.layers[layerAt].defaultLevel.has_value());
    EXPECT_DOUBLE_EQ(*m.layers[layerAt].defaultLevel, 1.0);
    ASSERT_NE(o->levelPanel, nullptr);

    // A release at the start value records nothing.
    auto& again = *o->levelPanel->sliders[row];
    again.onDragStart();
    again.onDragEnd();
    EXPECT_EQ(o->history.getUndoDescriptions().size(), base);  // the undone step is on the redo side
    ASSERT_GE(live.size(), 3u);
    EXPECT_EQ(live[0].rfind("begin ", 0), 0u);
    EXPECT_NE(std::find(live.begin(), live.end(), "end " + live[0].substr(6) + " true"), live.end());
    EXPECT_EQ(live.back(), "end " + live[0].substr(6) + " false");

    // Texts: 99.5 shows "100 %", 0.4 shows "0 %".
    EXPECT_EQ(ZemEditOverlay::ChannelLevelPanel::percentText(99.5), "100 %");
    EXPECT_EQ(ZemEditOverlay::ChannelLevelPanel::percentText(0.4), "0 %");

    // A press inside the panel keeps it; on the button the button's own click toggles;
    // elsewhere it closes once.
    const auto press = [&](juce::Component& target) {
        const juce::MouseEvent e(juce::Desktop::getInstance().getMainMouseSource(), {1.0f, 1.0f},
                                 juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, 0.0f, 0.0f,
                                 0.0f, &target, &target, juce::Time::getCurrentTime(), {1.0f, 1.0f},
                                 juce::Time::getCurrentTime(), 1, false);
        o->levelPanelDismisser.mouseDown(e);
    };
    press(*o->levelPanel->sliders[0]);
    EXPECT_NE(o->levelPanel, nullptr);
    press(o->levelsButton);
    EXPECT_NE(o->levelPanel, nullptr);
    press(o->roomChannelStrip);
    EXPECT_EQ(o->levelPanel, nullptr);
    EXPECT_FALSE(o->levelsButton.getToggleState());

    // The placement: overlay 300 wide, panel 260, button at x 120: x 30.
    o->toggleLevelPanel();
    ASSERT_NE(o->levelPanel, nullptr);
    o->levelPanel->setSize(260, o->levelPanel->getHeight());
    o->setSize(300, 720);
    o->levelsButton.setBounds(120, 56, 34, 34);
    o->placeLevelPanel();
    EXPECT_EQ(o->levelPanel->getX(), 30);
    o->toggleLevelPanel();
    EXPECT_EQ(o->levelPanel, nullptr);
}

TEST_F(Gestures, ColumnCallbacks)
{
    auto c = open(namedKit());
    auto& o = *c->overlay;
    auto& m = o.viewModel.model;
    const juce::ModifierKeys shift(juce::ModifierKeys::shiftModifier), ctrl(juce::ModifierKeys::ctrlModifier);
    // Group 1 holds positions 0, 4, 8; group 2 holds 1, 5, 9.
    const std::uint64_t g1a = m.samples[0].uid, g1c = m.samples[8].uid, g2a = m.samples[1].uid;

    // Shift-click within the anchor's group selects the stretch; in another group it
    // replaces the selection and the anchor.
    o.selectByClick(g1a, {});
    o.selectByClick(g1c, shift);
    EXPECT_EQ(m.selection.size(), 3u);
    EXPECT_EQ(m.anchorId, g1a);
    o.selectByClick(g2a, shift);
    EXPECT_EQ(m.selection, std::set<std::uint64_t>{g2a});
    EXPECT_EQ(m.anchorId, g2a);
    // Ctrl-click on a selected sample takes it out and keeps it as anchor.
    o.selectByClick(g1a, ctrl);
    o.selectByClick(g1a, ctrl);
    EXPECT_EQ(m.selection, std::set<std::uint64_t>{g2a});
    EXPECT_EQ(m.anchorId, g1a);

    // Dragging one of three selected: 3 on the ghost, all three move in one step.
    o.selectByClick(g1a, {});
    o.selectByClick(g1c, shift);
    auto& third = *o.bandColumns[2];
    const auto over = third.localPointToGlobal(third.getLocalBounds().getCentre());
    o.dragChip(g1a, over);
    EXPECT_EQ(o.dragGhost.count, 3);
    EXPECT_EQ(o.dragGhost.getHeight(), 22);
    const int first = o.bandColumns.front()->getWidth();
    EXPECT_EQ(o.dragGhost.getWidth(), first < 127 ? 120 : std::min(first - 6, 220));
    EXPECT_EQ(o.dragGhost.text, "Sample");  // the first sample has no name
    const int base = steps(o);
    o.endChipDrag(g1a, true);
    EXPECT_EQ(steps(o), base + 1);
    EXPECT_EQ(o.history.getUndoDescription(), "Move samples");
    for (const auto id : {g1a, m.samples[4].uid, g1c})
        EXPECT_EQ(m.bandPosition(m.findSample(id)->bandId), 2);
    // An unselected sample dragged while others are selected moves alone; a drop far
    // outside every column keeps the last target; a cancelled drop moves nothing.
    o.dragChip(g2a, over);
    o.dragChip(g2a, over + juce::Point<int>(0, 10000));
    o.endChipDrag(g2a, true);
    EXPECT_EQ(m.bandPosition(m.findSample(g2a)->bandId), 2);
    EXPECT_EQ(m.bandPosition(m.findSample(m.samples[5].uid)->bandId), 1);
    EXPECT_EQ(steps(o), base + 2);
    o.dragChip(m.samples[5].uid, over);
    o.endChipDrag(m.samples[5].uid, false);
    EXPECT_EQ(steps(o), base + 2);
    EXPECT_FALSE(o.dragGhost.isVisible());

    // Renames: trimmed, first letter capital; blanks record nothing.
    o.renameGroup(0, " snare ");
    EXPECT_EQ(m.bands[0].name, "Snare");
    EXPECT_EQ(steps(o), base + 3);
    o.renameGroup(0, " \t ");
    o.renameGroup(0, "Snare");
    o.renameGroup(9, "Far");
    EXPECT_EQ(steps(o), base + 3);

    // The header: the cross in the top-right 16 x 14 deletes, y 14 elsewhere does
    // nothing, y 15 is the background.
    auto& column = *o.bandColumns[1];
    std::vector<std::string> calls;
    column.onDeleteGroup = [&calls](std::int32_t g) { calls.push_back("delete " + std::to_string(g)); };
    column.onBackgroundClick = [&calls] { calls.push_back("background"); };
    const auto pressAt = [&](int x, int y) {
        const juce::MouseEvent e(juce::Desktop::getInstance().getMainMouseSource(), juce::Point<float>(x, y),
                                 juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, 0.0f, 0.0f,
                                 0.0f, &column, &column, juce::Time::getCurrentTime(), juce::Point<float>(x, y),
                                 juce::Time::getCurrentTime(), 1, false);
        column.mouseDown(e);
    };
    const int W = column.getWidth();
    pressAt(W - 8, 5);
    pressAt(W - 17, 5);
    pressAt(20, 14);
    pressAt(20, 15);
    EXPECT_EQ(calls, (std::vector<std::string>{"delete 1", "background"}));

    // The header's name editor: Return, then the focus loss, renames once.
    ui::zemedit::BandColumn lone;
    lone.setSize(200, 300);
    lone.groupName = "Soft";
    int renames = 0;
    lone.onRenameGroup = [&renames](std::int32_t, const juce::String&) { ++renames; };
    const juce::MouseEvent twice(juce::Desktop::getInstance().getMainMouseSource(), {20.0f, 5.0f},
                                 juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, 0.0f, 0.0f,
                                 0.0f, &lone, &lone, juce::Time::getCurrentTime(), {20.0f, 5.0f},
                                 juce::Time::getCurrentTime(), 2, false);
    lone.mouseDoubleClick(twice);
    ASSERT_TRUE(lone.nameEditor.isVisible());
    EXPECT_EQ(lone.nameEditor.getText(), "Soft");
    lone.nameEditor.onReturnKey();
    lone.nameEditor.onFocusLost();
    EXPECT_EQ(renames, 1);
}

TEST_F(Gestures, AuditionRouting)
{
    // Untouched: from the kit file. Re-trimmed or edited: the complete audio from trim
    // start to trim end as a buffer, the kit file's audio decoded for a re-trimmed one.
    enum Change { none, trimmed, edited, added };
    const struct {
        const char* what;
        Change change;
        int stored;
        std::vector<float> buffer;
    } cases[] = {
        {"untouched", none, 1, {}},
        {"re-trimmed kit audio", trimmed, 0, {}},
        {"edited audio", edited, 0, {0.2f, 0.3f}},
        {"added audio", added, 0, {0.2f, 0.3f}},
    };
    const std::string path = writeZemKit(namedKit());
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        int stored = 0;
        std::vector<std::vector<float>> buffers;
        ZemEditDeps deps = depsFor(path);
        deps.previewKitSample = [&stored](const std::string&, int) { ++stored; };
        deps.playPreview = [](const std::string&, int) { return true; };
        deps.playPreviewBuffer = [&buffers](std::span<const float> s, int, int) {
            buffers.emplace_back(s.begin(), s.end());
            return true;
        };
        auto o = openOverlay(std::move(deps));
        auto& vm = o->viewModel;
        logic::Sample& s = vm.model.samples[2];
        auto pcm = std::make_shared<logic::ZemEditViewModel::AddedPcm>();
        pcm->audio = {0.1f, 0.2f, 0.3f, 0.4f};
        if (t.change == trimmed)
            s.playStart = 1;
        if (t.change == edited) {
            vm.editedAudio[s.uid] = {pcm};
            s.editedAudioIndex = 0;
        }
        if (t.change == added)
            vm.addedAudio[s.uid] = pcm;
        if (t.change == edited || t.change == added) {
            s.playStart = 1;
            s.playEnd = 3;
        }
        std::vector<float> expected = t.buffer;
        if (t.change == trimmed) {
            const auto kit = o->readEditableAudio(s.uid);
            ASSERT_TRUE(kit.ok()) << kit.message();
            const auto n = static_cast<std::size_t>(kit->channels);
            expected.assign(kit->samples.begin() + static_cast<std::ptrdiff_t>(s.playStart * n),
                            kit->samples.begin() + static_cast<std::ptrdiff_t>(s.playEnd * n));
            ASSERT_FALSE(expected.empty());
        }
        o->auditionSample(s.uid);
        EXPECT_EQ(stored, t.stored);
        EXPECT_EQ(buffers, expected.empty() ? std::vector<std::vector<float>>{}
                                            : std::vector<std::vector<float>>{expected});
    }
}

TEST_F(Gestures, BandColumnDotAndTint)
{
    // The dot 8 x 8 at (7, 3) for W >= 22 in the group's colour; the tint's alpha.
    ui::zemedit::BandColumn column;
    column.accent = 0;
    for (const int group : {0, 3, 17}) {
        column.groupIndex = group;
        column.setSize(60, 40);
        juce::Image image(juce::Image::ARGB, 60, 40, true);
        {
            juce::Graphics g(image);
            column.paint(g);
        }
        const juce::Colour dot = ui::zemedit::chipColour(group);
        EXPECT_EQ(image.getPixelAt(11, 7).getRed(), dot.getRed()) << group;
        EXPECT_EQ(image.getPixelAt(11, 7).getGreen(), dot.getGreen()) << group;
        // Left of x 7 is the tint, not the dot.
        EXPECT_NE(image.getPixelAt(5, 7).getAlpha(), 255) << group;
    }
    const std::pair<int, int> tints[] = {{0, 7}, {10, 63}, {44, 254}, {45, 255}};
    for (const auto& [group, alpha] : tints) {
        column.groupIndex = group;
        juce::Image image(juce::Image::ARGB, 60, 40, true);
        {
            juce::Graphics g(image);
            column.paint(g);
        }
        EXPECT_NEAR(image.getPixelAt(30, 30).getAlpha(), alpha, 1) << group;
    }
}

}  // namespace
}  // namespace kv6::test::zem
