/*
 * Resets the feed's audio-side state, either directly or through an atomic word of request bits.
 * Requests from other threads only set bits; the audio thread later takes them and does the
 * clearing itself, which keeps it the sole producer of the rings.
 */
#include "audio/feed/FeedResets.h"

namespace kv6::map {

using namespace kv6::render;

void resetHitTable(HitTable& table) noexcept
{
    for (auto& c : table.controls)
        c = HitTable::Control{};
    // Position and level keep their old values and mean nothing while valid is 0.
    for (auto& e : table.entries)
        e.valid = 0;
}

void resetAnalysisState(AnalysisFeed& feed) noexcept
{
    resetHitTable(feed.hitTable);
    feed.closePending();

    // The pending invalidation is staged, then the staging queue is emptied
    // into the ring; a full ring loses the record and counts it.
    if (feed.invalidationPending != 0) {
        feed.invalidationPending = 0;
        // The unsigned difference survives wrap: write 2 and read 4294967290 give 8, which is
        // full.
        if (feed.stagingWrite - feed.stagingRead < kInvalidationStaging) {
            feed.staging[feed.stagingWrite % kInvalidationStaging] = feed.pendingInvalidation;
            ++feed.stagingWrite;
        }
    }
    feed.pendingCount = 0;
    while (feed.stagingRead != feed.stagingWrite) {
        const InvalidationRecord r = feed.staging[feed.stagingRead % kInvalidationStaging];
        // Advances even when the push fails, so a missing ring cannot stall the loop.
        ++feed.stagingRead;
        if (feed.invalidationRing == nullptr || !feed.invalidationRing->push(r))
            feed.invalidationsDropped.fetch_add(1, std::memory_order_relaxed);
    }
}

void requestAnalysisReset(AnalysisFeed& feed, std::uint32_t bits) noexcept
{
    feed.resetRequest.fetch_or(bits & (kResetHitTable | kResetAnalysis), std::memory_order_acq_rel);
}

std::uint32_t takeAnalysisResetRequests(AnalysisFeed& feed) noexcept
{
    // Taking and clearing in one step leaves a request that arrives during the reset for the next
    // call.
    const std::uint32_t bits = feed.resetRequest.exchange(0, std::memory_order_acq_rel);
    if ((bits & kResetAnalysis) != 0)
        resetAnalysisState(feed);  // resets the hit table too
    else if ((bits & kResetHitTable) != 0)
        resetHitTable(feed.hitTable);
    return bits;
}

}  // namespace kv6::map
