#pragma once
// Handing a real-time model worker over to be stopped and deleted without blocking its
// owner for long: the owner waits at most 250 ms; a worker whose thread is still busy
// then goes to the detached stopper thread "kv6-t40", whose deletion of it waits as long
// as the worker's thread needs.
#include "analysis/rtworker/Rsc6.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace kv6::kitsense::stoplaw {

inline constexpr int kStopWaitMs = 250;
inline constexpr std::int32_t kStopperLimit = 1048576;

// Workers handed to a stopper thread in this process.
std::atomic<std::int64_t>& handOffCount() noexcept;

struct HandOffReport {
    bool hadWorker = false;
    bool stoppedInTime = false;   // deleted on the caller's thread
    bool stopperStarted = false;  // handed to "kv6-t40"
    std::int32_t phase = 0;       // the worker's phase when it was handed over
};

// Takes the worker out of slot (which is empty afterwards), stops it within 250 ms
// (logging on) and deletes it; a worker that did not stop goes to "kv6-t40", the count
// rises and event 0x0B05 records the phase and the count. When no stopper thread can be
// started, the worker is left running and unreachable rather than blocking the caller.
// Message thread (or teardown); blocks up to 250 ms.
HandOffReport handOffWorker(std::unique_ptr<Rsc6>& slot);

// The hand-off of an owner's worker (its member rtWorker).
template <class Worker, class Owner>
HandOffReport handOff(Owner& owner)
{
    static_assert(std::is_base_of_v<Rsc6, Worker>);
    return handOffWorker(owner.rtWorker);
}

}  // namespace kv6::kitsense::stoplaw
