/*
 * Decides whether two plugin states hold the same content by comparing them member by member,
 * stopping at the first difference. The per-part helpers give callers the same test for a single
 * piece of state, and the whole-state comparison goes through several of them. Nothing is decoded
 * or modified on the way.
 */
#include "state/SameState.h"

namespace kv6::state {

// The defaulted member comparisons follow the float rule by themselves: IEEE
// equality is false for NaN and true for 0.0 against -0.0.
bool sameCurveSet(const CurveSet& a, const CurveSet& b) noexcept { return a == b; }
// Arrays compare index by index, so the same references held by different lanes count as a
// difference.
bool sameZemLanes(const std::array<ZemLaneRef, kLanes>& a, const std::array<ZemLaneRef, kLanes>& b) noexcept { return a == b; }
bool sameIrSlots(const std::array<IrSlot, kLanes>& a, const std::array<IrSlot, kLanes>& b) noexcept { return a == b; }
bool sameLaneSettings(const EditPanelLane& a, const EditPanelLane& b) noexcept { return a == b; }
bool sameNoteMap(const midi::NoteMap& a, const midi::NoteMap& b) noexcept { return a == b; }
bool sameHostedPluginState(const HostedPluginState& a, const HostedPluginState& b) noexcept { return a == b; }
bool sameSynthSettings(const LaneSynthState& a, const LaneSynthState& b) noexcept { return a == b; }
bool sameSynthGroup(const SynthGroup& a, const SynthGroup& b) noexcept { return a == b; }
bool sameStackGroup(const StackGroup& a, const StackGroup& b) noexcept { return a == b; }
// Order and count matter: chunks {A, B} against {B, A} are unequal.
bool sameUnknownChunks(const std::vector<UnknownChunk>& a, const std::vector<UnknownChunk>& b) noexcept { return a == b; }

bool sameState(const PluginStateModel& a, const PluginStateModel& b) noexcept
{
    // A member added to PluginStateModel must also be added to this chain, or a change in it goes
    // unnoticed. Tempo is compared even when hasTempo is false on both sides, so leftover values
    // of 120 and 90 make the states differ.
    return a.params == b.params && a.mapChunk == b.mapChunk && a.hidnBytes == b.hidnBytes && a.stptBytes == b.stptBytes &&
           sameCurveSet(a.curves, b.curves) && sameZemLanes(a.zemLanes, b.zemLanes) && sameIrSlots(a.irSlots, b.irSlots) &&
           a.editPanel == b.editPanel && sameNoteMap(a.noteMap, b.noteMap) && a.hasTempo == b.hasTempo &&
           a.tempoBpm == b.tempoBpm && sameHostedPluginState(a.hostedPlugin, b.hostedPlugin) &&
           sameSynthGroup(a.synth, b.synth) && sameStackGroup(a.stacks, b.stacks) && a.ilan == b.ilan && a.aphs == b.aphs &&
           a.apsr == b.apsr && a.modeZems == b.modeZems && a.modeStrips == b.modeStrips && a.modeStacks == b.modeStacks &&
           a.kitPitch == b.kitPitch && a.ksim == b.ksim && a.dsim == b.dsim && a.lock == b.lock && a.unsaved == b.unsaved &&
           a.take == b.take &&
           sameUnknownChunks(a.unknownChunks, b.unknownChunks);
}

}  // namespace kv6::state
