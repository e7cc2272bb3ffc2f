#pragma once
// Which drops of a dragged kit or audio file the edit page takes, and as what: a lane
// load (the lane card or a lane row of the overview) or a slot load (one hi-hat or tom
// slot row of the card, kit files of that drum only). Any thread; allocates.
#include "ui/edit/cards/DropSpot.h"
#include "ui/edit/samples/ZemDrag.h"

namespace kv6::ui::edit {

struct ZemDropDecision {
    enum Kind : int { refused = 0, laneLoad = 1, slotLoad = 2 };
    int kind = refused;
    int lane = -1;
    int row = -1;
    int art = 0;  // lane load: 1..16 or 0 for none; slot load: 1..16 or -1 for none
};

ZemDropDecision acceptZemDrop(const library::logic::ZemDrag& drag, const DropSpot& spot);

}  // namespace kv6::ui::edit
