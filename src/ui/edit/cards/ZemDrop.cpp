// The acceptance rule of kit and audio drops on the edit page.
#include "ui/edit/cards/ZemDrop.h"

#include "library/core/Names.h"

namespace kv6::ui::edit {

ZemDropDecision acceptZemDrop(const library::logic::ZemDrag& drag, const DropSpot& spot)
{
    ZemDropDecision refused;
    const std::string ext = lib::libraryLowerExtension(drag.path);
    const bool kit = ext == "zem";
    // The cast turns a negative lane into a huge number, so one comparison refuses both -1 and 6.
    if ((!kit && !lib::isLibraryAudioExtension(ext)) || static_cast<unsigned>(spot.lane) > 5u)
        return refused;
    const bool hasArt = drag.art >= 1 && drag.art <= 16;
    if (spot.kind == DropSpot::CardArea || spot.kind == DropSpot::LaneRow)
        return {ZemDropDecision::laneLoad, spot.lane, -1, hasArt ? drag.art : 0};
    if (spot.kind != DropSpot::CardRow || !kit)
        return refused;
    // Only lanes 2 and 3 have slot rows, as many as the card lays out for them; elsewhere 0 rows
    // refuse every index.
    const int rows = spot.lane == 2 ? 3 : spot.lane == 3 ? 4 : 0;
    if (spot.row < 0 || spot.row >= rows || drag.type != spot.lane)
        return refused;
    // Here -1 stands for no articulation, where a lane load uses 0.
    return {ZemDropDecision::slotLoad, spot.lane, spot.row, hasArt ? drag.art : -1};
}

}  // namespace kv6::ui::edit
