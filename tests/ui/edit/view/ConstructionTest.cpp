// The edit page as its constructor leaves it: the children in their stacking order,
// which of them show at the standard size, the page's name, the hooks every panel is
// given, and the ranges and texts its controls start with.
#include "PageFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kv6::test {
namespace {

class ConstructionTest : public PageTest {
protected:
    static std::vector<std::string> childNames(const juce::Component& c)
    {
        std::vector<std::string> names;
        for (auto* child : c.getChildren())
            names.push_back(child->getName().toStdString());
        return names;
    }
};

// Each child is added over the ones before it, so the construction order is the order
// they stack in; a fresh page has shown no status pill yet (a shown pill comes forward).
TEST_F(ConstructionTest, ChildrenStackInTheOrderTheyAreBuilt)
{
    auto fresh = std::make_unique<edit::EditView>(processor.state);
    EXPECT_EQ(fresh->getName(), "TRIGGER view");
    const std::vector<std::string> expected{
        "LaneOverview", "DetailLane", "Wave status band", "ThresholdOverlay", "Wave legend",
        "Processing chip", "Empty detail chip", "Sample pane", "Rail scroll", "Velocity", "Envelope",
        "Velocity / Envelope tab", "Hit bar",
        "",  // zoom out has no name
        "Zoom in", "RE-DETECT", "Show Alignment", "Mute Snare stem", "Solo Snare stem", "Hit velocity",
        "Velocity down", "Velocity up", "Sample chip", "Drum pick", "Hover name"};
    EXPECT_EQ(childNames(*fresh), expected);
    EXPECT_EQ(fresh->zoomOutButton.get(), fresh->getChildComponent(13));

    // The rail's viewport shows the card column.
    auto* rail = fresh->railScroll.getViewedComponent();
    ASSERT_NE(rail, nullptr);
    EXPECT_EQ(rail->getName(), "Rail stack");
    for (juce::Component* c : {static_cast<juce::Component*>(fresh->zemCard.get()),
                               static_cast<juce::Component*>(fresh->stackPanel.get()),
                               static_cast<juce::Component*>(fresh->layersPanel.get())}) {
        EXPECT_EQ(c->getParentComponent(), rail) << c->getName();
        EXPECT_TRUE(c->isVisible()) << c->getName();
    }
    bool self = true, children = false;
    rail->getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self);
    EXPECT_TRUE(children);
}

// At the editor's size over a backend without audio: what the page shows before any hit
// is chosen, and what waits for one.
TEST_F(ConstructionTest, WhatShowsBeforeAHitIsChosen)
{
    auto fresh = std::make_unique<edit::EditView>(processor.state);
    fresh->setBounds(0, 0, 1480, 804);
    for (juce::Component* c : std::initializer_list<juce::Component*>{
             &fresh->laneOverview, &fresh->detailLane, &fresh->waveStatusBand, &fresh->thresholdOverlay,
             &fresh->waveLegend, fresh->samplePane.get(), &fresh->railScroll, &fresh->envelopePanel,
             &fresh->hitBar, fresh->zoomOutButton.get(), fresh->zoomInButton.get(), fresh->redetectButton.get(),
             fresh->showAlignmentButton.get()})
        EXPECT_TRUE(c->isVisible()) << c->getName();
    for (juce::Component* c : std::initializer_list<juce::Component*>{
             fresh->processingChip.get(), &fresh->velocityField, fresh->velocityDownButton.get(),
             fresh->velocityUpButton.get(), fresh->sampleChip.get(), fresh->drumChip.get(), &fresh->hoverName})
        EXPECT_FALSE(c->isVisible()) << c->getName();
    // One of the two panels at a time, chosen by the tabs (ENVELOPE first).
    EXPECT_EQ(fresh->panelTabs.selected, 0);
    EXPECT_FALSE(fresh->velocityMap.isVisible());
    EXPECT_TRUE(fresh->getProperties()["kv6HoverNameHost"]);
    EXPECT_EQ(fresh->model.selectedLane, 1);
    EXPECT_FALSE(fresh->model.selection.has_value());
}

TEST_F(ConstructionTest, EveryPanelHookIsSet)
{
    auto& lane = page->detailLane;
    auto& bar = page->hitBar;
    auto& lines = page->thresholdOverlay;
    auto& map = page->velocityMap;
    auto& env = page->envelopePanel;
    const std::vector<std::pair<const char*, bool>> hooks{
        {"lane.replacementPeaks", bool(lane.replacementPeaks)},
        {"lane.onOverlayPaintStats", bool(lane.onOverlayPaintStats)},
        {"lane.onSelectHit", bool(lane.onSelectHit)},
        {"lane.onToggleHit", bool(lane.onToggleHit)},
        {"lane.onAddToSelection", bool(lane.onAddToSelection)},
        {"lane.onHitDragCommit", bool(lane.onHitDragCommit)},
        {"lane.onAddHitAt", bool(lane.onAddHitAt)},
        {"lane.onAddAtPlayhead", bool(lane.onAddAtPlayhead)},
        {"lane.onNudgeHit", bool(lane.onNudgeHit)},
        {"lane.onRemoveSelected", bool(lane.onRemoveSelected)},
        {"lane.onStepHit", bool(lane.onStepHit)},
        {"lane.onClearSelection", bool(lane.onClearSelection)},
        {"lane.onSeek", bool(lane.onSeek)},
        {"lane.onZoomDiagnostic", bool(lane.onZoomDiagnostic)},
        {"lane.onFadeDiagnostic", bool(lane.onFadeDiagnostic)},
        {"lane.onZoomChanged", bool(lane.onZoomChanged)},
        {"lane.onViewGesture", bool(lane.onViewGesture)},
        {"overview.onLaneChosen", bool(page->laneOverview.onLaneChosen)},
        {"overview.onWheel", bool(page->laneOverview.onWheel)},
        {"bar.onRemoveSelected", bool(bar.onRemoveSelected)},
        {"bar.onAddAtPlayhead", bool(bar.onAddAtPlayhead)},
        {"bar.onRemoveSimilar", bool(bar.onRemoveSimilar)},
        {"bar.onKeepSimilar", bool(bar.onKeepSimilar)},
        {"bar.onRestoreRemoved", bool(bar.onRestoreRemoved)},
        {"bar.onAlignModeChosen", bool(bar.onAlignModeChosen)},
        {"bar.onStepHit", bool(bar.onStepHit)},
        {"bar.onRetriggerCommit", bool(bar.onRetriggerCommit)},
        {"bar.onRetriggerPreview", bool(bar.onRetriggerPreview)},
        {"lines.onLockChanged", bool(lines.onLockChanged)},
        {"lines.onThresholdEdit", bool(lines.onThresholdEdit)},
        {"lines.onDetailEdit", bool(lines.onDetailEdit)},
        {"lines.onThresholdGestureEnd", bool(lines.onThresholdGestureEnd)},
        {"lines.onDetailGestureEnd", bool(lines.onDetailGestureEnd)},
        {"lines.onKitThresholdEdit", bool(lines.onKitThresholdEdit)},
        {"lines.onKitDetailEdit", bool(lines.onKitDetailEdit)},
        {"lines.onWheel", bool(lines.onWheel)},
        {"map.onCurveCommit", bool(map.onCurveCommit)},
        {"map.onReset", bool(map.onReset)},
        {"map.onRangeCommit", bool(map.onRangeCommit)},
        {"map.onSpreadCommit", bool(map.onSpreadCommit)},
        {"map.onCurveLive", bool(map.onCurveLive)},
        {"map.onRangeLive", bool(map.onRangeLive)},
        {"map.onSpreadLive", bool(map.onSpreadLive)},
        {"env.onCommit", bool(env.onCommit)},
        {"env.onLive", bool(env.onLive)},
    };
    for (const auto& [name, set] : hooks)
        EXPECT_TRUE(set) << name;

    // The velocity map's gestures are the envelope panel's: begun from either, a live
    // change is one gesture that the other panel's end commits and its cancel undoes.
    struct Pair {
        const char* label;
        std::function<void()>* begin;
        std::function<void()>* finish;
        bool commit;
    };
    const Pair pairs[] = {{"map begins, envelope ends", &map.onGestureBegin, &env.onGestureEnd, true},
                          {"envelope begins, map ends", &env.onGestureBegin, &map.onGestureEnd, true},
                          {"map begins, envelope cancels", &map.onGestureBegin, &env.onGestureCancel, false},
                          {"envelope begins, map cancels", &env.onGestureBegin, &map.onGestureCancel, false}};
    float attack = 5.0f;
    for (const auto& p : pairs) {
        SCOPED_TRACE(p.label);
        ASSERT_TRUE(*p.begin && *p.finish) << p.label;
        const int before = history.getNumActionsInCurrentTransaction() + history.getUndoDescriptions().size();
        (*p.begin)();
        env.onLive(attack, 200.0f, 50.0f, false);
        attack += 5.0f;
        EXPECT_TRUE(model().panelGesture.active);
        (*p.finish)();
        const int after = history.getNumActionsInCurrentTransaction() + history.getUndoDescriptions().size();
        EXPECT_EQ(after > before, p.commit) << p.label;
        EXPECT_FALSE(model().panelGesture.active);
    }
}

// The page's controls start with the ranges, values and names of their tables.
TEST_F(ConstructionTest, ControlsStartWithTheirRangesAndTexts)
{
    auto& bar = page->hitBar;
    EXPECT_EQ(bar.retriggerSlider.getMinimum(), 0.0);
    EXPECT_EQ(bar.retriggerSlider.getMaximum(), 400.0);
    EXPECT_EQ(bar.retriggerSlider.getValue(), 42.0);
    struct Range {
        const juce::Slider& field;
        double minimum, maximum;
    };
    auto& env = page->envelopePanel;
    for (const Range r : {Range{env.attackField, 0.0, 1000.0}, Range{env.holdField, 0.0, 10000.0},
                          Range{env.releaseField, 1.0, 10000.0}}) {
        EXPECT_EQ(r.field.getMinimum(), r.minimum) << r.field.getName();
        EXPECT_EQ(r.field.getMaximum(), r.maximum) << r.field.getName();
    }
    for (int k = 0; k < 4; ++k) {
        const auto& level = page->layersPanel->rows[static_cast<std::size_t>(k)].level;
        ASSERT_NE(level, nullptr);
        EXPECT_EQ(level->getName(), "Room channel " + juce::String(k + 1) + " level");
    }

    // The velocity field takes at most three digits and nothing else.
    auto& field = page->velocityField;
    struct Typed {
        const char* typed;
        const char* kept;
    };
    for (const Typed t : {Typed{"1234", "123"}, Typed{"9a8", "98"}, Typed{"-5", "5"}, Typed{"x", ""},
                          Typed{"1.5", "15"}}) {
        field.setText({}, juce::dontSendNotification);
        field.insertTextAtCaret(t.typed);
        EXPECT_EQ(field.getText(), t.kept) << t.typed;
    }
    field.setText({}, juce::dontSendNotification);
}

}  // namespace
}  // namespace kv6::test
