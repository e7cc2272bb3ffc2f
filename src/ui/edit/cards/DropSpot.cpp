/*
 * Resolves a drop point in two stages: the component under the point decides between lane card and
 * detail panel, then arithmetic or a callback decides the row. The card is tested first and counts
 * in every view mode, while the panel counts only in mode 0 and while enabled. The two ladder
 * functions share one first-row top, so a row found for a point and the top returned for that row
 * agree.
 */
#include "ui/edit/cards/DropSpot.h"

#include <cmath>

namespace kv6::ui::edit {

namespace {

bool within(const juce::Component* c, const juce::Component* container)
{
    return c != nullptr && container != nullptr && (c == container || container->isParentOf(c));
}

bool disabledInTree(const juce::Component& c)
{
    for (const juce::Component* p = &c; p != nullptr; p = p->getParentComponent())
        if (!p->isEnabled())
            return true;
    return false;
}

}  // namespace

DropSpot dropSpotAt(const DropSpotParts& parts, juce::Point<int> p)
{
    DropSpot none;
    if (parts.view == nullptr)
        return none;
    juce::Component* under = parts.view->getComponentAt(p);
    if (under == parts.view)
        under = nullptr;  // the view's own background is no part
    if (within(under, parts.laneCard)) {
        const int row = parts.cardRowAt ? parts.cardRowAt(parts.laneCard->getLocalPoint(parts.view, p)) : -1;
        return {row >= 0 ? DropSpot::CardRow : DropSpot::CardArea, parts.selectedLane, row >= 0 ? row : -1};
    }
    if (under == nullptr || parts.viewMode != 0)
        return none;
    // within() is false for a null panel, so the panel is dereferenced only when there is one.
    if (!within(under, parts.detailPanel) || !parts.panelEnabled || disabledInTree(*parts.detailPanel))
        return none;
    const auto local = parts.detailPanel->getLocalPoint(parts.view, p);
    const double h = parts.detailPanel->getHeight();
    const int w = parts.detailPanel->getWidth();
    if (h <= 0.0)
        return none;
    // The height is 130 units: at 260 px a unit is 2 px and a row 42 px, so y = 100 gives
    // floor(2.38), row 2.
    const double u = h / 130.0;
    const double y = local.y;
    const double rowIndex = std::floor(y / (21.0 * u));
    if (rowIndex > 5.0 || rowIndex < 0.0 || y > 126.0 * u || local.x < 0 || local.x >= w)
        return none;
    const int lane = parts.rowLanes[static_cast<std::size_t>(rowIndex)];
    if (lane < 0)
        return none;
    return {DropSpot::LaneRow, lane, -1};
}

namespace {

constexpr int ladderRows(int lane) noexcept { return lane == 3 ? 4 : lane == 2 ? 3 : 0; }

constexpr int ladderFirstTop(int lane, bool header, int scroll) noexcept
{
    return (header ? 113 : 87) + scroll + (lane == 3 ? 36 : 85);
}

}  // namespace

int ladderRowAt(int lane, juce::Point<int> q, int width, bool header, int scroll) noexcept
{
    if (ladderRows(lane) == 0 || q.x < 14 || q.x >= width - 14)
        return -1;
    const int first = ladderFirstTop(lane, header, scroll);
    // Integer division rounds toward zero, so without this test a point up to 19 px above the
    // ladder would count as row 0.
    if (q.y < first)
        return -1;
    const int row = (q.y - first) / 20;
    return row < ladderRows(lane) ? row : -1;
}

int ladderRowTop(int lane, int row, bool header, int scroll) noexcept
{
    if (row < 0 || row >= ladderRows(lane))
        return -1;
    return ladderFirstTop(lane, header, scroll) + 20 * row;
}

}  // namespace kv6::ui::edit
