/*
 * Reduces audio blocks of varying length to one peak per fixed-length bucket and tap, and writes a
 * mono mix into a ring. A strip's block runs as beginBlock, then addPair, addGain or raiseTo, then
 * endBlock; beginBlock sets the bucketCount the others rely on. A bucket that a block leaves
 * unfinished travels to the next block in carry and bucketPosition. The strip's history and the
 * ring each grow under a running count that is stored after the data it covers.
 */
#include "audio/chain/PeakStrip.h"

#include "audio/chain/LaneChain.h"
#include "runtime/SharedSlots.h"

#include <algorithm>
#include <cmath>

namespace kv6::render {

template <int T>
void PeakStrip<T>::beginBlock(std::int32_t n) noexcept {
    blockFrames = std::max(n, 0);
    const std::int32_t length = std::max(bucketLength, 1);
    // Counts the open bucket too: with length 256, position 100 and 512 frames it is (100 + 511) /
    // 256 + 1 = 3, for pieces of 156, 256 and 100. An empty block still gets one bucket, so the
    // carry can pass through it.
    bucketCount = n < 1 ? 1 : std::min((bucketPosition + n - 1) / length + 1, kStripBuckets);
    for (int t = 0; t < T; ++t) {
        auto& p = peaks[static_cast<std::size_t>(t)];
        // Bucket 0 resumes the open bucket's peak. Buckets from bucketCount on keep stale values,
        // so no loop may read past that count.
        p[0] = carry[static_cast<std::size_t>(t)];
        std::fill(p.begin() + 1, p.begin() + bucketCount, 0.0f);
    }
}

namespace {

// Deals n samples out to the strip's touched buckets: the first piece fills the
// open bucket, later ones are whole buckets, the last touched bucket takes the rest.
template <typename Piece>
void forBuckets(std::int32_t bucketLength, std::int32_t bucketPosition, std::int32_t bucketCount, std::int32_t n,
                Piece&& piece) noexcept {
    const std::int32_t length = std::max(bucketLength, 1);
    std::int32_t i = 0;
    std::int32_t bucket = 0;
    // Positive as long as bucketPosition is below length. The remainder taken in endBlock keeps it
    // so; a changed bucketLength needs clear first.
    std::int32_t room = length - bucketPosition;
    while (i < n) {
        const std::int32_t end = bucket >= bucketCount - 1 ? n : std::min(n, i + room);
        piece(static_cast<std::size_t>(std::min(bucket, bucketCount - 1)), i, end);
        i = end;
        ++bucket;
        room = length;
    }
}

}  // namespace

// n must be the count given to beginBlock; samples beyond it would all land in the last bucket.
template <int T>
void PeakStrip<T>::addPair(int t, const float* left, const float* right, std::int32_t n) noexcept {
    // No silence pre-pass: a silent piece's peak is 0, which raises no bucket
    // (buckets start at 0 and only rise).
    auto& p = peaks[static_cast<std::size_t>(t)];
    forBuckets(bucketLength, bucketPosition, bucketCount, n, [&](std::size_t bucket, std::int32_t i, std::int32_t end) {
        const float peak = pairPeak(left + i, right + i, end - i);
        if (peak > p[bucket]) p[bucket] = peak;
    });
}

template <int T>
void PeakStrip<T>::addGain(int above, int below, const float* gain, std::int32_t n) noexcept {
    auto& up = peaks[static_cast<std::size_t>(above)];
    auto& down = peaks[static_cast<std::size_t>(below)];
    forBuckets(bucketLength, bucketPosition, bucketCount, n, [&](std::size_t bucket, std::int32_t i, std::int32_t end) {
        // Gains of 1.2 and 0.5 in one bucket leave about 0.2 in the upper tap and 0.5 in the
        // lower; a gain of exactly 1 moves neither.
        for (std::int32_t k = i; k < end; ++k) {
            const float g = gain[k];
            if (g - 1.0f > up[bucket]) up[bucket] = g - 1.0f;  // NaN compares false
            if (1.0f - g > down[bucket]) down[bucket] = 1.0f - g;
        }
    });
}

template <int T>
void PeakStrip<T>::raiseTo(int t, float v) noexcept {
    auto& p = peaks[static_cast<std::size_t>(t)];
    for (std::int32_t b = 0; b < bucketCount; ++b) p[static_cast<std::size_t>(b)] = std::max(p[static_cast<std::size_t>(b)], v);
}

template <int T>
void PeakStrip<T>::endBlock() noexcept {
    const std::int32_t length = std::max(bucketLength, 1);
    const std::int32_t total = bucketPosition + blockFrames;
    // A total of 612 with length 256 finishes two buckets and leaves 100 samples open. The limit
    // matters when a block spans more than kStripBuckets buckets, where total / length exceeds the
    // buckets that hold data.
    const std::int32_t finished = std::min(total / length, bucketCount);
    std::uint64_t count = historyCount.load(std::memory_order_relaxed);
    for (std::int32_t b = 0; b < finished; ++b) {
        auto& record = history[static_cast<std::size_t>(count % kStripHistory)];
        for (int t = 0; t < T; ++t)
            core::putSlot(record[static_cast<std::size_t>(t)], peaks[static_cast<std::size_t>(t)][static_cast<std::size_t>(b)]);
        ++count;
        // Stored after the record's slots, so a reader that acquires the count finds them written.
        // The same record is reused 4096 records later.
        historyCount.store(count, std::memory_order_release);
    }
    const bool open = total % length != 0;
    // In a block cut off at kStripBuckets, finished can equal bucketCount while a bucket is still
    // open. That index lies past the array, so the carry restarts at 0.
    for (int t = 0; t < T; ++t)
        carry[static_cast<std::size_t>(t)] = open && finished < bucketCount
                                                 ? peaks[static_cast<std::size_t>(t)][static_cast<std::size_t>(finished)]
                                                 : 0.0f;
    bucketPosition = total % length;
}

template <int T>
void PeakStrip<T>::clear() noexcept {
    // These are plain fields the block methods also use, so no block may run meanwhile.
    // bucketLength keeps its value.
    for (auto& p : peaks) p.fill(0.0f);
    carry.fill(0.0f);
    for (auto& r : history) r.fill(0.0f);
    historyCount.store(0, std::memory_order_relaxed);
    bucketPosition = 0;
    bucketCount = 1;
    blockFrames = 0;
}

// The member bodies live in this source file and the header declares these two extern, so a strip
// with another tap count needs its own line here to link.
template struct PeakStrip<6>;
template struct PeakStrip<7>;

void ScopeSink::append(const float* left, const float* right, std::int32_t n) noexcept {
    // Counts samples ever appended, not a position; the modulo turns it into a slot.
    std::uint64_t at = ringCount.load(std::memory_order_relaxed);
    for (std::int32_t done = 0; done < n;) {
        // 600 frames go out as 256, 256 and 88, each published before the next is written, so a
        // reader need not wait for the whole block.
        const std::int32_t piece = std::min<std::int32_t>(256, n - done);
        for (std::int32_t k = 0; k < piece; ++k)
            core::putSlot(ring[static_cast<std::size_t>((at + static_cast<std::uint64_t>(k)) % kRingLength)],
                          (left[done + k] + right[done + k]) * 0.5f);
        at += static_cast<std::uint64_t>(piece);
        done += piece;
        ringCount.store(at, std::memory_order_release);
    }
}

void ScopeFeed::push(const float* left, const float* right, std::int32_t frames) noexcept {
    // Both strips open and close on each push, so their histories advance in step while their
    // bucket lengths agree, although the gain strip receives no values here. A push without frames
    // hands the open bucket back and records nothing.
    peaksStrip.beginBlock(frames);
    gainStrip.beginBlock(frames);
    if (frames > 0) peaksStrip.addPair(0, left, right, frames);
    peaksStrip.raiseTo(kGainTap, 1.0f);  // no gain reduction in these paths
    peaksStrip.endBlock();
    gainStrip.endBlock();
}

}  // namespace kv6::render
