// The list model's store detail: which store row the library view's store panel shows,
// the state of its download as the panel reads it, and the row's load into a lane.
#include "ui/library/LibraryViewModel.h"

#include <algorithm>

namespace kv6::ui::library {

namespace {

std::int32_t clampLane(std::int32_t lane) { return std::clamp<std::int32_t>(lane, 0, 5); }

}  // namespace

// The pointer aims into storeRows and holds only until that list changes. The index is checked
// again on each call, because the list may have become shorter since the detail was opened.
ZemEntry* LibraryViewModel::storeDetailRow()
{
    if (!storeDetailOpen)
        return nullptr;
    auto& list = storeRows[static_cast<std::size_t>(clampLane(storeDetailLane))];
    if (storeDetailIndex < 0 || static_cast<std::size_t>(storeDetailIndex) >= list.size())
        return nullptr;
    return &list[static_cast<std::size_t>(storeDetailIndex)];
}

void LibraryViewModel::openStoreDetail(std::int32_t lane, std::int32_t index)
{
    const auto& list = storeRows[static_cast<std::size_t>(clampLane(lane))];
    if (index < 0 || static_cast<std::size_t>(index) >= list.size())
        return;
    const ZemEntry& row = list[static_cast<std::size_t>(index)];
    if (row.storeItemId.empty())
        return;
    storeDetailOpen = true;
    storeDetailLane = lane;
    storeDetailIndex = index;
    // Availability comes first: 3 is available, 2 a pending row with progress, 1 a pending row
    // still at 0 percent, 0 neither. A pending row at 40 percent gives state 2 and percent 40.
    storeDetailState = row.available ? 3 : row.pending ? (row.storePercent > 0 ? 2 : 1) : 0;
    storeDetailPercent = row.pending ? row.storePercent : 0;
    if (onStoreDetailOpened)
        onStoreDetailOpened();
    refreshRanked();
}

void LibraryViewModel::closeStoreDetail()
{
    // Only a download without progress is withdrawn. This has to come before the fields are reset,
    // because storeDetailRow and onStoreCancel both need the lane and index that are still open.
    if (storeDetailState == 1) {
        if (ZemEntry* row = storeDetailRow()) {
            row->pending = false;
            row->storePercent = 0;
        }
        if (onStoreCancel)
            onStoreCancel(storeDetailLane, storeDetailIndex);
    }
    // A download already under way (state 2) goes on.
    storeDetailOpen = false;
    storeDetailLane = 1;
    storeDetailIndex = -1;
    storeDetailState = 0;
    storeDetailPercent = 0;
    refreshRanked();
}

void LibraryViewModel::loadStoreDetailRow()
{
    const ZemEntry* shown = storeDetailRow();
    if (shown == nullptr || !shown->available)
        return;
    const std::int32_t lane = storeDetailLane;
    std::int32_t index = storeDetailIndex;
    const auto& list = storeRows[static_cast<std::size_t>(clampLane(lane))];
    // For a lane other than the current one, the index moves to the first row of the same name:
    // with rows A, B, B, index 2 becomes 1. The shown row is itself in this list, so the search
    // cannot come back empty.
    if (lane != static_cast<std::int32_t>(currentClass)) {
        const auto same = std::find_if(list.begin(), list.end(), [&](const ZemEntry& r) { return r.name == shown->name; });
        index = static_cast<std::int32_t>(same - list.begin());
    }
    const ZemEntry row = *shown;  // the close below may rebuild the lists
    if (const std::int32_t p = rowScore(lane, index); p >= 0)
        selectedIndex = p;
    if (loadRow)
        loadRow(loadIntoCurrentLane ? static_cast<std::int32_t>(currentClass) : lane, row);
    closeStoreDetail();
}

// Turns a store row's place in its lane's list into its position among the visible rows, or -1
// when it has none. The rows are matched by storeItemId because the two lists need not share
// indices; a row without an id therefore cannot be found.
std::int32_t LibraryViewModel::rowScore(std::int32_t lane, std::int32_t index)
{
    if (lane < 0 || lane > 5 || index < 0)
        return -1;
    const auto& list = storeRows[static_cast<std::size_t>(lane)];
    if (static_cast<std::size_t>(index) >= list.size() || familyOfClass(lane) != effectiveFamily())
        return -1;
    const std::string& id = list[static_cast<std::size_t>(index)].storeItemId;
    if (id.empty())
        return -1;
    ensureVisibleRows();
    const auto at = std::find_if(visibleRows.begin(), visibleRows.end(),
                                 [&](const ZemEntry& r) { return r.storeItemId == id; });
    return at == visibleRows.end() ? -1 : static_cast<std::int32_t>(at - visibleRows.begin());
}

void LibraryViewModel::previewRankedRow(std::int32_t index, std::int32_t variant)
{
    // Updating the rows comes first, so that the index is checked against the list it will be used
    // on.
    ensureVisibleRows();
    if (index < 0 || static_cast<std::size_t>(index) >= visibleRows.size() || !previewRow)
        return;
    const ZemEntry& row = visibleRows[static_cast<std::size_t>(index)];
    // A store row plays once its kit is in the library.
    if (!row.storeItemId.empty() && !row.available)
        return;
    previewRow(classOfVisible(index), row, variant);
}

void LibraryViewModel::refreshRanked() { refresh(false, false); }

}  // namespace kv6::ui::library
