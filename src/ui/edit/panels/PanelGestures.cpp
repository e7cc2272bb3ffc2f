/*
 * Captures what the panel drags depend on and compares it with the stored copy on each check,
 * ending the drags and committing their gesture when anything differs.
 */
#include "ui/edit/panels/PanelGestures.h"

#include <algorithm>

namespace kv6::ui::edit {

GestureContext gestureContextOf(EditViewModel& model)
{
    GestureContext c;
    c.lane = model.selectedLane;
    c.slot = model.selectedSlot;
    c.channel = model.selectedChannel;
    c.viewMode = model.viewMode;
    // Only the backend lookups use the clamped lane; c.lane keeps the raw selection.
    const auto lane = static_cast<std::uint8_t>(std::clamp(model.selectedLane, 0, kEditLanes - 1));
    c.activeSample = model.backend->currentArticulation(lane);
    c.identity = model.backend->layerHandle(lane, model.selectedSlot);
    c.link = model.shownLayerBlock().layerOption != 0;
    c.valid = true;
    return c;
}

bool checkGestureContext(EditViewModel& model, GestureContext& stored, const std::function<void()>& endDrags)
{
    const GestureContext now = gestureContextOf(model);
    const bool changed = stored.valid && !stored.sameAs(now);
    if (changed) {
        // endDrags runs while the model's gesture is still open; the commit then closes it.
        if (endDrags)
            endDrags();
        model.commitPanelGesture();
    }
    stored = now;
    return changed;
}

}  // namespace kv6::ui::edit
