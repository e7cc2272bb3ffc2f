/*
 * Decides whether an instance keeps a model worker, fits that worker to a rate and block, and
 * packs its condition into two status words. Sizing runs under the worker's lifecycle lock and
 * reuses the worker where it can, since the other path has to stop it. The first status word is
 * then the input to the kit routing decision, which reads its bits and not the worker itself.
 */
#include "audio/prepare/RtWorkerSetup.h"

#include <cmath>
#include <mutex>

namespace kv6::prepare {

bool workerHandedOff(const WorkerRoles& r) noexcept
{
    if (!r.bound)
        return r.playbackRenderer && !r.trackBoundHost;
    if (r.playbackRenderer)
        return !r.trackBoundHost;
    if (r.editorRenderer && r.trackBoundHost)
        return true;
    // An editor renderer with the host flag has already returned, so what remains here is a view
    // without an editor renderer. A bound instance with none of these roles keeps its worker.
    return r.editorView && (!r.editorRenderer || r.trackBoundHost);
}

WorkerSizing sizeRtWorker(std::unique_ptr<Rsc6>& slot, double rate, std::int32_t block,
                          const std::function<bool(Rsc6&)>& stop)
{
    WorkerSizing out;
    if (slot == nullptr) {
        slot = std::make_unique<Rsc6>();  // its rings hold 176,400 frames
        out.created = true;
    }
    Rsc6& w = *slot;
    // Recursive, so code called below on this thread can take the lock again.
    const std::lock_guard<std::recursive_mutex> lock(w.lifecycleLock);
    out.capacity = Rsc6::ringCapacityFor(rate, block);
    const double workerRate = w.sampleRate.load();
    // The latency is read on both sides of the block size store, to show whether the new block
    // alone changes it. Storing the block first would make the two readings agree and hide the
    // change.
    out.latencyBefore = w.latencySamples();
    w.hostBlockSize.exchange(block);
    out.latencyAfter = w.latencySamples();

    const std::int32_t state = w.state.load();
    // A worker at 44,100 is kept for 44,100.5 but not for 48,000. A smaller block can also keep
    // it, if the latency stays the same.
    out.reused = (state == Rsc6::Starting || state == Rsc6::Running) && std::abs(workerRate - rate) <= 1.0
        && out.latencyAfter == out.latencyBefore && out.capacity <= w.ringCapacity && w.conversion.maxBlock >= block;
    if (out.reused) {
        w.sampleRate.exchange(rate);
        return out;
    }

    out.stoppedInTime = stop(w);
    if (out.stoppedInTime) {
        w.pendingRingCapacity = 0;
        w.sampleRate.exchange(rate);
        w.allocateRings(out.capacity);
        w.configure(block, rate);
    } else {
        // The worker may still be using its rings, so they are not replaced here. The larger of
        // the old and new pending capacities is kept: 200,000 pending and 180,000 asked for leaves
        // 200,000.
        w.sampleRate.exchange(rate);
        w.configure(block, rate);
        w.pendingRingCapacity = std::max(w.pendingRingCapacity, out.capacity);
    }
    return out;
}

bool activateRtWorker(Rsc6& worker, bool active)
{
    // The exchange returns the old value in the same atomic step, so of several callers raising
    // the flag only one sees the rise and notifies.
    const bool before = worker.active.exchange(active);
    if (!before && active) {
        worker.notify();
        return true;
    }
    return false;
}

std::pair<std::uint64_t, std::uint64_t> composeWorkerStatus(const WorkerStatusInputs& in) noexcept
{
    if (!in.worker)
        return {statusbit::always, 0};
    std::uint64_t first = statusbit::worker | statusbit::always;
    if (in.kitMode)
        first |= statusbit::kitMode;
    if (in.standaloneIdle)
        first |= statusbit::standaloneIdle;
    if (in.state == Rsc6::Failed)
        first |= statusbit::failed;
    if (in.state == Rsc6::Running)
        first |= statusbit::running;
    if (in.state == Rsc6::Starting || (in.state == Rsc6::Idle && in.resyncRequested))
        first |= statusbit::starting;
    if (in.kitRoutingEngaged)
        first |= 1ull << statusbit::routingShift;

    std::uint64_t second = 0;
    bool ready = in.renderFlag;
    if (!ready && in.araRole3 && in.renderKitRoutingEngaged && in.araWindowStart >= 0) {
        // The window must end exactly at the summed latency: 1000 from the engine and 2048 from
        // the kit model require 3048.
        const std::int64_t expected = in.maxLatency + (in.renderKitRoutingEngaged ? in.renderKitModelLatency : 0);
        ready = in.araWindowEnd == expected && in.araStampsEqual;
    }
    if (ready)
        second |= statusbit::renderReady;
    if (in.kitActive && !in.nonRealtime && !in.standaloneExporting)
        second |= statusbit::kitActive;
    if (in.blocksStalled)
        second |= statusbit::blocksStalled;
    return {first, second};
}

bool kitRoutingHolds(std::uint64_t w, bool holdBefore, std::uint8_t araRole, bool warmUp, bool feedHold) noexcept
{
    const bool eligible = (w & statusbit::kitMode) != 0 && (w & statusbit::worker) != 0 && (w & statusbit::always) != 0
        && (w & statusbit::standaloneIdle) == 0 && (w & statusbit::failed) == 0;
    if (!eligible)
        return false;
    // Role 3 never holds. Elsewhere an existing hold outlasts warm-up and the feed's hold, which
    // can only keep a new one from beginning; losing eligibility above is what ends it.
    if (holdBefore || araRole == 3)
        return araRole != 3;
    return !(warmUp || feedHold);
}

}  // namespace kv6::prepare
