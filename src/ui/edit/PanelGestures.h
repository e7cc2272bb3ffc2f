#pragma once
// How the envelope panel ends a drag. It keeps one of these drag states and calls its
// end operation from mouse-up, when it is disabled or hidden, and when the edit view's context check finds the context
// changed under the drag. Message thread only.
#include "ui/edit/EditViewModel.h"

#include <array>
#include <functional>
#include <memory>

namespace kv6::ui::edit {

// The envelope panel's drag of a handle or a value typed into its time field.
struct EnvelopeDrag {
    struct EditSlot {
        bool done = true;
        std::shared_ptr<void> object;  // the panel's own editor object
    };

    int draggedHandle = 0;
    bool typedPending = false, typedApplied = false, moved = false, created = false, alt = false;
    std::array<double, 3> typed{};  // first and second in ms, third
    bool set = false;
    double env2 = 0.0, env3 = 0.0, env4 = 1.0;
    std::array<EditSlot, 3> editSlots{};

    std::function<void()> onGestureEnd;
    std::function<void(float env2, float env3, float env4, bool alt)> onValue;

    // Settles the drag or typed value; true when the panel is to refresh its time field
    // and repaint.
    bool settleGesture();
};

// What a panel drag was made over; a change under the drag ends it.
struct GestureContext {
    std::int32_t lane = 0, slot = -1, channel = 0;
    std::uint8_t viewMode = 0;
    std::int32_t activeSample = 0;
    const void* identity = nullptr;
    bool link = false;
    bool valid = false;
    bool sameAs(const GestureContext& o) const
    {
        return lane == o.lane && slot == o.slot && channel == o.channel && viewMode == o.viewMode &&
               activeSample == o.activeSample && identity == o.identity && link == o.link;
    }
};

// The context of the model's shown layer now (valid).
GestureContext gestureContextOf(EditViewModel& model);

// The refresh's context check: when the stored context is valid and differs from now,
// endDrags ends the panels' drags (velocity map, then envelope panel) and the model's
// gesture is committed. Stores the context. True when it ended something.
bool checkGestureContext(EditViewModel& model, GestureContext& stored, const std::function<void()>& endDrags);

}  // namespace kv6::ui::edit
