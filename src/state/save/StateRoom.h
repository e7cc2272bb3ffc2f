#pragma once
// The processor's state room: the live model the rest of the processor keeps
// current, the mutex that serialises a save with a restore and editor edits,
// the parked restore and the caches a save reuses.
#include "state/StateModel.h"
#include "state/save/PendingRestore.h"
#include "state/save/SaveEncodings.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace kv6::state {

struct StateRoom {
    // gate and count: the audio path's restore flag and refusal count.
    StateRoom(std::atomic<std::uint8_t>& gate, std::atomic<std::int32_t>& count) : pending(gate, count) {}

    // Taken by every save, restore and editor edit of the live model (and the
    // curve cache and the last saved block). Any thread. The last of the
    // processor's ordered locks: nothing that takes the callback lock, stateLock,
    // the sync's mutex or the engine mutex runs under it.
    std::mutex modelMutex;
    std::unique_ptr<PluginStateModel> liveModel = makeStateRecord();
    CurveListCache curveCache;
    Bytes lastSaved;  // the last block a save produced, for a save the message thread cannot serve

    PendingRestore pending;
    // The restore body; set once at construction. Message thread.
    RestoreBody restoreBody;

    // The thread of the ARA link's archive save while it runs, else none.
    std::atomic<std::thread::id> araStateThread{};
    // The threshold-lock bits the editor sets (TLCK).
    std::uint8_t lockBits = 0;
    // The tempo the standalone application saves (beats per minute).
    double standaloneTempo = 120.0;
};

}  // namespace kv6::state
