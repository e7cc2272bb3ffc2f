// Where a drop lands on the edit view: the lane card with and without a row, the
// detail-lane panel's six rows with their exact limits, and the ladder rows of the
// hi-hat and tom cards.
#include "ui/edit/cards/DropSpot.h"

#include <gtest/gtest.h>

namespace kv6::ui::edit {
namespace {

class DropSpotTest : public ::testing::Test {
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    juce::Component view, card, panel, panelChild;
    DropSpotParts parts;

    void SetUp() override
    {
        view.setBounds(0, 0, 1400, 800);
        view.setVisible(true);
        view.addAndMakeVisible(panel);
        view.addAndMakeVisible(card);
        panel.addAndMakeVisible(panelChild);
        panel.setBounds(100, 100, 1000, 260);  // u = 2: rows of 42 px, targets up to y 252
        panelChild.setBounds(0, 0, 1000, 40);
        card.setBounds(1120, 50, 260, 700);
        parts.view = &view;
        parts.laneCard = &card;
        parts.cardRowAt = [](juce::Point<int> q) { return q.y >= 200 && q.y < 220 ? 1 : -1; };
        parts.detailPanel = &panel;
        parts.rowLanes = {5, 4, 3, 2, 1, 0};
        parts.selectedLane = 2;
        parts.viewMode = 0;
    }
};

TEST_F(DropSpotTest, PanelRowsAndTheirLimits)
{
    struct Case {
        int x, y;  // panel coordinates
        int kind, lane;
    };
    const Case cases[] = {
        {0, 0, DropSpot::LaneRow, 5},       // first row, left edge
        {10, 5, DropSpot::LaneRow, 5},      // over a child of the panel
        {500, 41, DropSpot::LaneRow, 5},    // last pixel of row 0
        {500, 42, DropSpot::LaneRow, 4},    // row 1 starts
        {500, 251, DropSpot::LaneRow, 0},   // last pixel of row 5
        {500, 252, DropSpot::None, -1},     // the bottom 4/130 begins
        {500, 259, DropSpot::None, -1},     // last pixel of the panel
        {999, 100, DropSpot::LaneRow, 3},   // one inside the right edge
        {1000, 100, DropSpot::None, -1},    // exactly at W
    };
    for (const Case& c : cases) {
        const DropSpot s = dropSpotAt(parts, {100 + c.x, 100 + c.y});
        EXPECT_EQ(s.kind, c.kind) << c.x << "," << c.y;
        EXPECT_EQ(s.lane, c.lane) << c.x << "," << c.y;
        EXPECT_EQ(s.row, -1);
    }
}

TEST_F(DropSpotTest, CardAnswersInEveryViewModeThePanelOnlyInKitMode)
{
    for (const int mode : {0, 1, 2}) {
        parts.viewMode = mode;
        const DropSpot row = dropSpotAt(parts, {1120 + 30, 50 + 205});
        EXPECT_EQ(row.kind, DropSpot::CardRow);
        EXPECT_EQ(row.lane, 2);
        EXPECT_EQ(row.row, 1);
        const DropSpot area = dropSpotAt(parts, {1120 + 30, 50 + 400});
        EXPECT_EQ(area.kind, DropSpot::CardArea);
        EXPECT_EQ(area.row, -1);
        const DropSpot lane = dropSpotAt(parts, {300, 150});
        EXPECT_EQ(lane.kind, mode == 0 ? DropSpot::LaneRow : DropSpot::None) << mode;
    }
}

TEST_F(DropSpotTest, NoTargetOffTheParts)
{
    EXPECT_EQ(dropSpotAt(parts, {50, 50}).kind, DropSpot::None);      // the view's own background
    EXPECT_EQ(dropSpotAt(parts, {-5, 150}).kind, DropSpot::None);     // outside the view
    parts.rowLanes[2] = -1;
    EXPECT_EQ(dropSpotAt(parts, {300, 100 + 2 * 42 + 1}).kind, DropSpot::None);  // a row without a lane
    parts.panelEnabled = false;
    EXPECT_EQ(dropSpotAt(parts, {300, 110}).kind, DropSpot::None);
    parts.panelEnabled = true;
    view.setEnabled(false);  // a disabled parent
    EXPECT_EQ(dropSpotAt(parts, {300, 110}).kind, DropSpot::None);
    view.setEnabled(true);
    panel.setSize(1000, 0);
    EXPECT_EQ(dropSpotAt(parts, {300, 100}).kind, DropSpot::None);
}

TEST(LadderRows, TomAndHatRowsWithTheirTopsAndSideLimits)
{
    struct Case {
        int lane, x, y, width;
        bool header;
        int scroll, row;
    };
    const Case cases[] = {
        // toms: top 87, rows from 123 (87 + 36), 20 px each
        {3, 14, 123, 260, false, 0, 0},
        {3, 14, 122, 260, false, 0, -1},
        {3, 100, 142, 260, false, 0, 0},
        {3, 100, 143, 260, false, 0, 1},
        {3, 100, 202, 260, false, 0, 3},
        {3, 100, 203, 260, false, 0, -1},
        // the header moves top to 113, the scroll offset adds to it
        {3, 100, 149, 260, true, 0, 0},
        {3, 100, 148, 260, true, 0, -1},
        {3, 100, 149 + 40, 260, true, 40, 0},
        // hi-hats: rows from top + 85, three of them
        {2, 100, 172, 260, false, 0, 0},
        {2, 100, 171, 260, false, 0, -1},
        {2, 100, 231, 260, false, 0, 2},
        {2, 100, 232, 260, false, 0, -1},
        {2, 100, 198, 260, true, 0, 0},
        // x limits 14 and width - 14
        {2, 13, 180, 260, false, 0, -1},
        {2, 245, 180, 260, false, 0, 0},
        {2, 246, 180, 260, false, 0, -1},
        {3, 237, 130, 252, false, 0, 0},
        {3, 238, 130, 252, false, 0, -1},
        // only the hi-hat and tom cards have ladders
        {1, 100, 180, 260, false, 0, -1},
        {5, 100, 130, 260, false, 0, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ladderRowAt(c.lane, {c.x, c.y}, c.width, c.header, c.scroll), c.row)
            << c.lane << " " << c.x << "," << c.y << " w" << c.width << (c.header ? " header" : "") << " s" << c.scroll;
}

}  // namespace
}  // namespace kv6::ui::edit
