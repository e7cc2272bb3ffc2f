/*
 * Settles envelope drags and typed values into one final state, and ends panel drags when the
 * layer beneath them changes. Settling clears the drag before it calls out, so a hook that settles
 * again finds nothing to do. The context check compares a stored snapshot with a fresh one, ends
 * the drags, commits and then stores the fresh snapshot.
 */
#include "ui/edit/PanelGestures.h"

#include <algorithm>

namespace kv6::ui::edit {

bool EnvelopeDrag::settleGesture()
{
    const bool dragging = draggedHandle != 0;
    const bool notify = dragging || typedPending;
    const bool report = notify && ((dragging && moved) || (typedPending && typedApplied));
    const auto unset = [this] {
        set = false;
        env2 = 0.0;
        env3 = 0.0;
        env4 = 1.0;
    };
    // A typed value not yet applied is taken over here. A negative first value unsets the
    // envelope; otherwise 1500, -5 and 0.5 become 1000, 0 and 1.
    if (typedPending && !typedApplied) {
        if (typed[0] < 0.0) {
            unset();
        } else {
            set = true;
            env2 = typed[0] > 1000.0 ? 1000.0 : typed[0];
            env3 = typed[1] < 0.0 ? 0.0 : std::min(typed[1], 10000.0);
            env4 = typed[2] < 1.0 ? 1.0 : std::min(typed[2], 10000.0);
        }
    } else if (dragging && !moved && created) {
        unset();  // a press on an unset envelope that did not move leaves it unset
    }
    draggedHandle = 0;
    typedPending = typedApplied = moved = created = false;
    for (auto& slot : editSlots) {
        slot.done = true;
        slot.object.reset();
    }
    if (!notify)
        return false;
    if (onGestureEnd)
        onGestureEnd();
    else if (report && onValue)
        onValue(static_cast<float>(env2), static_cast<float>(env3), static_cast<float>(env4), alt);
    return true;
}

GestureContext gestureContextOf(EditViewModel& model)
{
    GestureContext c;
    c.lane = model.selectedLane;
    c.slot = model.selectedSlot;
    c.channel = model.selectedChannel;
    c.viewMode = model.viewMode;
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
    // The first call finds no valid snapshot, so it only stores one and ends nothing.
    if (changed) {
        if (endDrags)
            endDrags();
        model.commitPanelGesture();
    }
    stored = now;
    return changed;
}

}  // namespace kv6::ui::edit
