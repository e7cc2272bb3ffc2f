/*
 * Implements the writer side of the gate and tracks the longest write section. enterWrite takes
 * the mutex, raises writerWaiting to turn new readers back, then waits out those inside; the
 * outermost exitWrite undoes this.
 */
#include "ara/ModelGate.h"

#include <juce_core/juce_core.h>

#include <sched.h>

namespace kv6::ara {

void ModelGate::enterWrite()
{
    // Taken before the lock, so the measured time includes the wait.
    const double start = juce::Time::getMillisecondCounterHiRes();
    if (owner.load() == std::this_thread::get_id()) {
        const int d = depth.fetch_add(1);
        if (d < kMaxDepth)
            startedMs[d] = start;
        return;
    }
    mutex.lock();
    writerWaiting.exchange(true);
    while (readerCount.load() != 0)
        sched_yield();
    owner.store(std::this_thread::get_id());
    depth.store(1);
    startedMs[0] = start;
}

void ModelGate::exitWrite()
{
    const int d = depth.fetch_sub(1) - 1;
    const double start = d >= 0 && d < kMaxDepth ? startedMs[d] : juce::Time::getMillisecondCounterHiRes();
    if (d == 0) {
        // Cleared before the unlock, or it could overwrite the next writer's id.
        owner.store(std::thread::id{});
        writerWaiting.store(false);
        mutex.unlock();
    }
    writeCount.fetch_add(1);
    const float elapsed = static_cast<float>(juce::Time::getMillisecondCounterHiRes() - start);
    float seen = longestWriteMs.load();
    while (elapsed > seen && !longestWriteMs.compare_exchange_weak(seen, elapsed)) {
    }
}

}  // namespace kv6::ara
