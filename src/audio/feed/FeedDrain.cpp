/*
 * Empties the analysis feed's queues into a FeedConsumer and returns how many records each gave
 * up. Small records are popped into a stack record by one shared helper, while windows and
 * snapshots are copied to the heap and released before the callback. Loops end at the size read on
 * entry or at a fixed cap.
 */
#include "audio/feed/FeedDrain.h"

#include <memory>

namespace kv6::render {
namespace {

template <typename Record, std::uint32_t N, typename Take>
std::uint64_t drainRing(FeedRing<Record, N>& ring, Take take) {
    std::uint64_t taken = 0;
    Record record{};
    // The size is read once: with 5 records queued and 2 more arriving meanwhile, 5 are handed
    // over and 2 wait.
    for (std::uint32_t left = ring.size(); left > 0 && ring.pop(record); --left, ++taken) take(record);
    return taken;
}

}  // namespace

FeedDrainCounts drainAnalysisFeed(AnalysisFeed& feed, FeedConsumer& consumer) {
    FeedDrainCounts counts;
    counts.hits = drainRing(feed.hitRing, [&](const FeedHitRecord& r) { consumer.takeHit(r); });
    counts.spans = drainRing(feed.spanRing, [&](const FeedSpanRecord& r) { consumer.takeSpan(r); });
    counts.regions = drainRing(feed.regionRing, [&](const FeedRegion& r) { consumer.takeRegion(r); });
    counts.frames = drainRing(feed.frames.frameRing, [&](const FeedFrame& r) { consumer.takeFrame(r); });
    // Asked once, so the whole batch lands in one counter. The ring is emptied either way.
    const bool capturing = consumer.capturing();
    const std::uint64_t mismatches = drainRing(feed.frames.mismatchRing, [&](const FeedMismatch& r) {
        if (capturing) consumer.takeMismatch(r);
    });
    (capturing ? counts.mismatches : counts.mismatchesIgnored) = mismatches;

    // Windows are large: copied into one heap record, then freed in the store.
    auto window = std::make_unique<FeedWindow>();
    for (std::uint32_t left = feed.windowStore.size(); left > 0; --left) {
        const FeedWindow* front = feed.windowStore.front();
        if (front == nullptr) break;
        *window = *front;
        // Must follow the copy, because the producer may overwrite a released slot.
        feed.windowStore.release();
        consumer.takeWindow(*window);
        ++counts.windows;
    }

    std::vector<float> samples(static_cast<std::size_t>(feed.captures.config().captureLength));
    FeedCapture capture;
    // The span passed on views scratch that the next popCapture refills, so samples are valid only
    // during the call.
    while (feed.captures.popCapture(capture, samples.data())) {
        consumer.takeCapture(capture, std::span<const float>(samples.data(), static_cast<std::size_t>(capture.sampleCount)));
        ++counts.captures;
        if (counts.captures >= 32) break;  // one ring's worth per drain
    }

    auto tail = std::make_unique<TailCapture>();
    // The cap is tested before popTail; otherwise a 33rd tail would be removed and lost.
    while (counts.tails < 32 && feed.captures.popTail(*tail)) {
        consumer.takeTail(*tail);
        ++counts.tails;
    }

    // Snapshots are large too: one heap copy, as for the windows.
    auto snapshot = std::make_unique<OnsetSnapshot>();
    for (std::uint32_t left = feed.snapshotRing.size(); left > 0; --left) {
        const OnsetSnapshot* front = feed.snapshotRing.front();
        if (front == nullptr) break;
        *snapshot = *front;
        feed.snapshotRing.release();
        consumer.takeSnapshot(*snapshot);
        ++counts.snapshots;
    }
    return counts;
}

}  // namespace kv6::render
