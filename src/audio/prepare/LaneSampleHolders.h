#pragma once
// Where the instruments the lanes play are held, as preparation walks them to
// rebuild their samples at a new session rate: each lane's slot instrument,
// its 64 layer slots, the kit store and the lane stacks. Every replaced
// instrument goes onto a retire list: the audio side may still read it until
// the engine's retire stamp has moved on by 2. Kit loading fills the holders.
#include "audio/sources/SlotContracts.h"
#include "format/instruments/Instrument.h"

#include <array>
#include <memory>
#include <string>

namespace kv6::prepare {

inline constexpr int kLayerSlotCount = 64;

struct InstrumentSlot {
    std::unique_ptr<Instrument> instrument;
    RetireList retired;
};

using StackInstruments = std::array<std::unique_ptr<Instrument>, kLayerSlotCount>;

struct LaneSampleHolders {
    std::array<InstrumentSlot, 6> lanes;
    std::array<std::array<InstrumentSlot, kLayerSlotCount>, 6> layers;
    std::array<std::unique_ptr<Instrument>, 6> kitStore;
    std::unique_ptr<Instrument> singleKit;  // belongs to the focused lane
    std::array<StackInstruments, 6> stacks;
    StackInstruments singleKitStack;
    std::array<RetireList, 6> stackRetired;  // each lane's first stack-entry cell
};

// The part of the instrument's kit path after the last '/' or '\', or the
// whole path when it has neither.
std::string instrumentFileName(const Instrument& instrument);

// A new instrument rebuilt at rate, or an empty record: for null, for an
// instrument already built for rate, and on failure (event 0x0140 with the
// rebuild's error code and the kit's file name).
SlotInstrument rebuildInstrumentAtRate(int rate, const Instrument* instrument);

}  // namespace kv6::prepare
