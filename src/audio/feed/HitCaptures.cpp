/*
 * Cuts stretches of audio around hits out of per-lane rings and hands them over through fixed-size
 * queues. laneBlock mixes the pair to mid and feeds both the lane's history and its open slots;
 * startHitCapture copies what the history already holds, and later blocks complete the slot until
 * publish queues it for popCapture. Tails work alike on the analysis input, from startTailCapture
 * through analysisBlock to popTail. The block holding a hit must reach laneBlock before
 * startHitCapture is called for it.
 */
#include "audio/feed/HitCaptures.h"

#include "runtime/RingCopy.h"

#include <algorithm>
#include <cmath>

namespace kv6::render {

using rt::copyFromRing;
using rt::copyIntoRing;

HitCaptureConfig HitCaptureConfig::make(std::int32_t sessionRate, std::int32_t maxBlock,
                                        std::int32_t rateFactor) noexcept {
    HitCaptureConfig c;
    c.captureRate = std::clamp(sessionRate, 8000, 768000);
    c.maxBlock = std::max(1, maxBlock);
    c.rateFactor = std::max(1, rateFactor);
    // Rounded up so that a capture is not shorter than asked: at 44100 the pre-roll is
    // ceil(3616.2) = 3617 samples and the whole capture 9129 + 3617 = 12746.
    c.preRoll = static_cast<std::int64_t>(std::ceil(c.captureRate * c.preRollMs / 1000.0));
    c.captureLength = static_cast<std::int64_t>(std::ceil(c.captureRate * c.postRollMs / 1000.0)) + c.preRoll;
    // Room for the furthest reach startHitCapture accepts: a hit at the start of the largest
    // block, its reference almost kTailWindow * rateFactor earlier, and the pre-roll before that.
    // At 44100, factor 1 and blocks of 512 this is 2304 + 512 + 3617 = 6433.
    c.historyLength = std::int64_t{kTailWindow} * c.rateFactor + c.maxBlock + c.preRoll;
    return c;
}

void HitCaptures::prepare(const HitCaptureConfig& config, std::int32_t sessionRate) {
    config_ = config;
    tailBaseRate_ = sessionRate / std::max(1, config.rateFactor);
    history_.assign(static_cast<std::size_t>(kCaptureLanes * config.historyLength), 0.0f);
    slotSamples_.assign(static_cast<std::size_t>(kCaptureLanes * kCaptureSlotsPerLane * config.captureLength), 0.0f);
    captureBlocks_.assign(static_cast<std::size_t>(kCaptureRingSize * config.captureLength), 0.0f);
    scratch_.assign(static_cast<std::size_t>(config.maxBlock), 0.0f);
    // Allocated once and kept by later calls, as clearLane below frees the slots; while null,
    // startTailCapture and analysisBlock return at once.
    if (!tails_) tails_ = std::make_unique<std::array<std::array<TailCapture, 2>, kCaptureLanes>>();
    rolling_.assign(static_cast<std::size_t>(kCaptureLanes * kRollingLength), 0.0f);
    tailRing_.prepare(32);
    for (std::uint32_t k = 0; k < kCaptureLanes; ++k) clearLane(k);
    resetRings();
    droppedCaptures.store(0, std::memory_order_relaxed);
}

void HitCaptures::resetRings() noexcept {
    captureWrite_.store(0, std::memory_order_relaxed);
    captureRead_.store(0, std::memory_order_release);
    tailRing_.resetCounts();
}

void HitCaptures::freeSlots(std::uint32_t lane) noexcept {
    for (Slot& s : lanes_[lane].slots) s.active = false;
}

// Resets flags and counters but leaves old samples in the buffers: valid false and a rolling end
// of -1 keep them from being read.
void HitCaptures::clearLane(std::uint32_t lane) noexcept {
    if (lane >= kCaptureLanes) return;
    freeSlots(lane);
    lanes_[lane].valid = false;
    for (TailSlot& t : tailSlots_[lane]) t.active = false;
    rollingState_[lane] = Rolling{};
}

void HitCaptures::publish(std::uint32_t lane, std::size_t index) noexcept {
    Slot& slot = lanes_[lane].slots[index];
    // Freed before the ring is tested, so a full ring costs this capture but does not block the
    // slot.
    slot.active = false;
    const std::uint32_t w = captureWrite_.load(std::memory_order_relaxed);
    // The counters run freely and wrap at 2^32. The unsigned difference still gives the fill
    // level, and as 32 divides 2^32 the index stays continuous.
    if (w - captureRead_.load(std::memory_order_acquire) >= kCaptureRingSize) {
        droppedCaptures.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const std::uint32_t at = w % kCaptureRingSize;
    captureRecords_[at] = FeedCapture{1, static_cast<std::uint8_t>(lane), slot.hit, slot.reference, slot.start,
                                      static_cast<std::int32_t>(config_.captureLength)};
    std::copy_n(slotSamples(lane, index), config_.captureLength,
                captureBlocks_.data() + static_cast<std::int64_t>(at) * config_.captureLength);
    // Release pairs with the acquire in popCapture, so record and samples are complete before the
    // consumer sees the new count.
    captureWrite_.store(w + 1, std::memory_order_release);
}

bool HitCaptures::popCapture(FeedCapture& record, float* out) noexcept {
    const std::uint32_t r = captureRead_.load(std::memory_order_relaxed);
    if (captureWrite_.load(std::memory_order_acquire) == r) return false;
    const std::uint32_t at = r % kCaptureRingSize;
    record = captureRecords_[at];
    if (out != nullptr)
        std::copy_n(captureBlocks_.data() + static_cast<std::int64_t>(at) * config_.captureLength, record.sampleCount, out);
    captureRead_.store(r + 1, std::memory_order_release);
    return true;
}

void HitCaptures::laneBlock(std::uint32_t lane, const float* left, const float* right, std::int32_t n,
                            std::int64_t blockStart, bool replay) noexcept {
    if (lane >= kCaptureLanes || n < 1) return;
    LaneHistory& h = lanes_[lane];
    if (replay || left == nullptr || right == nullptr || static_cast<std::int64_t>(scratch_.size()) < n) {
        freeSlots(lane);
        h.valid = false;
        return;
    }
    for (std::int32_t i = 0; i < n; ++i) scratch_[static_cast<std::size_t>(i)] = (left[i] + right[i]) * 0.5f;
    if (history_.empty()) return;
    // A jump in position would splice unrelated audio into open captures, so they are given up and
    // the readable history begins again at this block.
    if (!h.valid || h.end != blockStart) {
        freeSlots(lane);
        h.valid = true;
        h.start = blockStart;
        h.end = 0;
    }
    float* ring = history(lane);
    const std::int64_t length = config_.historyLength;
    copyIntoRing(ring, length, blockStart, scratch_.data(), n);
    for (std::size_t s = 0; s < h.slots.size(); ++s) {
        Slot& slot = h.slots[s];
        if (!slot.active) continue;
        const std::int64_t next = slot.start + slot.filled;
        if (next < blockStart) {
            slot.active = false;  // the samples it waited for are gone
            continue;
        }
        if (next >= blockStart + n) continue;
        // With a capture length of 12746 and blocks of 512, a slot opened with 4096 samples lacks
        // 8650: sixteen blocks add 8192, the seventeenth gives its first 458 and publishes.
        const std::int64_t take = std::min(n - (next - blockStart), config_.captureLength - slot.filled);
        std::copy_n(scratch_.data() + (next - blockStart), take, slotSamples(lane, s) + slot.filled);
        slot.filled += take;
        if (slot.filled == config_.captureLength) publish(lane, s);
    }
    h.end = blockStart + n;
    h.start = std::max(h.start, h.end - length);
}

void HitCaptures::startHitCapture(std::uint32_t lane, std::int64_t hit, std::int64_t reference) noexcept {
    if (hit < reference || lane >= kCaptureLanes || history_.empty() || reference < 0) return;
    if (hit - reference >= std::int64_t{kTailWindow} * config_.rateFactor) return;
    LaneHistory& h = lanes_[lane];
    if (!h.valid) return;
    // Near the track's start the capture begins at 0 but keeps its length: reference 1000 with a
    // pre-roll of 3617 gives s = 0, and the reference sits at index 1000 instead of 3617.
    const std::int64_t s = std::max<std::int64_t>(0, reference - config_.preRoll);
    if (s < h.start || h.end <= hit) return;
    // Catches a repeat only while the first capture is still open; once published, its slot is
    // free and the same pair starts another.
    for (const Slot& slot : h.slots)
        if (slot.active && slot.hit == hit && slot.reference == reference) return;
    const auto free = std::find_if(h.slots.begin(), h.slots.end(), [](const Slot& slot) { return !slot.active; });
    if (free == h.slots.end()) {
        droppedCaptures.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const auto index = static_cast<std::size_t>(free - h.slots.begin());
    *free = Slot{true, hit, reference, s, std::min(h.end - s, config_.captureLength)};
    const float* ring = history(lane);
    float* out = slotSamples(lane, index);
    copyFromRing(ring, config_.historyLength, s, out, free->filled);
    // With large blocks the history can already hold the whole capture. It has to go out now, as
    // the next block may begin past its end and laneBlock would then discard it.
    if (free->filled == config_.captureLength) publish(lane, index);
}

// The slot is freed even if the ring has no room; that tail is lost without counting in
// droppedCaptures.
void HitCaptures::publishTail(std::size_t lane, std::size_t slot) noexcept {
    tailSlots_[lane][slot].active = false;
    if (TailCapture* out = tailRing_.claim()) {
        *out = (*tails_)[lane][slot];
        tailRing_.publish();
    }
}

bool HitCaptures::popTail(TailCapture& out) noexcept {
    const TailCapture* front = tailRing_.front();
    if (front == nullptr) return false;
    out = *front;
    tailRing_.release();
    return true;
}

void HitCaptures::startTailCapture(std::int32_t lane, std::int64_t hit, const float* window, std::uint8_t replay,
                                   std::int64_t next) noexcept {
    if (lane < 0 || lane >= kCaptureLanes || !tails_ || window == nullptr) return;
    const auto k = static_cast<std::size_t>(lane);
    auto& slots = tailSlots_[k];
    auto& captures = (*tails_)[k];
    for (std::size_t i = 0; i < 2; ++i)
        if (slots[i].active && captures[i].hit == hit && captures[i].replay == replay) return;
    if (slots[0].active && slots[1].active) return;  // lost, not counted
    const std::size_t i = slots[0].active ? 1 : 0;
    TailCapture& c = captures[i];
    c.lane = static_cast<std::uint8_t>(lane);
    c.hit = hit;
    c.replay = replay;
    c.filled = kTailWindow;
    std::copy_n(window, kTailWindow, c.samples.begin());
    // The extension grows with the rate, rounded up: 2304 samples at 44100, 2508 at 48000. The
    // target adds the window and 32 more, 4640 at 44100; the cap of 9952 plus 32 equals
    // kTailExtraMax, so a tail cannot outgrow its samples array.
    const auto f = static_cast<std::int32_t>(
        std::min<std::int64_t>((std::int64_t{tailBaseRate_} * kTailWindow + 44099) / 44100, 9952));
    slots[i] = TailSlot{true, f + 2336, next};

    const Rolling& roll = rollingState_[k];
    // When analysisBlock has already run past next, the samples in between come from the rolling
    // capture, if it is of the same kind and reaches back that far. Without them the next
    // analysisBlock would find a gap and drop the slot.
    if (roll.end >= 0 && roll.end > next && roll.replay == replay && roll.end - roll.filled <= next) {
        const std::int64_t m = std::min<std::int64_t>(roll.end - next, f + 32);
        const float* ring = rolling_.data() + k * kRollingLength;
        copyFromRing(ring, kRollingLength, next, c.samples.data() + kTailWindow, m);
        c.filled = static_cast<std::int32_t>(kTailWindow + m);
        slots[i].next = next + m;
    }
    if (c.filled == slots[i].target) publishTail(k, i);
}

void HitCaptures::analysisBlock(std::int32_t lane, const float* samples, std::int64_t count, std::int64_t end,
                                bool replay) noexcept {
    if (lane < 0 || lane >= kCaptureLanes || !tails_) return;
    const auto k = static_cast<std::size_t>(lane);
    const std::int64_t begin = end - count;
    // An end of -1 is enough to void the rolling capture: begin is not negative further down, so
    // the next usable block sees a break and zeroes filled.
    if (samples == nullptr || count <= 0 || begin < 0) {
        for (TailSlot& t : tailSlots_[k]) t.active = false;
        rollingState_[k].end = -1;
        return;
    }
    const auto flag = static_cast<std::uint8_t>(replay ? 1 : 0);
    for (std::size_t i = 0; i < 2; ++i) {
        TailSlot& slot = tailSlots_[k][i];
        TailCapture& c = (*tails_)[k][i];
        if (!slot.active) continue;
        if (c.replay != flag || slot.next < begin) {
            slot.active = false;
            continue;
        }
        if (slot.next >= end) continue;
        const std::int64_t take = std::min<std::int64_t>(end - slot.next, slot.target - c.filled);
        std::copy_n(samples + (slot.next - begin), take, c.samples.begin() + c.filled);
        c.filled += static_cast<std::int32_t>(take);
        slot.next += take;
        if (c.filled == slot.target) publishTail(k, i);
    }
    Rolling& roll = rollingState_[k];
    // filled counts unbroken samples of one kind, live or replayed; startTailCapture relies on it
    // to tell how far back it may read.
    if (roll.end != begin || roll.replay != flag) {
        roll.filled = 0;
        roll.replay = flag;
    }
    float* ring = rolling_.data() + k * kRollingLength;
    copyIntoRing(ring, kRollingLength, begin, samples, count);
    roll.end = end;
    roll.filled = std::min<std::int64_t>(roll.filled + count, kRollingLength);
}

}  // namespace kv6::render
