#pragma once
// The processor's side of the host's restore calls. A restore runs at once on the
// calling thread, except in the AAX wrapper off the message thread: there the
// block is parked and restored on the message thread later; while it waits the
// render gate holds processing and a save returns the parked block unchanged.
#include "state/ByteIo.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

namespace kv6::state {

// The restore body: the block's bytes; 0 when restored, else the refusal code.
using RestoreBody = std::function<int(const void* data, int size)>;

class PendingRestore {
public:
    // gate: the audio path's restore-pending flag; count: its refusals while one waits.
    PendingRestore(std::atomic<std::uint8_t>& gate, std::atomic<std::int32_t>& count) noexcept
        : gate_(gate), count_(count)
    {
    }

    // True when a block is parked; out is then its exact bytes (possibly none).
    // Any thread; locks, allocates.
    bool parkedBytes(Bytes& out) const;

    // Parks a copy of the block, replacing one already parked; the gate closes.
    // Any thread; locks, allocates.
    void park(const void* data, std::size_t size);

    // A restore on the message thread supersedes a parked one: the parked block
    // goes and the gate opens. Returns whether one was parked. Any thread, locks.
    bool supersede();

    struct RunReport {
        bool ran = false;
        std::size_t size = 0;
        double ageMs = 0.0;
        std::int32_t deferredCount = 0;
    };
    // Restores the parked block through body. The block ends its wait only
    // when no newer one was parked meanwhile. Message thread; locks, allocates.
    RunReport runParked(const RestoreBody& body);

    // Any thread, wait-free.
    bool pending() const noexcept { return gate_.load() != 0; }
    // Restore requests handled so far. Any thread, locks.
    std::uint64_t serial() const;

private:
    mutable std::mutex mutex_;
    Bytes bytes_;
    bool held_ = false;
    std::uint64_t restoreSerial_ = 0;
    std::uint64_t pendingSerial_ = 0;
    std::chrono::steady_clock::time_point stamp_{};
    std::atomic<std::uint8_t>& gate_;
    std::atomic<std::int32_t>& count_;
};

// What setStateInformation needs from its processor.
struct RestoreEntryHooks {
    std::function<bool()> onMessageThread;
    // The wrapper defers a restore called off the message thread (AAX).
    std::function<bool()> defersOffMessageThread;
    std::function<bool()> messageManagerRuns;  // exists and is not quitting
    // Posts runPendingRestore (notify on) for this processor; false when not posted.
    std::function<bool()> postRun;
    RestoreBody restore;
    // Re-sends every parameter's current value to the host's listeners.
    std::function<void()> resendParameters;
};

// setStateInformation: off the message thread, in a wrapper that defers, a
// non-empty block is parked and its restore posted (run at once when posting
// fails); every other call off the message thread restores at once on the
// caller's thread; on the message thread the restore runs at once and supersedes
// a parked one. Any thread; locks, allocates.
void enterRestore(PendingRestore& pending, const RestoreEntryHooks& hooks, const void* data, int size);

// runPendingRestore: restores a parked block if one waits, then with notify
// re-sends the parameters; logs event 0x0175. Runs on the host's thread only
// when posting failed. Message thread; locks, allocates.
void runPendingRestore(PendingRestore& pending, const RestoreEntryHooks& hooks, bool notify);

}  // namespace kv6::state
