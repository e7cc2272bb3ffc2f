#pragma once
// Where a file drop lands on the edit view: a row of the lane card, the lane card
// off its rows, a lane row of the detail-lane panel, or nowhere. The edit view
// answers with the parts it shows; the geometry is here, so the view and the
// editor's drop handling share one rule. Message thread only.
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

namespace kv6::ui::edit {

struct DropSpot {
    enum Kind : int { None = 0, CardRow = 1, LaneRow = 2, CardArea = 3 };
    int kind = None;
    int lane = -1;
    int row = -1;
};

// The parts of the edit view a drop point is looked up in.
struct DropSpotParts {
    // The edit view: the point is in its coordinates.
    juce::Component* view = nullptr;
    // The lane-card column, and its row under a point in the card's coordinates (-1: none).
    juce::Component* laneCard = nullptr;
    std::function<int(juce::Point<int>)> cardRowAt;
    // The detail-lane panel and the lane each of its six rows shows (negative: none).
    juce::Component* detailPanel = nullptr;
    std::array<int, 6> rowLanes{-1, -1, -1, -1, -1, -1};
    bool panelEnabled = true;
    int selectedLane = 1;
    int viewMode = 0;  // 0 follows the "KIT" input mode
};

// The drop spot under p (edit-view coordinates). The panel's six rows are 21/130 of
// its height each; its bottom 4/130 and its right edge are no target. Message thread.
DropSpot dropSpotAt(const DropSpotParts& parts, juce::Point<int> p);

// The articulation ladder row of the lane card under a point in the card's
// coordinates: hi-hat rows 0..2 (lane 2) from top + 85, tom rows 0..3 (lane 3) from
// top + 36, 20 px each, with top 87 (113 with the header text) plus the scroll
// offset, and x in [14, width - 14). -1 for anything else. Any thread, wait-free.
int ladderRowAt(int lane, juce::Point<int> cardPoint, int width, bool header, int scroll) noexcept;
// The top of that ladder row in the card's coordinates (the same rule); -1 for a lane
// without rows or a row outside them. Any thread, wait-free.
int ladderRowTop(int lane, int row, bool header, int scroll) noexcept;

}  // namespace kv6::ui::edit
