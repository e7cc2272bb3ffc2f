#pragma once
// The kit store: seven parked kits kept loaded so that an input-mode switch can
// put them into the lanes without a decode. Six per-lane slots serve Kit mode,
// one single slot the Live and Drum modes. A store slot is the same record as a
// parked mode-strip slot, and a lane's deferred install is its load mark.
#include "state/kitload/LaneKits.h"

#include <array>

namespace kv6::state {

using ZemStoreSlot = StripSlot;
using PendingLaneInstall = LaneLoadMark;

struct KitStoreSlots {
    std::array<ZemStoreSlot, 6> storeSlots;
    ZemStoreSlot singleStoreSlot;

    // Mode 2: the lane's slot (lane 0..5); any other mode: the single slot.
    // Message thread.
    ZemStoreSlot& slotFor(int mode, int lane) noexcept
    {
        return mode == 2 ? storeSlots[static_cast<std::size_t>(lane) % 6] : singleStoreSlot;
    }

    // Lets every slot's instrument go (through the retire lists of the site it
    // was bound to) while that site still exists. Message thread; locks.
    void releaseAll()
    {
        for (ZemStoreSlot& slot : storeSlots)
            slot.releaseInstrument();
        singleStoreSlot.releaseInstrument();
    }
};

}  // namespace kv6::state
