/*
 * Runs one poll tick: the parked restore first, then the ordinary steps, and last the tick's
 * duration goes into the statistics. Step bodies run inside guarded, which logs an exception with
 * its step number and returns, so one failing step does not stop those after it. Guards nest: step
 * 4 encloses steps 14 to 20.
 */
#include "audio/poll/PollRoom.h"

#include "audio/Diag.h"
#include "audio/Kolvaren6AudioProcessor.h"
#include "runtime/Pending.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <exception>

namespace kv6::poll {

double SystemPollClock::nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

std::int64_t SystemPollClock::steadyMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

PollRoom::PollRoom(PollRooms r, PollCalls& c, PollClock& k) : rooms(r), calls(c), clock(k) {}

PollRoom::~PollRoom() = default;

template <typename F>
void PollRoom::guarded(int step, F&& body) noexcept
{
    try {
        body();
    } catch (...) {
        // Callback 7: the timer poll, with the step that failed.
        audio::logEvent(audio::event::callbackFailed, {7, step}, audio::describeException(std::current_exception()));
    }
}

void PollRoom::tick() noexcept
{
    // Taken before the restore, so the ordinary steps receive a `now` that excludes the restore's
    // duration, while the statistics include it.
    const double start = clock.nowMs();
    guarded(1, [&] { calls.runPendingRestore(true); });
    guarded(4, [&] { ordinaryTick(start); });

    const double elapsed = clock.nowMs() - start;
    pollStats.ticks += 1;
    pollStats.totalMs += elapsed;
    if (elapsed > pollStats.longestMs)
        pollStats.longestMs = elapsed;
}

void PollRoom::ordinaryTick(double now)
{
    // Has no guard of its own: an exception here would end in step 4's guard and skip steps 14 to
    // 20.
    refreshHostTimeMap();
    guarded(14, [&] { workerStatusAndHandOver(now); });
    guarded(16, [&] { workerKeepAlive(now); });
    guarded(17, [&] { kitActivity(now); });
    guarded(19, [&] { workerFlagsAndRouting(now); });
    guarded(20, [&] { kitProgressMirror(now); });
}

void PollRoom::refreshHostTimeMap() { KV6_PENDING("midi"); }

}  // namespace kv6::poll
