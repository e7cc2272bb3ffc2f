// A row of the lane overview clicked on the page: the lane it names becomes the shown
// one, the hits queued on the old lane land there first, the selection goes, and the
// lane card and the overview's marked row follow; lanes outside 0..5 are clamped.
#include "PageFixture.h"

namespace kv6::test {
namespace {

class LaneChoiceTest : public PageTest {
protected:
    juce::MouseEvent rowClick(int row)
    {
        auto& ov = page->laneOverview;
        const juce::Point<float> p{ov.getWidth() / 2.0f, (row + 0.5f) * ov.getHeight() * 21.0f / 130.0f};
        return {juce::Desktop::getInstance().getMainMouseSource(), p, juce::ModifierKeys(), 0.0f, 0.0f, 0.0f, 0.0f,
                0.0f, &ov, &ov, juce::Time(), p, juce::Time(), 1, false};
    }
    void expectShown(int lane)
    {
        EXPECT_EQ(model().selectedLane, lane);
        EXPECT_EQ(page->zemCard->lane, lane);
        EXPECT_EQ(page->laneOverview.state.currentLane, lane);
        for (int i = 0; i < edit::kEditLanes; ++i)
            EXPECT_EQ(page->laneOverview.state.rows[static_cast<std::size_t>(i)].current, i == lane) << "row " << i;
    }
};

TEST_F(LaneChoiceTest, AClickedRowShowsItsLaneAfterTheOldLanesQueuedAdds)
{
    model().setViewMode(0);  // the Kit view shows the overview
    page->resized();
    page->refreshFromModel();
    ASSERT_TRUE(page->laneOverview.isVisible());
    ASSERT_GT(page->laneOverview.getHeight(), 0);
    ASSERT_EQ(model().selectedLane, 1);
    expectShown(1);
    detected(1, 100);
    model().selectHit(edit::HitKey{1, 100});
    model().pendingAdds = {{4800, 0}};

    // The last lane: the queued add becomes a hit of the snare lane, where it was asked for.
    page->laneOverview.mouseUp(rowClick(5));
    expectShown(5);
    EXPECT_TRUE(model().pendingAdds.empty());
    EXPECT_FALSE(model().selection.has_value());
    ASSERT_EQ(fake.banks[0].events.size(), 1u);
    EXPECT_EQ(fake.banks[0].events[0].lane, 1);
    EXPECT_EQ(fake.banks[0].events[0].frame, 4800);
    EXPECT_EQ(history.getUndoDescription(), "Add hit");

    // The first lane; a click on its row again changes nothing.
    page->laneOverview.mouseUp(rowClick(0));
    expectShown(0);
    const int before = refreshes;
    page->laneOverview.mouseUp(rowClick(0));
    EXPECT_EQ(refreshes, before);

    // Out of range, as a hook caller may pass: the nearest lane.
    page->chooseLane(-1);
    expectShown(0);
    page->chooseLane(6);
    expectShown(5);
    page->chooseLane(4);
    expectShown(4);
}

// A hook caller may name the lane already shown: the page keeps its selection, layer,
// channel and queued adds, points the card at the lane and refreshes the panels.
TEST_F(LaneChoiceTest, ChoosingTheShownLaneOnlyPointsTheCardAndRefreshes)
{
    fake.stacks[1] = {edit::EditBackend::StackSlotInfo{0, "slot", nullptr, 50, 0, 77}};
    detected(1, 100);
    refresh();
    ASSERT_EQ(model().selectedLane, 1);
    model().selectHit(edit::HitKey{1, 100});
    model().rangeSelection = {{1, 100}};
    model().selectedSlot = 0;
    model().selectedSlotKey = 77;
    model().selectedChannel = 3;
    model().pendingAdds = {{4800, 0}};
    page->zemCard->setLane(4);  // the card looks elsewhere
    ASSERT_EQ(page->zemCard->lane, 4);
    const int before = refreshes;

    page->chooseLane(1);
    EXPECT_EQ(page->zemCard->lane, 1);
    EXPECT_GT(refreshes, before);
    EXPECT_EQ(model().selectedLane, 1);
    ASSERT_TRUE(model().selection.has_value());
    EXPECT_EQ(*model().selection, (edit::HitKey{1, 100}));
    EXPECT_EQ(model().rangeSelection.size(), 1u);
    EXPECT_EQ(model().selectedSlot, 0);
    EXPECT_EQ(model().selectedChannel, 3);
    EXPECT_EQ(model().pendingAdds.size(), 1u);
    EXPECT_TRUE(fake.banks[0].events.empty());
    EXPECT_EQ(history.getNumActionsInCurrentTransaction(), 0);
    EXPECT_FALSE(history.canUndo());

    // Another lane: the queued add lands first, then the lane's own state starts afresh.
    page->chooseLane(3);
    EXPECT_EQ(page->zemCard->lane, 3);
    EXPECT_TRUE(model().pendingAdds.empty());
    EXPECT_FALSE(model().selection.has_value());
    EXPECT_EQ(model().selectedSlot, -1);
    EXPECT_EQ(model().selectedChannel, 0);
    ASSERT_EQ(fake.banks[0].events.size(), 1u);
    EXPECT_EQ(fake.banks[0].events[0].lane, 1);
}

}  // namespace
}  // namespace kv6::test
