#pragma once
// The state block's mode groups and the kit road's records of the two input-mode
// families: the Kit family's six lane kits and stacks, and the single-lane
// family's kit and stack. Whichever family plays is in the lanes; the other is
// parked in the road's pending paths and the stack room's parked stacks. The
// save takes both families from there, and a restore hands the parked family
// back, so a switch of family after a restore brings back what was saved.
#include "state/StateModel.h"
#include "state/kitload/LaneStackPark.h"
#include "state/kitload/ModeStrips.h"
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
    // The parked family's lane settings and articulation strips; null: neither
    // is captured nor parked.
    kit::ModeStripRecords* records = nullptr;
    // The IR list that names a factory IR choice; null: no names.
    const reverb::ReverbSlots* reverb = nullptr;
};

// The model's mode kits (modeZems) and mode stacks (kitStacks, singleStack) from
// the lanes and the parked family, and with records the parked family's mode
// strips and articulation records; a parked stack, entry or strip the kit road
// does not hold leaves the model's as it was. Message thread; allocates.
void captureModeGroups(PluginStateModel& model, const ModeGroupRooms& rooms);

// The parked family's kits and stacks from the model: with the Kit family
// playing the single kit (lane and path) and the single stack, else the Kit
// family's six kit paths and stacks; groups the model does not hold change
// nothing there. With records, that family's lane settings (mode strips) and
// articulation strips replace the road's, which a switch of family then
// applies; one the model does not hold leaves the road's empty.
// Message thread; allocates.
void parkModeGroups(const PluginStateModel& model, ModeGroupRooms& rooms);

// A lane's settings of a parked family as the state block keeps them (a mode
// strip) and as the kit road does (a lane mode entry). Both carry the values by
// suffix, the IR choice, the morph bank and one byte that the strip reads as its
// room-mix mode and the entry as the lane's level state. The IR choice is its
// index with, for a user file, the file's path; a factory choice's name comes
// from the IR list by its index (empty while the list is not read).
// Any thread; allocates.
kit::LaneModeEntry laneModeEntryOf(const ModeStrip& strip, const reverb::ReverbSlots* reverb);
ModeStrip modeStripOf(const kit::LaneModeEntry& entry);

// A lane's articulation setup as an articulation record and as the kit road's
// strip. The strip's block is the lane record's bytes after its selected
// articulation: the four zone articulations (read as the strip's float), one
// padding byte it leaves alone, then the ladder word (low byte first), the 15
// ladder cuts and the 16 ladder order bytes (its 33 bytes).
// Any thread; allocates.
kit::ArticulationStrip articulationStripOf(const ModeArticulation& record);
ModeArticulation modeArticulationOf(const kit::ArticulationStrip& strip);

// The lane record's articulation block from an edit panel lane, as above.
// Any thread, wait-free.
void setArticulationBlock(kit::LaneLayerTable& table, const EditPanelLane& panel) noexcept;

}  // namespace kv6::state
