#pragma once
// What a panel drag was made over, and the edit view's check that ends the panels'
// drags when that changes under them. Message thread only.
#include "ui/edit/model/EditViewModel.h"

#include <array>
#include <functional>
#include <memory>

namespace kv6::ui::edit {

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
