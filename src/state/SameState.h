#pragma once
// Group-by-group comparison of two state models. Floats are equal only when
// neither is NaN and they compare equal, so 0.0 equals -0.0 and a NaN never
// equals anything; strings, byte vectors and lists compare length and
// elements in order. Any thread, wait-free: compares in place, stops at the
// first difference.
#include "state/StateModel.h"

namespace kv6::state {

// True when every group of a equals that of b. Any thread, wait-free.
bool sameState(const PluginStateModel& a, const PluginStateModel& b) noexcept;

// Per-group comparisons with the same rules. Any thread, wait-free.

bool sameCurveSet(const CurveSet& a, const CurveSet& b) noexcept;
bool sameZemLanes(const std::array<ZemLaneRef, kLanes>& a, const std::array<ZemLaneRef, kLanes>& b) noexcept;
bool sameIrSlots(const std::array<IrSlot, kLanes>& a, const std::array<IrSlot, kLanes>& b) noexcept;
bool sameLaneSettings(const EditPanelLane& a, const EditPanelLane& b) noexcept;
bool sameNoteMap(const midi::NoteMap& a, const midi::NoteMap& b) noexcept;
bool sameHostedPluginState(const HostedPluginState& a, const HostedPluginState& b) noexcept;
bool sameSynthSettings(const LaneSynthState& a, const LaneSynthState& b) noexcept;
bool sameSynthGroup(const SynthGroup& a, const SynthGroup& b) noexcept;
bool sameStackGroup(const StackGroup& a, const StackGroup& b) noexcept;
bool sameUnknownChunks(const std::vector<UnknownChunk>& a, const std::vector<UnknownChunk>& b) noexcept;

}  // namespace kv6::state
