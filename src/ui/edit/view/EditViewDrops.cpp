// Kits and audio files dragged inside the editor onto the edit page: the target under
// the pointer, its highlight while the drag hovers, and the hook a drop calls.
#include "ui/edit/view/EditView.h"

namespace kv6::ui::edit {

namespace {

using library::logic::parseZemDrag;

}  // namespace

// Collects what is on screen now into plain parts and leaves the choice to dropSpotAt. A hidden
// card or overview is passed as null, so it can't be taken for a target.
DropSpot EditView::laneAt(juce::Point<int> p)
{
    DropSpotParts parts;
    parts.view = this;
    ZemCard* card = zemCard != nullptr && zemCard->isVisible() ? zemCard.get() : nullptr;
    parts.laneCard = card;
    // Holds the card pointer by value and answers -1 without a card, so the row lookup works in
    // either case.
    parts.cardRowAt = [card](juce::Point<int> q) {
        return card != nullptr ? card->slotRowAt(q) : -1;
    };
    parts.detailPanel = laneOverview.isVisible() ? &laneOverview : nullptr;
    for (std::size_t i = 0; i < parts.rowLanes.size(); ++i)
        parts.rowLanes[i] = laneOverview.state.rows[i].lane;
    parts.panelEnabled = laneOverview.isEnabled();
    parts.selectedLane = model.selectedLane;
    parts.viewMode = model.viewMode;
    return dropSpotAt(parts, p);
}

// Drag moves arrive in a stream, so each part is repainted just when its own target differs. The
// arguments -1, false, -1 clear both parts.
void EditView::setDropHighlight(int cardRow, bool onCard, int overviewLane)
{
    if (zemCard != nullptr && (zemCard->dropRow != cardRow || zemCard->dropOnCard != onCard)) {
        zemCard->dropRow = cardRow;
        zemCard->dropOnCard = onCard;
        repaintPart(*zemCard);
    }
    if (laneOverview.dropTargetLane != overviewLane) {
        laneOverview.dropTargetLane = overviewLane;
        repaintPart(laneOverview);
    }
}

bool EditView::isInterestedInDragSource(const SourceDetails& details)
{
    return parseZemDrag(details.description).has_value();
}

void EditView::itemDragEnter(const SourceDetails& details) { itemDragMove(details); }

// Asks acceptZemDrop the same question as itemDropped does, so the highlight shows what a release
// at this point would do. An unreadable drag gets a default decision.
void EditView::itemDragMove(const SourceDetails& details)
{
    const auto drag = parseZemDrag(details.description);
    const DropSpot spot = laneAt(details.localPosition);
    const ZemDropDecision d = drag ? acceptZemDrop(*drag, spot) : ZemDropDecision{};
    if (d.kind == ZemDropDecision::slotLoad)
        setDropHighlight(d.row, false, -1);
    else if (d.kind == ZemDropDecision::laneLoad && spot.kind == DropSpot::LaneRow)
        setDropHighlight(-1, false, d.lane);
    else if (d.kind == ZemDropDecision::laneLoad)
        setDropHighlight(-1, true, -1);
    else
        setDropHighlight(-1, false, -1);
}

void EditView::itemDragExit(const SourceDetails&) { setDropHighlight(-1, false, -1); }

void EditView::itemDropped(const SourceDetails& details)
{
    // Cleared before the early return, so a refused drop leaves no highlight behind.
    setDropHighlight(-1, false, -1);
    const auto drag = parseZemDrag(details.description);
    if (!drag)
        return;
    const ZemDropDecision d = acceptZemDrop(*drag, laneAt(details.localPosition));
    if (d.kind == ZemDropDecision::laneLoad && onZemDroppedOnLane) {
        // The hook gets a copy because the decision's art replaces the one the drag carried.
        library::logic::ZemDrag copy = *drag;
        copy.art = d.art;
        onZemDroppedOnLane(d.lane, copy);
    } else if (d.kind == ZemDropDecision::slotLoad && onZemDroppedOnSlot) {
        onZemDroppedOnSlot(d.lane, d.row, drag->path, d.art);
    }
}

}  // namespace kv6::ui::edit
