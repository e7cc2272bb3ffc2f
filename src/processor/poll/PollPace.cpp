#include "processor/poll/PollPace.h"

namespace kv6::poll {

int PollPace::afterTick(std::uint64_t seen, bool waiting, double nowMs) noexcept
{
    const bool wokenNow = woken.exchange(false);
    if (!seenOnce || seen != lastSeen || waiting || wokenNow) {
        lastSeen = seen;
        seenOnce = true;
        quietSinceMs = nowMs;
        rest.store(false);
        return kActiveMs;
    }
    if (nowMs - quietSinceMs < kQuietBeforeRestMs) {
        rest.store(false);
        return kActiveMs;
    }
    rest.store(true);
    return kRestingMs;
}

bool PollPace::wake() noexcept
{
    woken.store(true);
    // Only the first wake of a rest restarts the timer: restarting postpones its next tick.
    return rest.exchange(false);
}

}  // namespace kv6::poll
