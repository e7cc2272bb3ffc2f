#pragma once
// The state block's mode groups and the kit road's records of the two input-mode
// families: the Kit family's six lane kits and stacks, and the single-lane
// family's kit and stack. Whichever family plays is in the lanes; the other is
// parked in the road's pending paths and the stack room's parked stacks. The
// save takes both families from there, and a restore hands the parked family
// back, so a switch of family after a restore brings back what was saved.
#include "state/StateModel.h"
#include "state/kitload/LaneStackPark.h"
#include "state/kitload/ZemLoads.h"

#include <atomic>
#include <cstdint>

namespace kv6::state {

// Whether the Kit family plays: the input mode last applied is 2, or, while
// none has been applied (negative), "input.mode" is missing or at least 1.5.
// Any thread, wait-free.
inline bool kitModeActive(std::int32_t appliedInputMode, const std::atomic<float>* inputMode) noexcept
{
    if (appliedInputMode >= 0)
        return appliedInputMode == 2;
    return inputMode == nullptr || inputMode->load() >= 1.5f;
}

// What the mode groups are read from and handed to.
struct ModeGroupRooms {
    KitLoadRoad& road;
    kit::LaneStackRoom& stacks;
    int inputLane = 1;     // 0..5
    bool kitMode = true;  // the Kit family plays
};

// The model's mode kits (modeZems) and mode stacks (kitStacks, singleStack) from
// the lanes and the parked family; a parked stack the stack room does not hold
// leaves the model's as it was. Message thread; allocates.
void captureModeGroups(PluginStateModel& model, const ModeGroupRooms& rooms);

// The parked family's kits and stacks from the model: with the Kit family
// playing the single kit (lane and path) and the single stack, else the Kit
// family's six kit paths and stacks. Groups the model does not hold change
// nothing. Message thread; allocates.
void parkModeGroups(const PluginStateModel& model, ModeGroupRooms& rooms);

}  // namespace kv6::state
