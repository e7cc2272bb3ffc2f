/*
 * Copies stack entries and layer settings field by field between the kit loader's types and those
 * of the state block, whose field names differ for the same value. The conversions nest: a mode
 * stack converts its entries, and an entry converts its layer block. Each returns a fresh object
 * and keeps no state. A field added to one side has to be added in both directions, or it is lost
 * on a save and restore.
 */
#include "state/kitload/SavedStacks.h"

#include <algorithm>

namespace kv6::state {

kit::LayerBlock liveLayerBlock(const std::array<EditPanelLayer, 6>& layers, std::uint8_t option,
                               std::uint8_t levelState, std::uint8_t dynLo, std::uint8_t dynHi,
                               std::uint8_t dynInputLo, std::uint8_t dynInputHi) noexcept
{
    kit::LayerBlock b;
    // Bounded by both arrays, so layers without a counterpart keep their defaults.
    for (std::size_t i = 0; i < b.layers.size() && i < layers.size(); ++i) {
        const EditPanelLayer& from = layers[i];
        // Filled by position: trim, solo, mute, level, curve, then the three curve points.
        // Reordering the fields of LayerSettings would send values to the wrong place, and the
        // compiler might not object.
        b.layers[i] = {from.trimDb, from.solo, from.mute, from.levelPercent, from.velocityCurve, {from.curveA, from.curveB, from.curveC}};
    }
    b.curveLink = option;
    b.levelState = levelState;
    b.dynLo = dynLo;
    b.dynHi = dynHi;
    b.dynInputLo = dynInputLo;
    b.dynInputHi = dynInputHi;
    return b;
}

kit::StackEntry liveStackEntry(const StackSlot& slot)
{
    kit::StackEntry e;
    // Any non-zero flag becomes 1. The settings are copied even for an unused slot, whereas
    // savedStackSlot drops them, so the round trip is exact only for entries in use.
    e.present = slot.used != 0 ? 1 : 0;
    e.path = slot.path;
    e.data.value = slot.stamp;
    e.data.level = slot.level;
    const LayerBlock& b = slot.block;
    e.data.layers = liveLayerBlock(b.layers, b.layerOption, b.roomMixMode, b.dynLo, b.dynHi, b.dynInputLo, b.dynInputHi);
    e.data.velLo = slot.rangeLo;
    e.data.velHi = slot.rangeHi;
    e.data.classMask = slot.classBits;
    e.data.pitchOn = slot.pitchOn;
    e.data.pitch = slot.pitch;
    e.data.speed = slot.speed;
    e.data.pitchLock = slot.pitchLock;
    e.data.classMode = slot.slotType;
    e.data.classArticulation = slot.articulation;
    return e;
}

LayerBlock savedLayerBlock(const kit::LayerBlock& from) noexcept
{
    LayerBlock b;
    for (std::size_t i = 0; i < b.layers.size() && i < from.layers.size(); ++i) {
        const kit::LayerSettings& l = from.layers[i];
        EditPanelLayer& to = b.layers[i];
        to.trimDb = l.trim;
        to.solo = l.solo;
        to.mute = l.mute;
        to.levelPercent = l.level;
        to.velocityCurve = l.curve;
        to.curveA = l.curvePoints[0];
        to.curveB = l.curvePoints[1];
        to.curveC = l.curvePoints[2];
    }
    b.layerOption = from.curveLink;
    b.roomMixMode = from.levelState;
    b.dynLo = from.dynLo;
    b.dynHi = from.dynHi;
    b.dynInputLo = from.dynInputLo;
    b.dynInputHi = from.dynInputHi;
    return b;
}

StackSlot savedStackSlot(const kit::StackEntry& e)
{
    StackSlot s;
    if (e.present == 0)
        return s;
    s.used = e.present;
    s.path = e.path;
    s.stamp = e.data.value;
    s.level = e.data.level;
    s.block = savedLayerBlock(e.data.layers);
    s.rangeLo = e.data.velLo;
    s.rangeHi = e.data.velHi;
    s.classBits = e.data.classMask;
    s.pitchOn = e.data.pitchOn;
    s.pitch = e.data.pitch;
    s.speed = e.data.speed;
    s.pitchLock = e.data.pitchLock;
    s.slotType = e.data.classMode;
    s.articulation = e.data.classArticulation;
    return s;
}

ModeStack savedModeStack(const kit::LaneStackState& stack)
{
    ModeStack out;
    // An absent stack comes out entirely default: entries and toggle bits it may still hold are
    // not carried over.
    if (stack.present == 0)
        return out;
    out.present = 1;
    for (std::size_t e = 0; e < out.entries.size() && e < stack.entries.size(); ++e)
        out.entries[e] = savedStackSlot(stack.entries[e]);
    // Each toggle keeps its entry number and identity beside the bit, so the rows need no fixed
    // order or count.
    for (const kit::LaneStackState::Toggle& t : stack.toggleBits)
        out.phaseRows.push_back(PhaseRow{t.entry, t.identity, t.bit});
    return out;
}

kit::LaneStackState liveModeStack(const ModeStack& stack)
{
    kit::LaneStackState out;
    if (stack.present == 0)
        return out;
    out.present = 1;
    for (std::size_t e = 0; e < out.entries.size() && e < stack.entries.size(); ++e)
        out.entries[e] = liveStackEntry(stack.entries[e]);
    // The reverse mapping: slot to entry, fingerprint to identity, flag to bit.
    for (const PhaseRow& r : stack.phaseRows)
        out.toggleBits.push_back(kit::LaneStackState::Toggle{r.slot, r.fingerprint, r.flag});
    return out;
}

}  // namespace kv6::state
