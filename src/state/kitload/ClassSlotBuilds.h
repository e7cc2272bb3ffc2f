#pragma once
// Kits built for one class row of a lane (the hi-hat rows of lane 2, the tom
// rows elsewhere): the filled stack entry and its instrument, which the caller
// places into the lane stack or hands back to be retired.
#include "state/StateModel.h"
#include "state/kitload/ZemLoads.h"

#include <memory>

namespace kv6::state {

// A built class slot and its decoded instrument. Move-only; the instrument dies
// with the record (it was never in a cell).
struct RetainedStackSlot {
    StackSlot slot;
    std::unique_ptr<Instrument> instrument;
};

// The stack entry a class-slot build hands over with every failure: no path,
// room-mix mode 2, every other field at its default. Any thread, allocates.
StackSlot emptyClassSlot();

// The filled entry for row `row` of the lane: used, the path, room-mix mode 0,
// classBits 1 << row, slotType 2 on the hi-hat lane (2) and 1 elsewhere, and the
// articulation when it is 0..16 (else 0). Any thread, allocates.
StackSlot builtClassSlot(int lane, int row, const std::string& path, int articulation);

// Whether the row fits the lane: 0..2 on the hi-hat lane, 0..3 on lanes 0..5
// otherwise. Any thread, wait-free.
bool classSlotRowInRange(int lane, int row) noexcept;

// The stack entry a class row of the lane is written to: 59 - row on the
// hi-hat lane, 63 - row elsewhere. Any thread, wait-free.
int classSlotEntry(int lane, int row) noexcept;

}  // namespace kv6::state
