// The editor's own edit page: the hit editor's view behind the shell's page interface,
// kept in step with the fields the shell and the poll set on the interface.
#include "WidgetTest.h"
#include "support/FakeEditBackend.h"
#include "support/TableProcessor.h"

#include "ui/editor/EditPageAdapter.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"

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

}  // namespace
}  // namespace kv6::test
