/*
 * Empties the owner's slot first, then deletes the worker here if it stops in time, or passes the
 * raw pointer to a detached thread that deletes it. The process-wide count rises only when that
 * thread started, while the event is logged either way.
 */
#include "analysis/rtworker/WorkerHandOff.h"

#include "runtime/DetachableWorker.h"
#include "runtime/DiagLog.h"

namespace kv6::kitsense::stoplaw {

std::atomic<std::int64_t>& handOffCount() noexcept
{
    static std::atomic<std::int64_t> count{0};
    return count;
}

HandOffReport handOffWorker(std::unique_ptr<Rsc6>& slot)
{
    HandOffReport report;
    std::unique_ptr<Rsc6> owned = std::move(slot);
    slot.reset();
    if (owned == nullptr)
        return report;
    report.hadWorker = true;
    if (owned->stopRtWorker(kStopWaitMs, true)) {
        report.stoppedInTime = true;
        owned.reset();
        return report;
    }

    // Read before the stopper starts, because from then on the worker may be deleted at any
    // moment.
    report.phase = owned->phase.load();
    Rsc6* worker = owned.release();
    worker::DetachableWorker stopper;  // a fresh live-worker count of its own
    report.stopperStarted = stopper.start("kv6-t40", false, [worker](worker::StopSignal&) { delete worker; }, kStopperLimit);
    stopper.stop(0);  // leaves the thread detached to finish by itself
    if (report.stopperStarted)
        handOffCount().fetch_add(1);

    diag::EventValues v;
    v.add(report.phase).add(handOffCount().load());
    diag::dlog(event::workerHandedOff, v);
    return report;
}

}  // namespace kv6::kitsense::stoplaw
