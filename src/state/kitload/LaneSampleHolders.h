#pragma once
// Where the instruments the lanes do not play right now are held, as
// preparation walks them to rebuild their samples at a new session rate: the
// kit store and the parked lane stacks. What the lanes play sits in the render
// engine's cells (audio/voices/LaneInstruments.h). Every replaced instrument
// goes onto a retire list: the audio side may still read it until the engine's
// retire stamp has moved on by 2.
#include "audio/sources/SlotContracts.h"
#include "format/instruments/Instrument.h"
#include "state/kitload/KitStoreSlots.h"

#include <array>
#include <memory>
#include <string>

namespace kv6::prepare {

inline constexpr int kLayerSlotCount = 64;

// The warm slots of one parked stack, an instrument per stack entry; their
// queued marks sit with the warm store's (WarmStoreMarks), which a family
// switch clears all at once.
using WarmStackSlots = std::array<std::unique_ptr<Instrument>, kLayerSlotCount>;

struct LaneSampleHolders {
    // The six Kit-mode slots and the single slot (the focused lane's kit).
    state::KitStoreSlots kitStore;
    std::array<WarmStackSlots, 6> stacks;
    WarmStackSlots singleKitStack;
};

// The part of the instrument's kit path after the last '/' or '\', or the
// whole path when it has neither.
std::string instrumentFileName(const Instrument& instrument);

// A new instrument rebuilt at rate, or an empty record: for null, for an
// instrument already built for rate, and on failure (event 0x0140 with the
// rebuild's error code and the kit's file name).
SlotInstrument rebuildInstrumentAtRate(int rate, const Instrument* instrument);

}  // namespace kv6::prepare
