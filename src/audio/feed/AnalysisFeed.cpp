/*
 * Copies each rendered block's lane results into the feed's rings and keeps the bookkeeping that
 * spans blocks. analysisFeed sends active lanes through activeLane, which settles the re-arm and
 * replay-run state before it writes summaries, gate events, detection windows and regions; an
 * inactive lane has its open region and replay span closed instead. Lane positions become timeline
 * positions through hitOrigin and the difference between the two block starts, and hop lengths
 * scale with rateFactor. Runs, regions, hold-offs and level hops live in AnalysisFeed and grow
 * from block to block, so the order of the calls matters.
 */
#include "audio/feed/AnalysisFeed.h"

#include "analysis/map/signal/OnsetRefine.h"

#include <algorithm>
#include <cmath>

namespace kv6::render {

std::uint16_t unitCode(float v) noexcept {
    if (!(v > 0.0f)) return 0;  // NaN would survive the clamp
    const float c = std::min(v, 1.0f);
    // Adding 0.5 rounds to nearest: 0.5 becomes 32768, and 1.0 becomes 65535.5, which truncates to
    // 65535 and still fits 16 bits.
    return static_cast<std::uint16_t>(c * 65535.0f + 0.5f);
}

// The mask keeps the shifted code within eight bits, and the flags are merged in by OR. Code 3
// with flags 5 gives 12, then 28, then 60. Bits 0 and 1 of the result stay clear.
std::uint8_t summaryFlags(const detect::FrameSummary& s) noexcept {
    std::uint32_t code = (s.code & 0x3Fu) << 2;
    if (s.flags & 1u) code |= 1u << 4;
    if (s.flags & 2u) code |= 1u << 3;
    if (s.flags & 4u) code |= 1u << 5;
    return static_cast<std::uint8_t>(code);
}

namespace {

// A factor below 1 counts as 1, so hop lengths and divisors built from it cannot become zero.
std::int32_t multOf(const AnalysisFeed& feed) noexcept { return std::max(1, feed.rateFactor); }

void pushSpan(AnalysisFeed& feed, const FeedSpanRecord& record) noexcept {
    if (!feed.spanRing.push(record)) feed.droppedSpans.fetch_add(1, std::memory_order_relaxed);
}

void pushHit(AnalysisFeed& feed, const FeedHitRecord& record) noexcept {
    if (!feed.hitRing.push(record)) feed.droppedHits.fetch_add(1, std::memory_order_relaxed);
}

// Publishes the segment's open span, if any, as a replay segment record.
void pushOpenSpan(AnalysisFeed& feed, std::size_t lane) noexcept {
    const FeedSegment& s = feed.segments[lane];
    // The segment itself is left as it was: each caller must empty it, replace it or clear its
    // span straight afterwards, or the same span would be published again.
    if (s.spanStart < 0 || s.spanEnd <= s.spanStart) return;
    FeedSpanRecord r;
    r.position = s.spanStart;
    r.onsetIndex = -1;
    r.lane = static_cast<std::uint8_t>(lane);
    r.replay = 1;
    r.serial = s.serial;
    r.end = s.spanEnd;
    r.runStart = s.runStart;
    pushSpan(feed, r);
}

void closeRegion(AnalysisFeed& feed, std::size_t lane) noexcept {
    FeedOpenRegion& region = feed.regions[lane];
    if (!region.open) return;
    (void)feed.regionRing.push(FeedRegion{region.start, region.end, static_cast<std::uint8_t>(lane)});
    // Cleared even when the ring was full, so a region that found no room is given up rather than
    // retried.
    region.open = false;
}

// Works out how long after a re-arm the lane's live hits count as held off. The hold starts at the
// origin and applies only if the peak there exceeds one percent of the gate level; otherwise it is
// set to -1, which no timeline position falls below.
void rearm(AnalysisFeed& feed, std::size_t k, const FeedLaneView& lane, const FeedBlock& block,
           std::int64_t blockStart) noexcept {
    const std::int64_t mult = multOf(feed);
    std::int64_t& hold = feed.holdUntil[k];
    const std::int64_t origin = feed.rearmOrigin[k] == kRearmAtBlockStart ? blockStart : feed.rearmOrigin[k];
    // Only the block-start marker may stand for a position at or before zero; a stored origin of
    // 0, as reset leaves it, means no hold.
    if (feed.rearmOrigin[k] != kRearmAtBlockStart && origin <= 0) {
        hold = -1;
        return;
    }
    float p = feed.rearmPeak[k];
    // A negative peak means none was supplied, so it is measured over the block's first four
    // frames at most.
    if (p < 0.0f) {
        const float* l = block.laneLeft[k];
        const float* r = block.laneRight[k];
        const std::int32_t count = std::min(4, block.n);
        if (l == nullptr || r == nullptr || count < 1) {
            hold = -1;
            return;
        }
        p = 0.0f;
        for (std::int32_t i = 0; i < count; ++i) p = std::max({p, std::abs(l[i]), std::abs(r[i])});
    }
    const float g = lane.gateLevelSetting >= 0.0f ? lane.gateLevelSetting : lane.gateLevelDefault;
    // Written as a negated comparison so that a NaN peak also ends without a hold. The second test
    // drops a re-arm whose window is already over when this block starts.
    if (!(p > 0.01f * std::max(0.0f, g)) || origin + kFeedWindowLength * mult <= blockStart) {
        hold = -1;
        return;
    }
    const auto tail = static_cast<std::int64_t>(static_cast<float>(feed.rate) * 0.8f);
    // The later of one window and 0.8 seconds. At 44100 with factor 1, an origin of 100000 gives
    // 102304 and 135280, so the hold ends at 135280.
    hold = std::max(origin + kFeedWindowLength * mult, origin + tail);
}

void emptySegment(FeedSegment& s) noexcept { s = FeedSegment{}; }

// RMS over the 15 ms after the onset, counted at the analysis rate: 720 samples at 48000 with
// factor 1.
float onsetRmsOf(const AnalysisFeed& feed, const float* window, std::int64_t onset) noexcept {
    if (onset < 0 || onset >= kFeedWindowLength) return 0.0f;
    const std::int32_t r = feed.rate / multOf(feed);
    const float product = static_cast<float>(r) * 0.015f;
    const std::int64_t w = product < 1.0f ? 1 : std::max<std::int64_t>(1, static_cast<std::int64_t>(product + 0.5f));
    const std::int64_t end = std::min<std::int64_t>(onset + w, kFeedWindowLength);
    double sum = 0.0;
    for (std::int64_t i = onset; i < end; ++i) sum += static_cast<double>(window[i]) * window[i];
    // Divides by the samples really summed, as the window's end can cut the stretch short: an
    // onset at 2000 leaves 304 of the 720.
    return static_cast<float>(std::sqrt(std::max(0.0, sum / static_cast<double>(end - onset))));
}

// 0 when the lane's history holds a full window up to the record's reference.
std::uint8_t historyShortOf(const FeedLaneView& lane, const TailStore& store,
                            const detect::DetectionRecord& e) noexcept {
    if (lane.variant != 0 || lane.analysisCount <= 0) return 1;
    const std::int64_t first = lane.analysisEnd - lane.analysisCount;
    if (first < 0 || e.reference < first || e.reference >= lane.analysisEnd || e.reference < kFeedWindowLength)
        return 1;
    // Stored samples count only if they end exactly where this block's analysis input begins. With
    // first at 9488 and a reference of 9900 the block supplies 413 samples, so the store must add
    // at least 1891.
    const std::int64_t held = e.reference - first + 1 + (store.lastEnd == first ? store.filled : 0);
    return held >= kFeedWindowLength ? 0 : 1;
}

void detectionWindows(AnalysisFeed& feed, std::size_t k, const FeedLaneView& lane, const FeedBlock& block,
                      std::int64_t shift, bool& lostWindow) noexcept {
    const auto lane32 = static_cast<std::uint32_t>(k);
    const std::int64_t mult = multOf(feed);
    for (std::int32_t i = 0; i < lane.eventCount; ++i) {
        const detect::DetectionRecord& e = lane.events[i];
        // Untriggered records pass only when they are held and the block is live.
        if (e.triggered == 0 && !(e.held == 1 && !block.replay)) continue;
        const std::int64_t p = e.position + lane.hitOrigin + shift;
        if (p < 0) continue;
        FeedSpanRecord r;
        r.position = p;
        r.level = e.level;
        r.levelClamped = std::min(1.0f, e.level);
        r.onsetIndex = e.onsetIndex;
        r.lane = static_cast<std::uint8_t>(k);
        r.replay = block.replay ? 1 : 0;
        r.serial = block.replay ? feed.segments[k].serial : 0;
        r.held = e.held;
        r.keepPolarity = e.keepPolarity;
        // A live hit inside the hold-off is marked and can prolong it by a window: with the hold
        // at 135280 and factor 1, a hit at 134000 moves it to 136304.
        if (!block.replay && p < feed.holdUntil[k]) {
            r.inHoldOff = 1;
            feed.holdUntil[k] = std::max(feed.holdUntil[k], p + kFeedWindowLength * mult);
        }
        if (e.windowLength == kFeedWindowLength && e.window != nullptr) {
            if (e.held == 0) {
                // The shift is left out here because the analysis clock follows the lane engine's
                // positions, not the timeline.
                const std::int64_t c = e.triggered != 0 && lane.scoringEnabled
                                           ? mapToAnalysisClock(lane, e.position + lane.hitOrigin)
                                           : e.reference;
                feed.captures.startTailCapture(static_cast<std::int32_t>(k), p, e.window, r.replay, c + 1);
                // The second position lies as far before the hit as the onset lies before the
                // window's last sample, in timeline frames: index 2303 gives p itself, index 300
                // with factor 1 gives p - 2003.
                if (!block.replay && e.onsetIndex <= kFeedWindowLength - 1)
                    feed.captures.startHitCapture(lane32, p, p - (kFeedWindowLength - 1 - e.onsetIndex) * mult);
            }
            std::int64_t onset = e.onsetIndex;
            if (onset >= e.windowLength)
                onset = detect::refineOnset(e.window, e.windowLength, 0, false, 44100.0).index;
            r.onsetRms = onsetRmsOf(feed, e.window, onset);
            // Without a free slot the span record still goes out, with windowStored left at 0.
            if (FeedWindow* item = feed.windowStore.claim()) {
                item->lane = static_cast<std::uint8_t>(k);
                item->replay = r.replay;
                item->historyShort = historyShortOf(lane, feed.tailStores[k], e);
                item->position = p;
                std::copy_n(e.window, kFeedWindowLength, item->samples.begin());
                // Publish after the last field is written, and before the span record below that
                // announces the window through windowStored.
                feed.windowStore.publish();
                r.windowStored = 1;
            } else {
                feed.droppedWindows.fetch_add(1, std::memory_order_relaxed);
            }
        }
        if (!feed.spanRing.push(r)) {
            feed.droppedSpans.fetch_add(1, std::memory_order_relaxed);
            // Tells activeLane that the replay span would now cover a window nobody received.
            lostWindow = true;
        }
    }
}

void activeLane(AnalysisFeed& feed, std::size_t k, const FeedLaneView& lane, const FeedBlock& block,
                std::int64_t blockStart, std::int64_t laneBlockStart, const CaptureList* list) noexcept {
    const std::int64_t mult = multOf(feed);
    const std::int64_t hop = 256 * mult;
    const std::int64_t blockEnd = blockStart + block.n;
    // With blockStart 48000 and laneBlockStart 512 the shift is 47488, so a lane position of 600
    // with hitOrigin 0 lands at 48088.
    const std::int64_t shift = blockStart - laneBlockStart;

    if (feed.rearmPending[k]) {
        // The request is used up even if the hold-off is disabled or the block is a replay, so it
        // cannot take effect later at an unrelated position.
        feed.rearmPending[k] = false;
        feed.anchor.armed[k] = 0;
        if (feed.holdOffEnabled && !block.replay) rearm(feed, k, lane, block, blockStart);
    }

    FeedSegment& seg = feed.segments[k];
    if (block.replay) {
        // A replay run continues only if this block starts exactly where the previous one ended; a
        // gap or jump publishes the open span and begins a run with a new serial.
        if (seg.expectedNext == blockStart) {
            seg.expectedNext = blockEnd;
        } else {
            pushOpenSpan(feed, k);
            ++feed.segmentSerial;
            seg = FeedSegment{blockStart, blockEnd, feed.segmentSerial, -1, -1};
        }
    } else {
        pushOpenSpan(feed, k);
        emptySegment(seg);
    }

    feed.captures.laneBlock(static_cast<std::uint32_t>(k), block.laneLeft[k], block.laneRight[k], block.n,
                            blockStart, block.replay);
    if (!block.replay && list != nullptr) {
        // Relies on the list being sorted by hit; at most eight captures start per block.
        auto pair = std::lower_bound(list->captures.begin(), list->captures.end(), blockStart,
                                     [](const auto& c, std::int64_t v) { return c.first < v; });
        for (int taken = 0; pair != list->captures.end() && pair->first < blockEnd && taken < 8; ++pair, ++taken)
            feed.captures.startHitCapture(static_cast<std::uint32_t>(k), pair->first, pair->second);
    }

    if (!block.replay) {
        for (std::int32_t i = 0; i < lane.frameSummaryCount; ++i) {
            const detect::FrameSummary& s = lane.frameSummaries[i];
            // Steps back one hop from the summary's position: with factor 1 and no offsets,
            // position 2560 becomes 2304, frame 9. Results before timeline zero are skipped.
            const std::int64_t t = s.position + lane.hitOrigin + shift - hop;
            if (t < 0) continue;
            FeedHitRecord r;
            r.frame = t / hop;
            r.value0 = s.firstLevel;
            r.value1 = s.peak;
            r.value2 = s.rms;
            // The value 2 cannot come from summaryFlags, so it marks a summary taken with the gate
            // on.
            r.code = lane.gateEnabled ? std::uint8_t{2} : summaryFlags(s);
            for (std::size_t j = 0; j < 16; ++j) r.values[j] = unitCode(s.bins[j]);
            r.lane = static_cast<std::uint8_t>(k);
            pushHit(feed, r);
        }
        for (std::int32_t i = 0; i < lane.eventCount; ++i) {
            const detect::DetectionRecord& e = lane.events[i];
            if (e.confidenceValid != 1) continue;
            std::int64_t t = e.position + lane.hitOrigin + shift;
            if (t < 0) continue;
            // Brings the position to analysis samples before splitting it into hop and remainder:
            // 2000 at factor 2 becomes 1000, hop 3 and subHop 232.
            if (feed.rateFactor >= 2) t /= mult;
            FeedHitRecord r;
            r.frame = t >> 8;
            r.value0 = e.level;
            r.confidence = e.confidence;
            r.subHop = static_cast<std::uint8_t>(t & 0xFF);
            r.lane = static_cast<std::uint8_t>(k);
            r.isGate = 1;
            pushHit(feed, r);
        }
    }

    bool lostWindow = false;
    // Has to come before captureListWindows, since historyShortOf compares the tail store's end
    // with this block's first sample, and before the region code, since it may extend holdUntil.
    detectionWindows(feed, k, lane, block, shift, lostWindow);

    if (block.replay) {
        if (lostWindow) {
            // Emptying also resets expectedNext, so the next replay block opens a new run instead
            // of extending one with a hole.
            emptySegment(seg);
        } else {
            if (seg.spanStart < 0) seg.spanStart = blockStart;
            seg.spanEnd = blockEnd;
            // Short blocks are gathered until the span reaches one hop or 10 ms, whichever is
            // longer. At 44100 with factor 1 that is 441 frames, so blocks of 128 publish after
            // the fourth. The run's start and serial stay for its next span.
            if (seg.spanEnd - seg.spanStart >= std::max<std::int64_t>(hop, feed.rate / 100) &&
                blockEnd > seg.spanStart) {
                pushOpenSpan(feed, k);
                seg.spanStart = -1;
                seg.spanEnd = -1;
            }
        }
        // Replayed audio feeds list windows only for a list made for replay.
        if (list != nullptr && list->forReplay != 0)
            captureListWindows(feed, static_cast<std::uint32_t>(k), lane, blockStart, laneBlockStart, list);
        else
            resetTailStore(feed.tailStores[k]);
    } else {
        // Live regions leave out the hold-off: a block from 135168 to 135680 with the hold at
        // 135280 contributes only its last 400 frames.
        const std::int64_t s = std::max(blockStart, feed.holdUntil[k]);
        if (s < blockEnd) {
            FeedOpenRegion& region = feed.regions[k];
            if (region.open && region.end == s) {
                region.end = blockEnd;
            } else {
                closeRegion(feed, k);
                region = FeedOpenRegion{s, blockEnd, true};
            }
            // Publishes at least once per second of live audio; the next block then opens a fresh
            // region at the same point.
            if (region.end - region.start >= feed.rate) closeRegion(feed, k);
        }
        captureListWindows(feed, static_cast<std::uint32_t>(k), lane, blockStart, laneBlockStart,
                           list != nullptr && list->forReplay == 0 ? list : nullptr);
    }

    trackOnsetSnapshots(feed, k, lane, block.replay, blockStart, laneBlockStart);

    if (lane.variant == 0 && lane.analysisCount > 0)
        feed.captures.analysisBlock(static_cast<std::int32_t>(k), lane.analysisSamples, lane.analysisCount,
                                    lane.analysisEnd, block.replay);
    else
        feed.captures.analysisBlock(static_cast<std::int32_t>(k), nullptr, 0, 0, block.replay);
}

// Publishes the lane's replay level hop when it holds samples and empties it.
void flushReplayLevel(AnalysisFeed& feed, std::size_t k) noexcept {
    ReplayLevelAccumulator& acc = feed.replayLevels[k];
    if (acc.hop >= 0 && acc.count > 0) {
        FeedHitRecord rec;
        rec.frame = acc.hop;
        rec.value0 = std::min(1.0f, acc.peak);
        // Divides by the full hop, not by count, so missing frames weigh as silence: a steady 0.5
        // gives 0.5 over a whole hop but about 0.354 over half of one.
        rec.value1 = std::sqrt(acc.sum / static_cast<float>(256 * multOf(feed)));
        for (std::size_t b = 0; b < 16; ++b) rec.values[b] = unitCode(acc.subPeaks[b]);
        rec.lane = static_cast<std::uint8_t>(k);
        rec.isReplayLevel = 1;
        pushHit(feed, rec);
    }
    acc = ReplayLevelAccumulator{};
}

void replayLevels(AnalysisFeed& feed, const FeedBlock& block, std::int64_t blockStart) noexcept {
    const std::int64_t mult = multOf(feed);
    const std::int64_t hop = 256 * mult;
    for (std::size_t k = 0; k < static_cast<std::size_t>(kFeedLaneCount); ++k) {
        const float* l = block.laneLeft[k];
        const float* r = block.laneRight[k];
        if (!block.laneActive[k] || l == nullptr || r == nullptr) continue;
        ReplayLevelAccumulator& acc = feed.replayLevels[k];
        for (std::int32_t i = 0; i < block.n; ++i) {
            const std::int64_t pos = blockStart + i;
            const std::int64_t h = pos / hop;
            // Each hop has sixteen equal parts: with factor 1, position 1000 falls in hop 3 at
            // offset 232, part 14.
            const auto j = static_cast<std::size_t>((pos % hop) / (16 * mult));
            const float a = std::abs((l[i] + r[i]) * 0.5f);
            // A hop is published when a frame of another hop arrives, so the latest one waits in
            // the accumulator, across blocks if need be, or until closePending.
            if (h != acc.hop) {
                flushReplayLevel(feed, k);
                acc.hop = h;
            }
            acc.peak = std::max(acc.peak, a);
            acc.subPeaks[j] = std::max(acc.subPeaks[j], a);
            const float c = std::min(1.0f, a);
            acc.sum += c * c;
            ++acc.count;
        }
    }
}

}  // namespace

std::int64_t mapToAnalysisClock(const FeedLaneView& lane, std::int64_t x) noexcept {
    if (lane.variant != 0) return x - lane.hitOrigin;
    const std::int64_t d = lane.analysisFactor;
    if (d == 1) return x - lane.analysisOffset1;
    if (d >= 2) {
        const std::int64_t v = x - lane.analysisBase;
        // Rounds down, where C++ division rounds toward zero: -5 / 2 gives -2 and the correction
        // makes it -3, which keeps the clock even across the base.
        const std::int64_t q = v / d - ((v % d != 0 && v < 0) ? 1 : 0);
        return q - lane.analysisOffset2;
    }
    return x - lane.analysisBase - lane.analysisOffset2;
}

void AnalysisFeed::prepare(std::int32_t sessionRate, std::int32_t factor, bool holdOff, std::uint32_t windowCapacity,
                           std::int32_t maxBlock, std::uint32_t snapshotCapacity, bool snapshots) {
    rate = sessionRate;
    rateFactor = factor;
    holdOffEnabled = holdOff;
    windowStore.prepare(windowCapacity);
    captures.prepare(HitCaptureConfig::make(sessionRate, maxBlock, factor), sessionRate);
    snapshotsEnabled = snapshots;
    snapshotRing.prepare(snapshotCapacity);
    droppedSnapshots.store(0, std::memory_order_relaxed);
    snapshotTrackers.resize(static_cast<std::size_t>(kFeedLaneCount));
    for (OnsetSnapshotTracker& t : snapshotTrackers) t.prepare();
    for (std::size_t k = 0; k < segments.size(); ++k) {
        // Open spans are published before they are emptied. Regions, hold-offs and replay levels
        // are not touched here; reset clears those.
        pushOpenSpan(*this, k);
        emptySegment(segments[k]);
    }
}

void AnalysisFeed::reset() noexcept {
    hitRing.resetCounts();
    spanRing.resetCounts();
    regionRing.resetCounts();
    windowStore.resetCounts();
    frames.resetRings();
    captures.resetRings();
    for (std::uint32_t k = 0; k < kFeedLaneCount; ++k) captures.clearLane(k);
    for (TailStore& store : tailStores) resetTailStore(store);
    // Open spans are discarded here, whereas closePending publishes them. segmentSerial keeps
    // counting, so later runs do not reuse a serial.
    segments.fill(FeedSegment{});
    regions.fill(FeedOpenRegion{});
    holdUntil.fill(-1);
    rearmPending.fill(false);
    rearmPeak.fill(-1.0f);
    rearmOrigin.fill(0);
    replayLevels.fill(ReplayLevelAccumulator{});
    snapshotRing.resetCounts();
    for (OnsetSnapshotTracker& t : snapshotTrackers) t.reset();
}

void AnalysisFeed::closePending() noexcept {
    for (std::size_t k = 0; k < static_cast<std::size_t>(kFeedLaneCount); ++k) {
        captures.clearLane(static_cast<std::uint32_t>(k));
        resetTailStore(tailStores[k]);
        flushReplayLevel(*this, k);
        pushOpenSpan(*this, k);
        emptySegment(segments[k]);
        // The tracker list is empty until prepare has sized it.
        if (k < snapshotTrackers.size()) snapshotTrackers[k].reset();
        closeRegion(*this, k);
    }
}

void analysisFeed(AnalysisFeed& feed, std::span<const FeedLaneView, kFeedLaneCount> lanes, const FeedBlock& block,
                  std::int64_t blockStart, std::int64_t laneBlockStart, const ReferenceAnalysis* reference,
                  std::span<const CaptureList* const> lists) noexcept {
    if (block.n < 1) return;
    for (std::size_t k = 0; k < static_cast<std::size_t>(kFeedLaneCount); ++k) {
        const FeedLaneView& lane = lanes[k];
        // feedOff makes every lane inactive for the block, which closes regions and spans just as
        // a disabled lane does.
        const bool active = lane.enabled && lane.hasKit && block.laneActive[k] && !block.feedOff;
        if (active) {
            activeLane(feed, k, lane, block, blockStart, laneBlockStart, k < lists.size() ? lists[k] : nullptr);
        } else {
            closeRegion(feed, k);
            feed.captures.clearLane(static_cast<std::uint32_t>(k));
            resetTailStore(feed.tailStores[k]);
            if (k < feed.snapshotTrackers.size()) feed.snapshotTrackers[k].reset();
            pushOpenSpan(feed, k);
            emptySegment(feed.segments[k]);
        }
    }
    if (block.replay && !block.feedOff) replayLevels(feed, block, blockStart);
    // Runs for every non-empty block, even with feedOff set or no lane active.
    feed.frames.run(block.inputLeft, block.inputRight, block.n, blockStart, feed.rate, reference);
}

}  // namespace kv6::render
