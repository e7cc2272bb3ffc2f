/*
 * Reads and edits a lane's pitch, layer and articulation values for the edit page, either in the
 * live state or in a parked strip set. A `viewed` below zero means live, while 0 or 1 names a set
 * that setViewedStripSet accepted. Edits of stack records go through writeRecord, which finds the
 * record, applies the change and then republishes the lane or logs the parked write. Articulation
 * edits go through StripWriter and, for the live view, through the panel state first.
 */
#include "ui/editor/hooks/EditPageHooks.h"

#include "audio/params/ParamTable.h"
#include "state/kitload/ModeEntries.h"
#include "state/kitload/SavedStacks.h"

#include <algorithm>
#include <cmath>

namespace kv6::editorhooks {

namespace {

namespace kit = state::kit;

// The parked record a view of the other family edits: the viewed set must be 0 or 1
// and parked, the lane's table valid and the record a stacked sample. `resolved`
// tells whether the view was a parked one at all (only those log).
kit::StackEntry* parkedRecord(const EditPageRoom& room, int viewed, int lane, int slot, bool& parkedView)
{
    // Set ahead of the range checks, so a caller can tell a view that is not parked from a parked
    // view whose record is missing.
    parkedView = (viewed == 0 || viewed == 1) && viewsParkedSet(viewed, room.kitMode());
    if (!parkedView || room.stacks == nullptr || lane < 0 || lane > 5 || slot < 0 || slot > 63)
        return nullptr;
    // Set 1 parks a state for each lane, set 0 just one: with singleLane() at 2, a view of set 0
    // finds records on lane 2 and null on the other lanes.
    kit::LaneStackState* s = viewed == 1 ? &room.stacks->kitParked[static_cast<std::size_t>(lane)]
                                         : (lane == room.singleLane() ? &room.stacks->singleParked : nullptr);
    if (s == nullptr || s->present == 0)
        return nullptr;
    kit::StackEntry& e = s->entries[static_cast<std::size_t>(slot)];
    return e.present != 0 && !e.isClassEntry() ? &e : nullptr;
}

// Checks the ranges only, so unlike parkedRecord it also returns slots that are absent or hold a
// class entry.
kit::StackEntry* liveRecord(const EditPageRoom& room, int lane, int slot)
{
    if (room.stacks == nullptr || lane < 0 || lane > 5 || slot < 0 || slot > 63)
        return nullptr;
    return &room.stacks->stacks[static_cast<std::size_t>(lane)][static_cast<std::size_t>(slot)];
}

// Writes a record live (then republishes the lane) or parked (then event 310).
template <class Change>
void writeRecord(const EditPageRoom& room, int viewed, int lane, int slot, Change&& change)
{
    if (viewed < 0) {
        if (kit::StackEntry* e = liveRecord(room, lane, slot)) {
            change(*e);
            room.stacks->publish(lane);
        }
        return;
    }
    bool parkedView = false;
    kit::StackEntry* e = parkedRecord(room, viewed, lane, slot, parkedView);
    if (!parkedView)
        return;
    if (e != nullptr)
        change(*e);
    // Logged even when nothing was written: the last two values are 1 and 0 after a write, 0 and 1
    // when no record was found.
    room.log(kParkedWriteEvent,
             diag::EventValues().add(viewed).add(3).add(lane).add(e != nullptr ? 1 : 0).add(e != nullptr ? 0 : 1));
}

// NaN compares false with both bounds and would pass through std::clamp, hence the finite test; 15
// becomes 12.
float pitchValue(float v) noexcept { return std::isfinite(v) ? std::clamp(v, -12.0f, 12.0f) : 0.0f; }

std::string laneParameterId(int lane, const char* suffix)
{
    // Guards the table index; lanePitch does no range check of its own and then looks up the bare
    // suffix.
    if (lane < 0 || lane > 5)
        return suffix;
    return std::string(params::kLaneIds[static_cast<std::size_t>(lane)]) + "." + suffix;
}

}  // namespace

state::LayerBlock panelLayerBlock(const kit::LayerBlock& b) noexcept { return state::savedLayerBlock(b); }

void storePanelLayerBlock(kit::LayerBlock& out, const state::LayerBlock& b) noexcept
{
    out = state::liveLayerBlock(b.layers, b.layerOption, b.roomMixMode, b.dynLo, b.dynHi, b.dynInputLo, b.dynInputHi);
}

// The pitch is stored even with ownPitch false, so switching the flag off does not erase the
// number.
void setStackSlotPitch(const EditPageRoom& room, int viewed, int lane, int slot, bool ownPitch, float pitch,
                       float speed, bool pitchLock)
{
    const float p = pitchValue(pitch), s = pitchValue(speed);
    writeRecord(room, viewed, lane, slot, [&](kit::StackEntry& e) {
        e.data.pitchOn = ownPitch ? 1 : 0;
        e.data.pitch = p;
        e.data.speed = s;
        e.data.pitchLock = pitchLock ? 1 : 0;
    });
}

ui::edit::LanePitch lanePitch(const EditPageRoom& room, int lane)
{
    ui::edit::LanePitch out;
    if (room.parameters == nullptr)
        return out;
    const auto raw = [&](const char* suffix) {
        return room.parameters->getRawParameterValue(juce::String(laneParameterId(lane, suffix)));
    };
    if (const auto* v = raw("pitch"))
        out.pitch = v->load();
    if (const auto* v = raw("speed"))
        out.speed = v->load();
    if (const auto* v = raw("pitchlock"))
        out.pitchLock = v->load() >= 0.5f;
    return out;
}

state::LayerBlock stackLayerBlock(const EditPageRoom& room, int viewed, int lane, int slot)
{
    if (viewed < 0) {
        if (const kit::StackEntry* e = liveRecord(room, lane, slot))
            return panelLayerBlock(e->data.layers);
        return {};
    }
    bool parkedView = false;
    if (const kit::StackEntry* e = parkedRecord(room, viewed, lane, slot, parkedView))
        return panelLayerBlock(e->data.layers);
    return {};
}

void setStackLayerBlock(const EditPageRoom& room, int viewed, int lane, int slot, const state::LayerBlock& block)
{
    writeRecord(room, viewed, lane, slot, [&](kit::StackEntry& e) { storePanelLayerBlock(e.data.layers, block); });
}

// A parked view answers with its rounded "art.sel", held to 1..16, so 2.7 gives 3 and 0 gives 1.
// Without a finite parked value it falls back to the live panel state, and without that to 1.
int articulationSelect(const EditPageRoom& room, int viewed, int lane)
{
    if (viewed >= 0 && lane >= 0 && lane <= 5 && room.strips != nullptr) {
        if (const auto v = StripWriter(room, viewed).readParked(laneParameterId(lane, "art.sel")))
            if (std::isfinite(*v))
                return std::clamp(static_cast<int>(std::nearbyint(*v)), 1, 16);
    }
    if (lane < 0 || lane > 5 || !room.readPanelState)
        return 1;
    return room.readPanelState().lanes[static_cast<std::size_t>(lane)].articulationCount;
}

void setArticulationSelect(const EditPageRoom& room, int viewed, int lane, int value)
{
    const int v = std::clamp(value, 1, 16);
    if (viewed >= 0) {
        if (lane >= 0 && lane <= 5)
            StripWriter(room, viewed).write(laneParameterId(lane, "art.sel"), static_cast<float>(v));
        return;
    }
    if (lane < 0 || lane > 5 || !room.readPanelState)
        return;
    // An unchanged selection stops here, before the parameter write and the two refresh hooks.
    if (room.readPanelState().lanes[static_cast<std::size_t>(lane)].articulationCount == v)
        return;
    if (room.editPanelState)
        room.editPanelState([&](state::EditPanelState& s) {
            s.lanes[static_cast<std::size_t>(lane)].articulationCount = static_cast<std::uint8_t>(v);
        });
    StripWriter(room, viewed).write(laneParameterId(lane, "art.sel"), static_cast<float>(v));
    if (room.refreshLaneLayerGains)
        room.refreshLaneLayerGains(lane);
    if (room.syncLaneParameters)
        room.syncLaneParameters(lane);
}

// Accepts only the set the current mode does not use: in kit mode 0 is taken and 1 becomes -1,
// otherwise the reverse. The old value is returned so the caller can detect a change.
int setViewedStripSet(const EditPageRoom& room, int& viewed, int mode)
{
    const int old = viewed;
    viewed = (mode == 0 || mode == 1) && (mode == 1) != room.kitMode() ? mode : -1;
    return old;
}

}  // namespace kv6::editorhooks
