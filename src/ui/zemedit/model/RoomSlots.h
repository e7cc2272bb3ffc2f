#pragma once
// The room slot a kit's layers take: 0 the direct channel, 1..3 room channels A to C,
// 6 a further channel, -1 none.
#include "ui/zemedit/model/ZemEditModel.h"

#include <cstdint>
#include <vector>

namespace kv6::ui::zemedit::logic {

// One room slot code per layer, by the rules with or without the room-pairing option.
// Message thread; allocates.
std::vector<std::int32_t> assignRoomSlots(const ZemEditModel& model, bool makerMode);

}  // namespace kv6::ui::zemedit::logic
