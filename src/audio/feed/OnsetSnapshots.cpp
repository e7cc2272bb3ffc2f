/*
 * Finds onsets in a lane's frame summaries and publishes the analysis samples that go with each.
 * One call to trackOnsetSnapshots handles one block: it turns summaries into pending onsets,
 * checks that the block joins the sample history, then stores the block sample by sample and
 * publishes each onset when its last sample arrives. The tracker carries picker, pending onsets
 * and history from block to block, so a lane's blocks must come in order. A block that does not
 * qualify resets the tracker and is otherwise ignored.
 */
#include "audio/feed/AnalysisFeed.h"

#include <algorithm>

namespace kv6::render {

void OnsetSnapshotTracker::prepare() noexcept {
    picker.prepare(kSnapshotPickerLambda);
    // The reset below increments this, so the first group after preparation is at least 1.
    group = 0;
    reset();
}

void OnsetSnapshotTracker::reset() noexcept {
    picker.reset();
    // Accepted frames are never negative, so the next one differs from -1 and resets once more;
    // group numbers can therefore skip values.
    expectedFrame = -1;
    groupStart = 0;
    ++group;
    lost = 0;
    pendingCount = 0;
    histEnd = -1;
    histFill = 0;
}

namespace {

// Publishes the snapshot of onset `frame` at analysis position u; a full ring
// marks the group broken so that the next snapshot opens a new one.
void publishSnapshot(AnalysisFeed& feed, OnsetSnapshotTracker& t, std::size_t lane, std::int64_t frame,
                     bool complete, std::int64_t u) noexcept {
    OnsetSnapshot* item = feed.snapshotRing.claim();
    if (item == nullptr) {
        t.lost = 1;
        feed.droppedSnapshots.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (t.lost != 0) {
        ++t.group;
        t.groupStart = frame;
        t.lost = 0;
    }
    item->onsetFrame = frame;
    item->groupStart = t.groupStart;
    item->group = t.group;
    item->lane = static_cast<std::uint8_t>(lane);
    item->complete = complete ? 1 : 0;
    if (complete) {
        // Oldest first: the sample after u's slot is the oldest kept.
        const auto split = static_cast<std::size_t>((u + 1) % kSnapshotLength);
        // For u = 5000 split is 393: slots 393 to 2303 give the first 1911 samples, slots 0 to 392
        // the last 393.
        const auto older = t.history.begin() + static_cast<std::ptrdiff_t>(split);
        std::copy(older, t.history.end(), item->samples.begin());
        std::copy(t.history.begin(), older, item->samples.begin() + (kSnapshotLength - static_cast<std::ptrdiff_t>(split)));
    } else {
        item->samples.fill(0.0f);
    }
    feed.snapshotRing.publish();
}

}  // namespace

void trackOnsetSnapshots(AnalysisFeed& feed, std::size_t lane, const FeedLaneView& view, bool replay,
                         std::int64_t blockStart, std::int64_t laneBlockStart) noexcept {
    if (lane >= feed.snapshotTrackers.size()) return;
    OnsetSnapshotTracker& t = feed.snapshotTrackers[lane];
    const std::int64_t count = view.analysisCount;
    const std::int64_t end = view.analysisEnd;
    const std::int64_t first = end - count;
    const bool runs = feed.snapshotsEnabled && view.snapshotOnsets && !view.gateEnabled && view.variant == 0 &&
                      view.analysisSamples != nullptr && count > 0 && first >= 0 && !replay;
    if (!runs) {
        t.reset();
        return;
    }
    const std::int64_t mult = std::max(1, feed.rateFactor);
    const std::int64_t hop = 256 * mult;
    const std::int64_t shift = blockStart - laneBlockStart;
    const bool atStart = first == 0 && blockStart == 0 && mapToAnalysisClock(view, -shift) == 0;

    // 1. Onsets from the frame summaries.
    for (std::int32_t i = 0; i < view.frameSummaryCount; ++i) {
        const detect::FrameSummary& s = view.frameSummaries[i];
        const std::int64_t time = s.position + view.hitOrigin + shift - hop;
        if (time < 0 || time % hop != 0) {
            t.reset();
            continue;
        }
        const std::int64_t frame = time / hop;
        if (frame != t.expectedFrame) {
            t.reset();
            // Only a run that begins with the stream's frame 0 counts onsets at once. A run
            // entered at frame 100 ignores peaks before frame 108, though the picker still sees
            // those frames.
            t.groupStart = atStart && time < hop ? 0 : frame + kGroupSettleFrames;
        }
        t.expectedFrame = frame + 1;
        const detect::PeakThreshold::Result picked = t.picker.push(s.firstLevel);
        if (picked.peak && frame >= t.groupStart) {
            if (t.pendingCount >= kPendingOnsets) {
                t.reset();  // more onsets than can wait: the run is broken
                continue;
            }
            t.pending[static_cast<std::size_t>(t.pendingCount++)] = frame;
        }
    }

    // 2. The history follows the analysis input without gaps.
    if (first != t.histEnd) {
        t.histFill = 0;
        // Silence before the stream's first sample counts as history, so an early onset can still
        // be complete.
        if (atStart) {
            t.history.fill(0.0f);
            t.histFill = kSnapshotLength;
        }
    }
    t.histEnd = end;

    // 3. Each onset's snapshot ends three hops after it, on the analysis clock.
    std::array<std::int64_t, kPendingOnsets> target{};
    // The value end means that nothing is due, since u stays below it. A later target stays
    // pending and is mapped afresh in the next block.
    std::int64_t nextDue = end;
    for (std::int32_t j = 0; j < t.pendingCount; ++j) {
        const std::int64_t f = t.pending[static_cast<std::size_t>(j)];
        // 767 is three hops less one: with mult 1 and shift 0, frame 10 gives 2560 + 767 = 3327
        // before the mapping.
        target[static_cast<std::size_t>(j)] = mapToAnalysisClock(view, (f * 256 + 767) * mult - shift);
        nextDue = std::min(nextDue, target[static_cast<std::size_t>(j)]);
    }

    // 4. Store the block, publishing every onset as its target passes.
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t u = first + i;
        t.history[static_cast<std::size_t>(u % kSnapshotLength)] = view.analysisSamples[i];
        if (t.histFill < kSnapshotLength) ++t.histFill;
        if (u < nextDue) continue;
        std::int32_t kept = 0;
        nextDue = end;
        for (std::int32_t j = 0; j < t.pendingCount; ++j) {
            const std::int64_t f = t.pending[static_cast<std::size_t>(j)];
            const std::int64_t due = target[static_cast<std::size_t>(j)];
            if (due <= u) {
                // When the target already lies behind u, the history has moved past it, so the
                // onset goes out with zeros and complete 0.
                publishSnapshot(feed, t, lane, f, t.histFill >= kSnapshotLength && due == u, u);
                continue;
            }
            t.pending[static_cast<std::size_t>(kept)] = f;
            target[static_cast<std::size_t>(kept)] = due;
            ++kept;
            nextDue = std::min(nextDue, due);
        }
        t.pendingCount = kept;
    }
}

}  // namespace kv6::render
