#pragma once
// A lane's live stack entries and layer settings as the state block keeps them,
// and back: the save writes what the lanes hold, the restore hands the block's
// entries to the lanes, and the parked stacks of the inactive input-mode family
// travel the same way.
#include "state/StateModel.h"
#include "state/kitload/LaneStackPark.h"

#include <array>
#include <cstdint>

namespace kv6::state {

// The layer settings the kit loader keeps, from a saved layer block: a level
// state of 2 asks the next kit load to seed the levels from the kit.
// Any thread, wait-free.
kit::LayerBlock liveLayerBlock(const std::array<EditPanelLayer, 6>& layers, std::uint8_t option,
                               std::uint8_t levelState, std::uint8_t dynLo, std::uint8_t dynHi,
                               std::uint8_t dynInputLo, std::uint8_t dynInputHi) noexcept;

// The kit loader's layer settings as a saved (and shown) layer block: the level
// state travels in the room-mix byte. Any thread, wait-free.
LayerBlock savedLayerBlock(const kit::LayerBlock& block) noexcept;

// A saved stack slot as a live stack entry, and back. An entry that is not
// present is saved as an unused slot without its settings: they only matter
// once a kit is loaded there. Any thread; allocates (the path).
kit::StackEntry liveStackEntry(const StackSlot& slot);
StackSlot savedStackSlot(const kit::StackEntry& entry);

// A live or parked lane stack as a mode stack of the block (its toggle bits as
// phase rows), and back. Any thread; allocates.
ModeStack savedModeStack(const kit::LaneStackState& stack);
kit::LaneStackState liveModeStack(const ModeStack& stack);

}  // namespace kv6::state
