/*
 * Cuts windows at listed hit positions out of a lane's analysis input. captureListWindows passes
 * the block sample by sample through the lane's TailStore ring; where a mapped hit meets the
 * current sample, it publishes the kFeedWindowLength samples ending there and starts a tail
 * capture from them. The ring carries history from block to block, and a gap or a block without a
 * list makes it count from zero again.
 */
#include "audio/feed/AnalysisFeed.h"

#include <algorithm>

namespace kv6::render {

// written needs no reset here: with listEnd at -1, the next block that has a list sees a break and
// zeroes it.
void resetTailStore(TailStore& store) noexcept {
    store.listEnd = -1;
    store.lastEnd = -1;
    store.filled = 0;
}

void captureListWindows(AnalysisFeed& feed, std::uint32_t lane, const FeedLaneView& view, std::int64_t blockStart,
                        std::int64_t laneBlockStart, const CaptureList* list) noexcept {
    if (lane >= static_cast<std::uint32_t>(kFeedLaneCount)) return;
    TailStore& store = feed.tailStores[lane];
    const std::int64_t count = view.analysisCount;
    const std::int64_t end = view.analysisEnd;
    const std::int64_t begin = end - count;
    if (view.variant != 0 || view.analysisSamples == nullptr || count <= 0 || begin < 0) {
        resetTailStore(store);
        return;
    }
    store.filled = std::min<std::int64_t>(kFeedWindowLength, (store.lastEnd == begin ? store.filled : 0) + count);
    store.lastEnd = end;
    if (list == nullptr || list->hitPositions.empty()) {
        store.listEnd = -1;
        return;
    }
    if (store.listEnd != begin) store.written = 0;
    store.listEnd = end;

    const std::int64_t shift = laneBlockStart - blockStart;
    auto mapped = [&](std::int64_t hit) { return mapToAnalysisClock(view, hit + shift); };
    const auto& hits = list->hitPositions;
    // candidate only moves forward, so the mapped positions must ascend. Setting it to hits.size()
    // ends the mapping calls for this block.
    std::size_t candidate = 0;
    while (candidate < hits.size() && mapped(hits[candidate]) < begin) ++candidate;
    if (candidate < hits.size() && mapped(hits[candidate]) >= end) candidate = hits.size();

    int published = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t u = begin + i;
        store.samples[static_cast<std::size_t>(u % kFeedWindowLength)] = view.analysisSamples[i];
        bool shortHistory = false;
        if (store.written < kFeedWindowLength) {
            ++store.written;
            shortHistory = store.written < kFeedWindowLength;
        }
        if (candidate >= hits.size() || mapped(hits[candidate]) != u) continue;
        const std::int64_t hit = hits[candidate];
        while (candidate < hits.size() && hits[candidate] == hit) ++candidate;
        // After a restart a hit counts as short history until written reaches the window length.
        // Beyond eight windows in one call the store is not even asked, and the hit counts as
        // dropped, as it does when claim gives null.
        if (u < kFeedWindowLength || shortHistory) {
            feed.windowsHistoryShort.fetch_add(1, std::memory_order_relaxed);
        } else if (FeedWindow* item = published < 8 ? feed.windowStore.claim() : nullptr) {
            item->lane = static_cast<std::uint8_t>(lane);
            item->replay = list->forReplay;
            item->historyShort = 0;
            item->position = hit;
            // The place after the newest sample holds the oldest: with a length of 2304 and u =
            // 5000, the newest lies at 392 and the copy starts at 393, which is position 2697.
            for (std::int64_t j = 0; j < kFeedWindowLength; ++j)
                item->samples[static_cast<std::size_t>(j)] =
                    store.samples[static_cast<std::size_t>((u + 1 + j) % kFeedWindowLength)];
            feed.windowStore.publish();
            feed.captures.startTailCapture(static_cast<std::int32_t>(lane), hit, item->samples.data(),
                                           list->forReplay, u + 1);
            feed.windowsCaptured.fetch_add(1, std::memory_order_relaxed);
            ++published;
        } else {
            feed.windowsDropped.fetch_add(1, std::memory_order_relaxed);
        }
        if (candidate < hits.size() && mapped(hits[candidate]) >= end) candidate = hits.size();
    }
}

}  // namespace kv6::render
