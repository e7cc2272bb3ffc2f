// The editor's own edit page: the hit editor's view behind the shell's page interface,
// kept in step with the fields the shell and the poll set on the interface.
#include "WidgetTest.h"
#include "support/FakeEditBackend.h"
#include "support/TableProcessor.h"

#include "ui/edit/cards/ZemCard.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"
#include "ui/editor/hooks/EditPageAdapter.h"

namespace kv6::test {
namespace {

class EditPageTest : public WidgetTest {
protected:
    TableProcessor processor;
    std::unique_ptr<Kolvaren6AudioProcessorEditor> editor;
    EditPageAdapter* page = nullptr;
    FakeEditBackend fake;

    void SetUp() override
    {
        WidgetTest::SetUp();
        EditorLinks links;
        links.parameters = &processor.state;
        links.settings = std::make_unique<juce::PropertySet>();
        editor = std::make_unique<Kolvaren6AudioProcessorEditor>(processor, std::move(links));
        page = dynamic_cast<EditPageAdapter*>(editor->getShell()->workspace.editView.get());
    }
    void TearDown() override
    {
        editor.reset();
        WidgetTest::TearDown();
    }
};

TEST_F(EditPageTest, TheEditorShowsTheHitEditor)
{
    ASSERT_NE(page, nullptr);
    auto& view = page->view;
    EXPECT_EQ(view.getName(), "TRIGGER view");
    EXPECT_EQ(page->detailLane(), &view.detailLane);
    EXPECT_EQ(page->laneArea(), &view.detailLane);
    EXPECT_EQ(page->redetectButton, view.redetectButton.get());
    EXPECT_EQ(&page->model(), &view.model);
    EXPECT_EQ(view.getBounds(), page->getLocalBounds());
    EXPECT_GT(view.getWidth(), 0);
    // The shell recorded the view's changes into its history.
    EXPECT_NE(view.model.historySink, nullptr);
}

// The layers panel runs its trims drag in the page's own record, so the shell's finish
// (an input-mode pick mid-drag) and the panel's release are one drag.
TEST_F(EditPageTest, TheLayersPanelsTrimDragIsThePages)
{
    auto& view = page->view;
    auto& panel = *view.layersPanel;
    auto& history = editor->getShell()->undoHost.history;
    EXPECT_EQ(panel.trimDrag, &page->trimDrag);
    view.model.attachBackend(&fake);
    fake.loadKit(1, "Maple Snare", {"Center"});
    fake.channelNames[1] = {"Direct", "Near"};
    fake.channelFlags[1] = {true, true};
    view.model.selectLane(1);
    view.model.panels.lanes[1].laneOption = 1;  // ganged
    page->refreshFromModel();
    panel.setBounds(0, 0, 264, 228);
    ASSERT_TRUE(panel.shown.hasChannels);
    const float x = 164.0f, y = 46.0f;
    const auto at = [&panel](float px, float py) {
        return mouseAt(panel, {px, py}, juce::ModifierKeys::leftButtonModifier);
    };
    history.clearUndoHistory();
    panel.mouseDown(at(x, y));
    panel.mouseDrag(at(x, y - 20.0f));
    ASSERT_TRUE(page->trimDrag.active);
    page->finishTrimDrag();
    EXPECT_FALSE(page->trimDrag.active);
    EXPECT_EQ(view.model.layerTrims({1, -1})[0], 3.0f);
    ASSERT_EQ(history.getUndoDescriptions().size(), 1);
    EXPECT_EQ(history.getUndoDescription(), "Channel trims");
    // The panel's own release goes through the page too: a second step.
    panel.mouseDown(at(x, y));
    panel.mouseDrag(at(x, y - 10.0f));
    panel.mouseUp(at(x, y - 10.0f));
    EXPECT_FALSE(page->trimDrag.active);
    EXPECT_EQ(history.getUndoDescriptions().size(), 2);
    EXPECT_EQ(view.model.layerTrims({1, -1})[5], 4.5f);
}

// The shell's handles are the layers panel's row ribbons: ending one (as an input-mode
// pick does) runs the row's own drag end, so a moved level is one "Panel setting" step,
// a press in place records nothing, and a lane changed under the drag puts the start
// level back. What is left of the ribbon's press reaches nothing.
TEST_F(EditPageTest, EndingAHandleRunsItsRowsDragEnd)
{
    auto& view = page->view;
    auto& panel = *view.layersPanel;
    auto& history = editor->getShell()->undoHost.history;
    view.model.attachBackend(&fake);
    fake.loadKit(1, "Maple Snare", {"Center"});
    fake.channelNames[1] = {"Direct", "Near"};
    fake.channelFlags[1] = {true, true};
    view.model.selectLane(1);
    page->refreshFromModel();
    ASSERT_TRUE(panel.shown.hasChannels);
    auto& level = view.model.panels.lanes[1].layers[1].levelPercent;  // row 0: "Near", channel 1
    auto& ribbon = *panel.rows[0].level;
    const auto at = [&ribbon](float fraction) {
        return mouseAt(ribbon, {fraction * static_cast<float>(ribbon.getWidth()), 11.0f},
                       juce::ModifierKeys::leftButtonModifier);
    };
    const auto steps = [&history] { return history.getUndoDescriptions().size(); };
    history.clearUndoHistory();
    for (const int handle : {-1, 0, 1, 2, 3, 4}) {
        EXPECT_FALSE(page->dragHandleActive(handle)) << handle;
        page->endDragHandle(handle);  // idle or no such handle: nothing
    }
    EXPECT_EQ(steps(), 0);

    struct Case {
        const char* what;
        float moveTo;  // a share of the ribbon's width
        bool switchLane;
        float after;
        bool step;
    };
    const Case cases[] = {
        {"moved to the middle: one step", 0.5f, false, 50.0f, true},
        {"pressed where it was: nothing", 1.0f, false, 100.0f, false},
        {"the lane changed under it: the start level back", 0.5f, true, 100.0f, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        view.model.selectLane(1);
        level = 100.0f;
        page->refreshFromModel();
        ASSERT_GT(ribbon.getWidth(), 20);
        history.clearUndoHistory();
        ribbon.mouseDown(at(1.0f));
        ribbon.mouseDrag(at(c.moveTo));
        ASSERT_TRUE(page->dragHandleActive(0));
        EXPECT_FALSE(page->dragHandleActive(1));
        EXPECT_FLOAT_EQ(level, 100.0f * c.moveTo);  // live
        if (c.switchLane)
            view.model.selectLane(2);
        page->endDragHandle(0);
        EXPECT_FALSE(page->dragHandleActive(0));
        EXPECT_TRUE(panel.rows[0].drag.ended);
        EXPECT_FLOAT_EQ(level, c.after);
        EXPECT_EQ(steps(), c.step ? 1 : 0);
        ribbon.mouseDrag(at(0.1f));
        ribbon.mouseUp(at(0.1f));
        EXPECT_FLOAT_EQ(level, c.after);
        EXPECT_EQ(steps(), c.step ? 1 : 0);
        if (c.step) {
            EXPECT_EQ(history.getUndoDescription(), "Panel setting");
            history.undo();
            EXPECT_FLOAT_EQ(level, 100.0f);
        }
    }

    // The title bar's input-mode pick ends the drag before it writes the mode: the
    // level's step, then the mode's.
    view.model.selectLane(1);
    level = 100.0f;
    page->refreshFromModel();
    history.clearUndoHistory();
    ribbon.mouseDown(at(1.0f));
    ribbon.mouseDrag(at(0.25f));
    auto* mode = dynamic_cast<juce::AudioParameterChoice*>(processor.state.getParameter("input.mode"));
    ASSERT_NE(mode, nullptr);
    editor->getShell()->titleBar.inputModeGroup->pick((mode->getIndex() + 1) % 3);
    EXPECT_FALSE(page->dragHandleActive(0));
    EXPECT_EQ(history.getUndoDescriptions(), juce::StringArray({"Input mode", "Panel setting"}));
    EXPECT_FLOAT_EQ(level, 25.0f);
    ribbon.mouseUp(at(0.25f));
    EXPECT_EQ(steps(), 2);
    view.model.attachBackend(nullptr);
}

// The shell's ribbon reset is the lane card's pedal-position ribbon: a running cut drag
// is cancelled (the cuts from before it back, nothing recorded), also by an input-mode
// pick; without a drag it changes nothing.
TEST_F(EditPageTest, TheRibbonResetCancelsTheLaddersCutDrag)
{
    auto& view = page->view;
    auto& history = editor->getShell()->undoHost.history;
    view.model.attachBackend(&fake);
    view.model.stackingEnabled = [] { return true; };  // closed in the standalone app
    fake.loadKit(2, "Hat", {"Closed", "Half", "Open"});
    view.model.setViewMode(0);
    view.chooseLane(2);
    page->refreshFromModel();
    view.resized();
    auto& ribbon = view.zemCard->pedalRibbon;
    auto& cuts = view.model.panels.lanes[2].ladderCuts;
    ASSERT_TRUE(ribbon.isVisible());
    ASSERT_GT(ribbon.getWidth(), 100);
    const float w = static_cast<float>(ribbon.getWidth());
    const juce::Point<float> press{0.25f * w, 30.0f};
    const auto moveTo = [&](float fraction) {
        ribbon.mouseDrag(mouseAt(ribbon, {fraction * w, 30.0f}, juce::ModifierKeys::leftButtonModifier, 1, true, press));
    };
    const auto release = [&](float fraction) {
        ribbon.mouseUp(mouseAt(ribbon, {fraction * w, 30.0f}, {}, 1, true, press));
    };
    using Cuts = std::array<std::uint8_t, 15>;
    history.clearUndoHistory();
    page->resetRibbonDrag();
    EXPECT_EQ(cuts, Cuts{});
    EXPECT_EQ(history.getUndoDescriptions().size(), 0);

    for (const bool byModePick : {false, true}) {
        SCOPED_TRACE(byModePick ? "input-mode pick" : "reset");
        history.clearUndoHistory();
        ribbon.mouseDown(mouseAt(ribbon, press, juce::ModifierKeys::leftButtonModifier, 1, false, press));
        moveTo(0.6f);
        ASSERT_EQ(cuts[0], 60);
        ASSERT_GE(ribbon.draggedCut, 0);
        if (byModePick) {
            auto* mode = dynamic_cast<juce::AudioParameterChoice*>(processor.state.getParameter("input.mode"));
            ASSERT_NE(mode, nullptr);
            editor->getShell()->titleBar.inputModeGroup->pick((mode->getIndex() + 1) % 3);
        } else {
            page->resetRibbonDrag();
        }
        EXPECT_EQ(ribbon.draggedCut, -1);
        EXPECT_EQ(cuts, Cuts{});
        EXPECT_FALSE(view.zemCard->ribbonGestureActive);
        release(0.6f);
        EXPECT_EQ(cuts, Cuts{});
        const juce::StringArray expected = byModePick ? juce::StringArray{"Input mode"} : juce::StringArray{};
        EXPECT_EQ(history.getUndoDescriptions(), expected);
    }
    view.model.attachBackend(nullptr);
}

TEST_F(EditPageTest, InterfaceFieldsReachTheView)
{
    auto& view = page->view;
    view.model.attachBackend(&fake);
    fake.loadKit(1, "Maple Snare", {"Center"});
    fake.stacks[1] = {{4, "Brass", nullptr, 100, 0, 8}};
    page->refreshFromModel();
    ASSERT_EQ(page->stackSlots.size(), 1u);
    EXPECT_EQ(page->stackSlots[0].name, "Brass");

    // The Kit state locks hit editing and takes the lane's interaction.
    page->kitState = true;
    page->refreshFromModel();
    EXPECT_TRUE(view.model.kitMode);
    EXPECT_FALSE(view.detailLane.state.hitsInteractive);
    page->kitState = false;
    page->refreshFromModel();
    EXPECT_FALSE(view.model.kitMode);
    EXPECT_TRUE(view.detailLane.state.hitsInteractive);

    // The poll's processing message and its full-refresh mark.
    page->processingMessage = juce::String::fromUTF8("Analyzing\xE2\x80\xA6");
    page->updateStatusText();
    EXPECT_EQ(view.processingChip->caption, page->processingMessage);
    EXPECT_TRUE(view.processingChip->isVisible());
    // Outside a batch the mark refreshes at once; inside one, when the batch closes.
    const auto full = view.fullRefreshes;
    page->markFullRefresh();
    EXPECT_EQ(view.fullRefreshes, full + 1);
    EXPECT_TRUE(view.snapshotValid);
    view.model.beginBatch();
    page->markFullRefresh();
    EXPECT_EQ(view.fullRefreshes, full + 1);
    EXPECT_FALSE(view.snapshotValid);
    view.model.endBatch();
    EXPECT_EQ(view.fullRefreshes, full + 2);
    // A progress refresh counts as data progress only while it runs (stopped: the full path).
    page->refreshForProgress();
    EXPECT_EQ(view.fullRefreshes, full + 3);
    EXPECT_FALSE(view.dataProgress);

    // The seek hook and its removal.
    page->seekHook = [](long long) {};
    page->refreshFromModel();
    EXPECT_TRUE(view.detailLane.state.auditionOnClick);
    page->seekHook = nullptr;
    view.seekHoldDeadline = 5;
    page->clearSeekPosition();
    EXPECT_EQ(view.seekHoldDeadline, 0u);
    EXPECT_FALSE(view.detailLane.state.auditionOnClick);

    // New lane settings from the poll reach the card.
    page->laneSettings.lanes[1].dynHi = 90;
    page->laneSettingsChanged();
    EXPECT_EQ(view.model.panels.lanes[1].dynHi, 90);
    page->pointLaneCard(3);
    EXPECT_EQ(view.zemCard->lane, 3);
    view.model.attachBackend(nullptr);
}

TEST_F(EditPageTest, ShellPollAndInputModeDriveTheView)
{
    auto& view = page->view;
    view.model.attachBackend(&fake);
    auto* mode = processor.state.getParameter("input.mode");
    mode->setValueNotifyingHost(mode->convertTo0to1(0.0f));  // Live
    editor->getShell()->syncInputMode();
    EXPECT_EQ(view.model.viewMode, 2);
    EXPECT_EQ(view.detailLane.state.viewMode, 2);
    mode->setValueNotifyingHost(mode->convertTo0to1(2.0f));  // Kit
    editor->getShell()->syncInputMode();
    EXPECT_EQ(view.model.viewMode, 0);
    EXPECT_TRUE(view.laneOverview.isVisible());
    // The poll that the mode change runs puts the page into its Kit state.
    EXPECT_TRUE(page->kitState);
    EXPECT_TRUE(view.model.kitMode);
    EXPECT_TRUE(view.detailLane.state.hits.empty());
    view.model.attachBackend(nullptr);
}

// A file dragged over the overview lands on the lane its row shows; the page answers the
// rows' lanes and whether the overview takes drops, from the view itself.
TEST_F(EditPageTest, TheOverviewRowsAreTheDropsLaneRows)
{
    auto& view = page->view;
    view.model.attachBackend(&fake);
    view.model.setViewMode(0);
    page->refreshFromModel();
    const auto& overview = view.laneOverview;
    ASSERT_TRUE(overview.isVisible());
    ASSERT_GT(overview.getHeight(), 0);
    const auto origin = page->getLocalPoint(&overview, juce::Point<int>());
    const double rowHeight = overview.getHeight() * 21.0 / 130.0;
    for (int row = 0; row < 6; ++row) {
        const int lane = overview.state.rows[static_cast<std::size_t>(row)].lane;
        EXPECT_EQ(page->detailLaneRowLane(row), lane) << row;
        const juce::Point<int> p = origin + juce::Point<int>(overview.getWidth() / 2,
                                                             static_cast<int>((row + 0.5) * rowHeight));
        const auto spot = page->laneAt(p);
        EXPECT_EQ(spot.kind, ui::edit::DropSpot::LaneRow) << row;
        EXPECT_EQ(spot.lane, lane) << row;
    }
    EXPECT_EQ(page->detailLaneRowLane(-1), -1);
    EXPECT_EQ(page->detailLaneRowLane(6), -1);
    // The bottom strip under the six rows is no target.
    const auto below = origin + juce::Point<int>(overview.getWidth() / 2, overview.getHeight() - 1);
    EXPECT_EQ(page->laneAt(below).kind, ui::edit::DropSpot::None);

    EXPECT_TRUE(page->detailLaneEnabled());
    view.laneOverview.setEnabled(false);
    EXPECT_FALSE(page->detailLaneEnabled());
    EXPECT_EQ(page->laneAt(origin + juce::Point<int>(overview.getWidth() / 2, 2)).kind, ui::edit::DropSpot::None);
    view.laneOverview.setEnabled(true);
    view.model.attachBackend(nullptr);
}

// Turning Kit mode on drops a similar-hit scan or its notice: the hits it judged belong to
// the other bank.
TEST_F(EditPageTest, KitModeEndsTheSimilarHitScan)
{
    auto& view = page->view;
    view.model.attachBackend(&fake);
    auto* mode = processor.state.getParameter("input.mode");
    mode->setValueNotifyingHost(mode->convertTo0to1(1.0f));
    editor->getShell()->syncInputMode();
    ASSERT_FALSE(page->kitState);
    for (int i = 0; i < 4; ++i)
        fake.insertHit(1, 10000 + 20000 * i, 0.5f, 100, 0, 0.5f, 0);
    view.model.selectLane(1);
    page->refreshFromModel();
    view.model.selection = ui::edit::HitKey{1, 30000};
    view.beginSimilarScan(true);
    ASSERT_NE(view.similarScanProgress, nullptr);

    mode->setValueNotifyingHost(mode->convertTo0to1(2.0f));  // Kit
    editor->getShell()->syncInputMode();
    EXPECT_TRUE(page->kitState);
    EXPECT_EQ(view.similarScan, nullptr);
    EXPECT_EQ(view.similarScanProgress, nullptr);
    // With nothing running the release is harmless.
    page->releasePendingDecode();
    EXPECT_EQ(view.similarScanProgress, nullptr);
    view.model.attachBackend(nullptr);
}

}  // namespace
}  // namespace kv6::test
