#pragma once
// Keeps the kits of the parked stacks (the family of input modes not in use)
// decoded in their warm slots, so a switch of family installs them without
// decoding. Each entry is queued at most once until its result arrives; a
// family switch (swapLaneStacks) moves the warm-store generation on, and every
// result of an older generation is released untouched.
#include "state/kitload/LaneStackPark.h"

#include <functional>

namespace kv6::state::kit {

// What the warm store needs of the processor besides the stack room. Every
// member may be left empty (see each).
struct WarmStoreHooks {
    // True in Kit mode ("input.mode" missing or at least 1.5). Empty: Kit mode.
    std::function<bool()> kitMode;
    // The single slot's lane (the pending single lane). Empty: lane 0.
    std::function<int()> singleLane;
    // The callback lock, held while a completion changes a warm slot (the
    // preparation's rebuild at a new rate walks the warm slots under it). Empty: none.
    std::function<void()> lockCallback, unlockCallback;
};

// With the warm store armed, queues a load on the kit-load pool for every
// present entry of the parked stacks (Kit mode: the single slot's; otherwise
// the six Kit-strip stacks) that is neither queued nor already warm with its
// path. Results come back through the room's deliver hook; see
// completeWarmSlot. Message thread; locks (the engine mutex, briefly), allocates.
void warmStackStore(LaneStackRoom& room, const WarmStoreHooks& hooks);

// A warm load's result as it comes back to the message thread.
struct WarmSlotLoad {
    bool isKit = false;
    int lane = 0;
    int entry = 0;
    std::string path;
    std::uint32_t generation = 0;
    StackKitLoad load;
};

// Lands a warm load: a stale generation releases the kit untouched. Otherwise
// the entry is unqueued; a failed load logs 0x0145 (Kit flag, lane, entry,
// failure source and code; the file name); a kit whose parked entry still
// names it and whose slot is not already warm with it goes into the slot (a
// previous kit is retired) and logs 0x0144 (Kit flag, lane, entry; the path).
// Anything else is released through the retire lists.
// Message thread; locks (the callback lock, the engine mutex), allocates.
void completeWarmSlot(LaneStackRoom& room, const WarmStoreHooks& hooks, WarmSlotLoad&& result);

}  // namespace kv6::state::kit
