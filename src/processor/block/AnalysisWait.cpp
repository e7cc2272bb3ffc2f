/*
 * Holds an offline block back until the published lane analysis covers its range, polling the slot
 * in 1 ms sleeps with the callback lock released. Two clocks bound the wait: one restarts with
 * each new publication, the other adds up over the blocks of a render. When either runs out, the
 * publication's serial is remembered, and later blocks pass straight through until the serial
 * changes.
 */
#include "processor/block/AnalysisWait.h"

#include "processor/block/CallbackLockRelease.h"
#include "audio/block/CoverageQuery.h"

#include <optional>

namespace kv6::block {

void prepareAnalysisWait(AnalysisWaitRecord& record) noexcept
{
    record.enabled = true;
    record.remembered = false;
    record.rememberedSerial = 0;
    record.renderWaitedMs = 0;
}

AnalysisWaitResult waitForLaneAnalysis(AnalysisWaitRecord& r, const AnalysisWaitCall& call) noexcept
{
    // Comes before the skip tests, so a realtime block ends the render's tally even while the wait
    // is switched off.
    if (!call.offline)
        r.renderWaitedMs = 0;
    if (!r.enabled || !call.offline || !call.modeWaits || call.onMessageThread || call.slot == nullptr
        || call.transport == nullptr || call.transport->playing == 0 || call.nowMs == nullptr || call.sleepMs == nullptr)
        return AnalysisWaitResult::skipped;
    const CoverageQuestion lacks = r.lacks != nullptr ? r.lacks : &render::planLacksRange;
    const std::array<std::uint8_t, 6>* polarity = &call.lanePolarity;

    // The serial first: a publication between the two reads is seen again next block.
    std::uint64_t serial = call.slot->serial.load(std::memory_order_acquire);
    const map::LaneAnalysis* analysis = call.slot->read();
    if (r.remembered && serial == r.rememberedSerial)
        return AnalysisWaitResult::skipped;
    r.remembered = false;
    if (analysis == nullptr || !lacks(analysis, *call.transport, call.frames, polarity))
        return AnalysisWaitResult::ready;

    // Captures the serial by reference, so it stores the newest publication seen during the wait,
    // not the one the block began with.
    const auto remember = [&] {
        r.remembered = true;
        r.rememberedSerial = serial;
    };
    r.waits.fetch_add(1, std::memory_order_relaxed);
    // The budget was used up by earlier blocks, so this one returns without releasing the lock or
    // sleeping.
    if (r.renderWaitedMs >= r.renderCapMs) {
        remember();
        r.capped.fetch_add(1, std::memory_order_relaxed);
        return AnalysisWaitResult::capped;
    }

    AnalysisWaitResult result = AnalysisWaitResult::ready;
    const std::uint64_t began = call.nowMs();
    std::uint64_t start = began;
    {
        std::optional<CallbackLockRelease> release;
        if (call.callbackLock != nullptr)
            release.emplace(*call.callbackLock);
        for (;;) {
            if (call.preparation != nullptr && call.preparation->load(std::memory_order_acquire) != call.preparationSeen) {
                // Nothing is remembered here, so a later block may wait for the same publication
                // again.
                result = AnalysisWaitResult::abandoned;
                break;
            }
            const std::uint64_t now = call.nowMs();
            if (now - start >= r.limitMs) {
                remember();
                r.timeouts.fetch_add(1, std::memory_order_relaxed);
                result = AnalysisWaitResult::timedOut;
                break;
            }
            // Counts from the start of this block's wait, which new publications do not move. If
            // earlier blocks used 25,000 of 30,000 ms, this wait ends after 5,000 ms, before the
            // 10,000 ms limit is reached.
            if (r.renderWaitedMs + (now - began) >= r.renderCapMs) {
                remember();
                r.capped.fetch_add(1, std::memory_order_relaxed);
                result = AnalysisWaitResult::capped;
                break;
            }
            call.sleepMs(1);
            // Still this block's stage: the epoch has not moved, so the object read stays alive.
            const std::uint64_t again = call.slot->serial.load(std::memory_order_acquire);
            analysis = call.slot->read();
            if (again != serial) {
                serial = again;
                start = call.nowMs();
            }
            // A missing analysis also ends the wait as ready, and a new publication that still
            // lacks the range keeps it going.
            if (analysis == nullptr || !lacks(analysis, *call.transport, call.frames, polarity)) {
                result = AnalysisWaitResult::ready;
                break;
            }
        }
    }
    // Read after the release object's scope has closed, so time spent getting the lock back counts
    // towards the cap too.
    r.renderWaitedMs += call.nowMs() - began;
    return result;
}

}  // namespace kv6::block
