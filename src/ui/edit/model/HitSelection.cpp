/*
 * Makes one hit the whole selection, and finds the hit that a step along a lane lands on.
 */
#include "ui/edit/model/HitSelection.h"

#include <limits>

namespace kv6::ui::edit {

void selectOnly(EditViewModel& model, const HitKey& key)
{
    model.selection = key;
    model.deferredSelectionPending = false;
    model.deferredSelection.reset();
    model.rangeSelection.clear();
    model.notifyChanged();
}

std::optional<LaneHit> stepTarget(EditViewModel& model, int lane, int direction)
{
    model.syncHitMapSerial();
    // The lowest time stands for no selection: a forward step then takes the lane's first hit,
    // while a backward step finds nothing earlier and wraps to the last.
    std::int64_t reference = std::numeric_limits<std::int64_t>::min();
    if (model.selection)
        if (const LaneHit* hit = model.findHit(*model.selection))
            reference = currentHitTime(*hit);
    const auto& hits = model.hitsOf(lane);
    if (hits.empty())
        return std::nullopt;
    if (direction < 0) {
        const LaneHit* chosen = nullptr;
        for (const auto& h : hits)
            if (currentHitTime(h) < reference)
                chosen = &h;
        return chosen != nullptr ? *chosen : hits.back();
    }
    for (const auto& h : hits)
        if (currentHitTime(h) > reference)
            return h;
    return hits.front();
}

}  // namespace kv6::ui::edit
