/*
 * Copies the newest frames of an analysis history into a fixed ring indexed by running counters,
 * each call's frames going in whole or not at all.
 */
#include "audio/stage/StageSegments.h"

#include <algorithm>

namespace kv6::render {

void RateFeed::prepare()
{
    ring.assign(static_cast<std::size_t>(kRateFeedRing), 0.0f);
    read.store(0);
    write.store(0);
    offered.store(0);
}

std::int32_t feedRateReduced(RateFeed& feed, const AnalysisHistory& source, std::int32_t length, float* scratch) noexcept
{
    if (feed.enabled.load(std::memory_order_relaxed) == 0 || feed.ring.size() != static_cast<std::size_t>(kRateFeedRing) ||
        scratch == nullptr || length <= 0)
        return 0;
    const std::int32_t m = std::min(length, kRateFeedScratch);
    // A length above kRateFeedScratch loses its oldest frames, since the span ends at written.
    const std::int64_t first = source.written - m;
    for (std::int32_t i = 0; i < m; ++i)
        scratch[i] = source.data != nullptr ? source.at(first + i) : 0.0f;
    // Counted before the room check, so refused frames widen the gap between offered and write.
    feed.offered.fetch_add(m, std::memory_order_release);
    const std::int64_t write = feed.write.load(std::memory_order_relaxed);
    const std::int64_t read = feed.read.load(std::memory_order_acquire);
    if (write - read + m > kRateFeedRing)
        return 0;
    for (std::int32_t i = 0; i < m; ++i)
        feed.ring[static_cast<std::size_t>((write + i) % kRateFeedRing)] = scratch[i];
    // Release order makes the samples visible before the count that covers them.
    feed.write.store(write + m, std::memory_order_release);
    return m;
}

}  // namespace kv6::render
