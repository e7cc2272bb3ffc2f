// What the page says: the velocity field, the sample chip and its tooltips, the lane's
// kit record, the lane card without a kit, the stack rows and the add button, the tom
// route chips, and the steps a lane switch commits.
#include "PageFixture.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/K6ViewTabs.h"
#include "ui/zemedit/ZemKits.h"

#include <cmath>

namespace kv6::test {
namespace {

const juce::String kPinTip = "Play this hit to see its chosen sample. Click to pin a sample.";

class TextsTest : public PageTest {
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        fake.loadKit(1, "Maple Snare", {"Center", "Rim"});
        detected(1, 48000, 0.5f);
        detected(1, 96000, 1.0f);
        page->zemEditDepsHook = [](int) {
            zemedit::ZemEditDeps d;
            d.kitPath = "/no/such/kit.zem";
            return d;
        };
        refresh();
    }
    void select(std::int64_t frame) { model().selectHit(edit::HitKey{1, frame}); }
};

TEST_F(TextsTest, VelocityField)
{
    EXPECT_FALSE(page->velocityField.isVisible());
    select(48000);
    EXPECT_TRUE(page->velocityField.isVisible());
    EXPECT_TRUE(page->velocityDownButton->isVisible());
    EXPECT_EQ(page->velocityField.getText(), "64");  // 63.5, ties to even
    EXPECT_TRUE(page->velocityTarget.valid);
    EXPECT_EQ(page->velocityTarget.key.frame, 48000);
    select(96000);
    EXPECT_EQ(page->velocityField.getText(), "127");
    for (const auto& [v, text] : std::vector<std::pair<float, std::string>>{
             {0.0f, "0"}, {0.5f, "64"}, {1.0f, "127"}, {NAN, "0"}})
        EXPECT_EQ(edit::velocityText(v), text) << v;
    // A busy page or the hit-editing lock hide the hit's controls.
    model().isBusy = [] { return true; };
    page->updateSampleChip();
    EXPECT_FALSE(page->velocityField.isVisible());
    EXPECT_FALSE(page->sampleChip->isVisible());
}

TEST_F(TextsTest, SampleChipTextAndTooltips)
{
    viewMode(0);
    select(48000);
    auto& chip = *page->sampleChip;
    ASSERT_TRUE(chip.isVisible());
    EXPECT_EQ(chip.getButtonText(), "Automatic");
    EXPECT_EQ(chip.getTooltip(), kPinTip);
    // A kind-4 edit with a positive value pins the hit.
    event(4, 1, 48000, 3);
    page->updateSampleChip();
    EXPECT_EQ(chip.getButtonText(), juce::String::fromUTF8("\xE2\x97\x8F Pending"));
    EXPECT_TRUE(chip.selected);
    EXPECT_EQ(chip.getTooltip(), kPinTip);
    // The last kind-4 edit decides: value 0 unpins.
    event(4, 1, 48000, 0);
    page->updateSampleChip();
    EXPECT_EQ(chip.getButtonText(), "Automatic");

    viewMode(1);
    select(48000);
    EXPECT_EQ(chip.getButtonText(), juce::String::fromUTF8("\xE2\x80\x94"));
    EXPECT_EQ(chip.getTooltip(),
              juce::String::fromUTF8("The sample the lane chose for this hit \xE2\x80\x94 click to pin a different one"));

    // A known sample: its label, "#n" while its kit cannot be read; the label line
    // appears in the tooltip from a 201 px chip.
    fake.played.sampleNumber = 3;
    const juce::Font font = chip.resolveFont();
    const double tw = widgets::textWidth(font, "#3").width;
    chip.textInset = (200.0 - tw) / 2.0 - 0.25;
    page->updateSampleChip();
    EXPECT_EQ(chip.getButtonText(), "#3");
    EXPECT_EQ(chip.idealWidth(), 200);
    EXPECT_FALSE(chip.getTooltip().startsWith("#3\n"));
    chip.textInset = (201.0 - tw) / 2.0 - 0.25;
    page->updateSampleChip();
    EXPECT_EQ(chip.idealWidth(), 201);
    EXPECT_TRUE(chip.getTooltip().startsWith("#3\n"));
    // Pinned to a known sample.
    event(4, 1, 48000, 3);
    page->updateSampleChip();
    EXPECT_EQ(chip.getButtonText(), juce::String::fromUTF8("\xE2\x97\x8F #3"));
    EXPECT_EQ(chip.getTooltip(), juce::String::fromUTF8(
                                     "This hit is pinned to \"#3\" \xE2\x80\x94 click to change it or go back to automatic"));
}

TEST_F(TextsTest, SampleLabels)
{
    EXPECT_EQ(page->sampleLabelFor(0), juce::String::fromUTF8("\xE2\x80\x94"));
    EXPECT_EQ(page->sampleLabelFor(12), "#12");
    const auto* built = page->sampleLabelModel.get();
    EXPECT_EQ(page->sampleLabelKey, "/no/such/kit.zem|F");
    EXPECT_EQ(page->sampleLabelFor(12), "#12");
    EXPECT_EQ(page->sampleLabelModel.get(), built);  // a failed load is not tried again
    // The same path held in memory is another key.
    page->zemEditDepsHook = [](int) {
        zemedit::ZemEditDeps d;
        d.kitPath = "/no/such/kit.zem";
        d.sourceModel = std::make_shared<fmt::Zem6Model>();
        return d;
    };
    EXPECT_EQ(page->sampleLabelFor(2), "#2");
    EXPECT_EQ(page->sampleLabelKey, "/no/such/kit.zem|L");
    page->zemEditDepsHook = nullptr;
    EXPECT_EQ(page->sampleLabelFor(2), juce::String::fromUTF8("\xE2\x80\x94"));
}

// The kit editor's labels for a written kit: a named sample by its name, the others by
// their group and their place in it; a number past the kit keeps "#n". The kit held in
// memory under the same path gives the same labels; no path gives a new empty kit.
TEST_F(TextsTest, SampleLabelsOfARealKit)
{
    zem::KitSpec spec;
    spec.layers = {zem::layer(1, "Direct")};
    spec.articulations = {zem::articulation(1, "CENTER")};
    spec.dynamics = zem::fourGroups();
    spec.samples = {{.name = "Kick A", .band = 1}, {.band = 2}, {.band = 2}, {.band = 4}};
    const std::string path = zem::writeZemKit(spec);
    ASSERT_FALSE(path.empty());
    std::vector<fmt::PayloadBlob> blobs;
    const auto held = std::make_shared<const fmt::Zem6Model>(zem::modelOf(spec, blobs));
    const std::vector<std::pair<int, juce::String>> expected{
        {1, "Kick A"}, {2, "Soft 1"}, {3, "Soft 2"}, {4, "Hard 1"}, {5, "#5"}};
    for (const bool inMemory : {false, true}) {
        page->zemEditDepsHook = [&](int) {
            zemedit::ZemEditDeps d;
            d.kitPath = path;
            if (inMemory)
                d.sourceModel = held;
            return d;
        };
        for (const auto& [n, label] : expected)
            EXPECT_EQ(page->sampleLabelFor(n), label) << n << (inMemory ? " in memory" : " from the file");
        EXPECT_EQ(page->sampleLabelKey, path + (inMemory ? "|L" : "|F"));
    }
    page->zemEditDepsHook = [](int) { return zemedit::ZemEditDeps{}; };
    EXPECT_EQ(page->sampleLabelFor(1), "#1");
    EXPECT_EQ(page->sampleLabelKey, "|F");
    ASSERT_NE(page->sampleLabelModel, nullptr);
    EXPECT_TRUE(page->sampleLabelModel->isLoaded());
    EXPECT_TRUE(page->sampleLabelModel->model.kitName.empty());
}

TEST_F(TextsTest, LaneKitRecord)
{
    model().selectLane(4);
    auto info = model().laneZemInfo();
    EXPECT_TRUE(info.missing);
    EXPECT_EQ(info.kitName, "No zem loaded");
    EXPECT_EQ(info.sampleCountText, "\xE2\x80\x94");
    EXPECT_EQ(info.formatText, "\xE2\x80\x94");
    EXPECT_EQ(info.activeSample, 1);
    model().selectLane(1);
    fake.articulation[1] = 9;
    info = model().laneZemInfo();
    EXPECT_FALSE(info.missing);
    EXPECT_EQ(info.kitName, "Maple Snare");
    EXPECT_EQ(info.sampleCountText, "2 samples");
    EXPECT_EQ(info.formatText, "ZEM 6");
    EXPECT_EQ(info.sampleCount, 2);
    EXPECT_EQ(info.activeSample, 2);
    EXPECT_EQ(info.activeSampleName, "Rim");
    fake.articulations[1].clear();
    info = model().laneZemInfo();
    EXPECT_EQ(info.activeSample, 1);
    EXPECT_EQ(info.activeSampleName, "\xE2\x80\x94");
    EXPECT_EQ(edit::sampleCaptionSuffix(info), "");
}

TEST_F(TextsTest, LaneCardWithoutAKit)
{
    auto& card = *page->zemCard;
    const auto dimmed = [](juce::Component& c) {
        bool self = true, children = true;
        c.getInterceptsMouseClicks(self, children);
        return edit::transparencyOf(c) == 166 && !self && !children;
    };
    // The editor's tip window shows name tips only; the card's hint is one.
    ui::widgets::K6NameTipWindow tips(nullptr, 600);
    EXPECT_EQ(card.getTooltip(), "");
    EXPECT_EQ(tips.getTipFor(card), "");
    EXPECT_FALSE(dimmed(card.blendSlider));
    model().selectLane(4);
    EXPECT_EQ(card.lane, 4);
    EXPECT_EQ(card.getTooltip(), "Load a zem from the library");
    EXPECT_EQ(tips.getTipFor(card), "Load a zem from the library");
    for (juce::Component* c : std::initializer_list<juce::Component*>{
             &card.blendSlider, &card.pitchSlider, &card.speedSlider, &card.lockToggle, &card.trackingSlider,
             &card.articulationSlider, &card.roundRobinToggle, &card.stealthToggle, &card.autoToggle,
             &card.triggerRangesButton, &card.levelMatch})
        EXPECT_TRUE(dimmed(*c)) << c->getName();
    EXPECT_FALSE(card.articulationSlider.isEnabled());
    // The lane's parameters drive the card's sliders.
    setParameter("ride.blend", 40.0f);
    EXPECT_DOUBLE_EQ(card.blendSlider.getValue(), 40.0);
    EXPECT_TRUE(card.blendSlider.allLanesCapable);
    EXPECT_TRUE(card.blendSlider.getTooltip().endsWith("\xE2\x8C\xA5-drag: all lanes."));
    // A locked pitch: the speed slider is off and dimmed.
    model().selectLane(1);
    setParameter("snare.pitchlock", 1.0f);
    EXPECT_TRUE(card.lockToggle.getToggleState());
    EXPECT_FALSE(card.speedSlider.isEnabled());
    EXPECT_EQ(edit::transparencyOf(card.speedSlider), 166);
    EXPECT_FALSE(dimmed(card.blendSlider));
    EXPECT_TRUE(card.articulationSlider.isEnabled());
    EXPECT_EQ(card.articulationSlider.getMaximum(), 2.0);
}

TEST_F(TextsTest, LaneCardFollowsTheSelectedStackSlot)
{
    fake.stacks[1] = {{5, "Brass", nullptr, 100, 0, 77, true, 3.0f, -2.0f, false}};
    fake.pitches[1] = {1.0f, 1.5f, false};
    model().selectedSlot = 5;
    model().selectedSlotKey = 77;
    refresh();
    auto& card = *page->zemCard;
    EXPECT_EQ(card.selectedRow, 5);
    EXPECT_EQ(card.pitchAttachment, nullptr);
    EXPECT_DOUBLE_EQ(card.pitchSlider.getValue(), 3.0);
    EXPECT_DOUBLE_EQ(card.speedSlider.getValue(), -2.0);
    EXPECT_EQ(card.pitchSlider.getMinimum(), -12.0);
    // A slot without its own tune shows the lane's.
    fake.stacks[1][0].ownTune = false;
    card.attachLanePitch();
    EXPECT_DOUBLE_EQ(card.pitchSlider.getValue(), 1.0);
    // Back on the main kit: the lane's parameters again.
    fake.stacks[1].clear();
    refresh();
    EXPECT_EQ(card.selectedRow, -1);
    EXPECT_NE(card.pitchAttachment, nullptr);
}

TEST_F(TextsTest, StackRowsAndAddButton)
{
    auto& panel = *page->stackPanel;
    EXPECT_EQ(panel.addButton.getTooltip(), juce::String::fromUTF8(
                                                "Add the loaded zem to the stack \xE2\x80\x94 the stack replaces the "
                                                "loaded zem\xE2\x80\x99s playback"));
    EXPECT_TRUE(panel.addButton.isEnabled());
    fake.stacks[1] = {{7, "Maple", nullptr, 40, 0, 1}, {2, "Brass", nullptr, 90, 0, 2}};
    refresh();
    ASSERT_EQ(panel.rowsView.rows.size(), 2u);
    auto& first = panel.rowsView.rows[0];
    EXPECT_EQ(first.level->getName(), "Stack level 1");
    EXPECT_EQ(first.remove->getName(), "Remove stack 1");
    EXPECT_EQ(first.remove->getTitle(), "Remove stack 1");
    EXPECT_EQ(first.level->getTooltip(),
              juce::String::fromUTF8("This stacked zem\xE2\x80\x99s level \xE2\x80\x94 double-click for full"));
    EXPECT_EQ(first.remove->getTooltip(), "Remove this stacked zem");
    EXPECT_EQ(first.remove->glyph, 19);
    EXPECT_EQ(first.remove->style, 2);
    EXPECT_DOUBLE_EQ(first.level->getValue(), 40.0);
    EXPECT_DOUBLE_EQ(panel.rowsView.rows[1].level->getValue(), 90.0);
    // One change of 55 outside a drag: one "Stack setting" step at once.
    first.level->setValue(55.0, juce::sendNotificationSync);
    EXPECT_EQ(history.getUndoDescription(), "Stack setting");
    EXPECT_EQ(fake.writes("setStackLevel").back(), "setStackLevel 1 7 55");
    // Remove: the backend's remove, then every lane redrawn.
    const auto generation = model().cacheGeneration;
    first.remove->onClick();
    EXPECT_EQ(fake.writes("removeStackSlot").back(), "removeStackSlot 1 7");
    EXPECT_GT(model().cacheGeneration, generation);

    // 64 stacked: full.
    fake.stacks[1].clear();
    for (int i = 0; i < 64; ++i)
        fake.stacks[1].push_back({i, "Kit " + std::to_string(i), nullptr, 100, 0, static_cast<std::uint64_t>(i + 1)});
    refresh();
    EXPECT_EQ(panel.rowsView.rows.size(), 64u);
    EXPECT_FALSE(panel.addButton.isEnabled());
    EXPECT_EQ(panel.addButton.getTooltip(),
              juce::String::fromUTF8("Stack full \xE2\x80\x94 remove a stacked zem to add another"));
    EXPECT_TRUE(panel.rowsView.rows[63].level->isVisible());
    EXPECT_EQ(panel.rowsView.rows[63].level->getName(), "Stack level 64");
    // No zem on the lane.
    model().selectLane(3);
    EXPECT_EQ(panel.addButton.getTooltip(),
              juce::String::fromUTF8("Load a zem on this drum first \xE2\x80\x94 + stacks the loaded zem"));
    EXPECT_FALSE(panel.rowsView.rows[0].level->isVisible());
    // Stacking off: no rows, no tooltip.
    model().selectLane(1);
    model().stackingEnabled = [] { return false; };
    refresh();
    EXPECT_EQ(panel.addButton.getTooltip(), "");
    EXPECT_FALSE(panel.addButton.isEnabled());
    EXPECT_FALSE(panel.rowsView.rows[0].level->isVisible());
}

TEST_F(TextsTest, LaneSwitchCommitsWhatRunsOnTheOldLane)
{
    model().selectLane(0);
    ASSERT_EQ(page->zemCard->lane, 0);
    // A threshold drag on lane 0 is still open when the lane changes.
    model().pendingEngineEdit = {true, edit::EngineField::KitThreshold, 0, -40.0f, -30.0f};
    model().laneEngine[0].kitThreshold = -30.0f;
    const int steps = history.getUndoDescriptions().size();
    model().selectLane(1);
    EXPECT_FALSE(model().pendingEngineEdit.marked);
    EXPECT_EQ(history.getUndoDescription(), "Kit threshold");
    EXPECT_EQ(history.getUndoDescriptions().size(), steps + 1);
    history.undo();
    EXPECT_EQ(model().laneEngine[0].kitThreshold, -40.0f);

    // A stack level drag on lane 1 ends with the lane switch as one step.
    fake.stacks[1] = {{3, "Maple", nullptr, 100, 0, 9}};
    refresh();
    auto& level = *page->stackPanel->rowsView.rows.at(0).level;
    level.onDragStart();
    for (const double v : {80.0, 60.0, 40.0})
        level.setValue(v, juce::sendNotificationSync);
    EXPECT_EQ(fake.stacks[1][0].level, 40);
    const int before = history.getUndoDescriptions().size();
    model().selectLane(2);
    EXPECT_EQ(history.getUndoDescriptions().size(), before + 1);
    EXPECT_EQ(history.getUndoDescription(), "Stack setting");
    history.undo();
    EXPECT_EQ(fake.writes("setStackLevel").back(), "setStackLevel 1 3 100");
}

TEST_F(TextsTest, TomRouteChips)
{
    fake.loadKit(3, "Maple Toms", {"Floor Tom", "Low Tom", "Mid Tom", "High Tom"});
    fake.classSlots[{3, 0}] = {true, "Brass Floor", "Hit", 0};
    model().selectLane(3);
    auto& card = *page->zemCard;
    EXPECT_EQ(card.routeMode, edit::RouteMode::tomAuto);
    EXPECT_TRUE(card.autoToggle.isVisible());
    EXPECT_EQ(card.triggerRangesButton.getName(), "Tom trigger ranges");
    EXPECT_FALSE(card.articulationSlider.isVisible());
    auto& chip = *card.routeChips[0];
    ASSERT_TRUE(chip.isVisible());
    EXPECT_EQ(chip.getName(), "floor articulation route");
    EXPECT_EQ(chip.getItemText(0), juce::String::fromUTF8("BRASS FLOOR \xC2\xB7 HIT"));
    EXPECT_EQ(chip.getItemText(1), "USE MAPLE TOMS");
    EXPECT_EQ(chip.getItemText(2), juce::String::fromUTF8("CHOOSE A ZEM\xE2\x80\xA6"));
    EXPECT_EQ(chip.getSelectedId(), 900);
    // A band without its own kit lists the lane's toms.
    auto& low = *card.routeChips[1];
    EXPECT_EQ(low.getNumItems(), 5);
    EXPECT_EQ(low.getItemText(4), juce::String::fromUTF8("CHOOSE A ZEM\xE2\x80\xA6"));
    EXPECT_TRUE(card.routeChips[3]->isVisible());
    // Unchanged items are not rebuilt.
    const auto cached = card.chipItemCache[0];
    card.attachLanePitch();
    EXPECT_EQ(card.chipItemCache[0], cached);
    // AUTO off: no chips, the articulation selector instead.
    card.getNoteMap = [] {
        midi::NoteMap m;
        m.tomsAuto = 0;
        return m;
    };
    card.attachLanePitch();
    EXPECT_EQ(card.routeMode, edit::RouteMode::manual);
    EXPECT_FALSE(chip.isVisible());
    EXPECT_TRUE(card.articulationSlider.isVisible());
}

}  // namespace
}  // namespace kv6::test
