/*
 * Decides whether a host's restore call runs now or is parked, and keeps the parked block until it
 * has been restored or superseded. The mutex guards the block and its serials, while the gate is
 * an atomic that can be read without locking. A posted run takes whatever block is held when it
 * starts, so after two parks the first run restores the newer block and the second finds nothing.
 */
#include "state/save/PendingRestore.h"

#include "runtime/DiagLog.h"

namespace kv6::state {
namespace {

constexpr std::uint16_t kRestoreParked = 0x0174;
constexpr std::uint16_t kParkedRestoreRan = 0x0175;

}  // namespace

bool PendingRestore::parkedBytes(Bytes& out) const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!held_)
        return false;
    out = bytes_;
    return true;
}

void PendingRestore::park(const void* data, std::size_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    // The copy is made before locking, so other callers do not wait for it.
    Bytes copy(p, p + size);
    const std::lock_guard<std::mutex> lock(mutex_);
    bytes_ = std::move(copy);
    // The count restarts only for a new wait; replacing a block that is still parked continues the
    // old count.
    if (!held_)
        count_.store(0);
    held_ = true;
    gate_.store(1);
    stamp_ = std::chrono::steady_clock::now();
    pendingSerial_ = ++restoreSerial_;
}

bool PendingRestore::supersede()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    ++restoreSerial_;
    const bool was = held_;
    held_ = false;
    gate_.store(0);
    // Swapping with a temporary releases the block's storage, where clearing would keep the
    // capacity.
    Bytes().swap(bytes_);
    return was;
}

PendingRestore::RunReport PendingRestore::runParked(const RestoreBody& body)
{
    RunReport report;
    Bytes copy;
    std::uint64_t serial = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!held_)
            return report;
        // The body works on a copy without the lock, so park, supersede and parkedBytes can be
        // called meanwhile. The block stays held and the gate closed until the body returns.
        copy = bytes_;
        serial = pendingSerial_;
        report.ageMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stamp_).count();
    }
    if (body)
        body(copy.data(), static_cast<int>(copy.size()));
    {
        // With serial 5 being restored, a park in the meantime sets 6, so the newer block stays
        // and the gate remains closed. A supersede has already cleared the held flag, and nothing
        // is left to do.
        const std::lock_guard<std::mutex> lock(mutex_);
        // A block parked while this one was restored waits for the next run.
        if (held_ && pendingSerial_ == serial) {
            held_ = false;
            gate_.store(0);
            Bytes().swap(bytes_);
        }
    }
    report.ran = true;
    report.size = copy.size();
    report.deferredCount = count_.load();
    return report;
}

std::uint64_t PendingRestore::serial() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return restoreSerial_;
}

void enterRestore(PendingRestore& pending, const RestoreEntryHooks& hooks, const void* data, int size)
{
    const bool onMessageThread = hooks.onMessageThread && hooks.onMessageThread();
    if (!onMessageThread) {
        // Only a wrapper that says so (AAX) defers a call off the message thread; every
        // other one restores at once on the caller's thread, so the host reads the
        // restored values back as soon as the call returns.
        const bool defer = hooks.defersOffMessageThread && hooks.defersOffMessageThread();
        if (defer && data != nullptr && size > 0 && hooks.messageManagerRuns && hooks.messageManagerRuns()) {
            pending.park(data, static_cast<std::size_t>(size));
            diag::dlog(kRestoreParked, diag::EventValues().add(size));
            if (!hooks.postRun || !hooks.postRun())
                runPendingRestore(pending, hooks, false);
            return;
        }
        if (hooks.restore)
            hooks.restore(data, size);
        return;
    }
    // The parked block goes first, so a run already posted cannot restore it over the newer state.
    const bool wasPending = pending.supersede();
    if (hooks.restore)
        hooks.restore(data, size);
    if (wasPending && hooks.resendParameters)
        hooks.resendParameters();
}

void runPendingRestore(PendingRestore& pending, const RestoreEntryHooks& hooks, bool notify)
{
    const PendingRestore::RunReport r = pending.runParked(hooks.restore);
    if (!r.ran)
        return;
    if (notify && hooks.resendParameters)
        hooks.resendParameters();
    diag::dlog(kParkedRestoreRan,
               diag::EventValues().add(static_cast<std::int64_t>(r.size)).addReal(r.ageMs).add(r.deferredCount));
}

}  // namespace kv6::state
