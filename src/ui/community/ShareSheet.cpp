#include "ui/community/ShareSheet.h"

#include "runtime/Pending.h"

namespace kv6::ui::community {

ShareSheet::ShareSheet(logic::ShareSheetModel& sheetModel, ShareSheetHooks sheetHooks)
    : model(sheetModel), hooks(std::move(sheetHooks))
{
    setName("Share to the Community");
    setWantsKeyboardFocus(true);
}

void ShareSheet::rebuildArtChips()
{
    ++rebuilds;
    // The sheet's fields, chips and progress panel are drawn by the sheet component.
    KV6_PENDING("ui/community");
}

}  // namespace kv6::ui::community
