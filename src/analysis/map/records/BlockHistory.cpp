/*
 * Moves block and mark records from the audio thread's ring into a rolling history on the message
 * thread. A drain first restarts the history if the stream or block length changed, then takes the
 * records, lines the stream up with the clock, writes blocks and marks into place, re-anchors the
 * clock and finally trims. Stream positions become history positions through streamOffset, and
 * vector indices by subtracting firstBlock. Levels, bands and marks must therefore shift together
 * whenever firstBlock changes.
 */
#include "analysis/map/records/BlockHistory.h"


#include <algorithm>
#include <cmath>
#include <limits>

namespace kv6 {
namespace {

// Positions and clock estimates are kept within +-2^52 blocks or frames, so
// every sum and difference below stays inside 64 bits whatever the producer
// or the clock hands over.
constexpr std::int64_t kLimit = std::int64_t{1} << 52;

// Converts only values inside the limit, because casting an out-of-range double to an integer is
// undefined. NaN fails the first comparison and becomes the lower limit.
std::int64_t clampedBlock(double x) noexcept
{
    if (!(x > -static_cast<double>(kLimit)))  // also NaN
        return -kLimit;
    if (!(x < static_cast<double>(kLimit)))
        return kLimit;
    return static_cast<std::int64_t>(x);
}

std::int64_t saturatingMul(std::int64_t a, std::int64_t b) noexcept
{
    std::int64_t r = 0;
    // On overflow the signs of the factors choose the end of the range: unlike signs give the
    // minimum, like signs the maximum.
    if (__builtin_mul_overflow(a, b, &r))
        return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return r;
}

}  // namespace

bool BlockHistoryRing::push(const BlockRingRecord& record) noexcept
{
    const std::uint32_t w = write_.load(std::memory_order_relaxed);
    // The unsigned difference stays right when the indices wrap: write 5 and read 4,294,967,295
    // give 6 records. The acquire load pairs with the consumer's release, so a slot is reused only
    // after it was copied out.
    if (w - read_.load(std::memory_order_acquire) >= kCapacity) {
        dropCount.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    slots_[w & (kCapacity - 1)] = record;
    // Published after the slot is filled; the release order keeps the consumer from seeing the
    // index before the record.
    write_.store(w + 1, std::memory_order_release);
    return true;
}

void BlockHistoryRing::drainInto(std::vector<BlockRingRecord>& out)
{
    const std::uint32_t w = write_.load(std::memory_order_acquire);
    std::uint32_t r = read_.load(std::memory_order_relaxed);
    if (w - r > kCapacity) {
        lostCount += w - r - kCapacity;
        r = w - kCapacity;
        read_.store(r, std::memory_order_release);
    }
    out.reserve(out.size() + (w - r));
    for (; r != w; ++r) {
        out.push_back(slots_[r & (kCapacity - 1)]);
        // Released after each copy, so the producer regains slots while the drain is still
        // running.
        read_.store(r + 1, std::memory_order_release);
    }
}

// Blocks in 60 seconds, rounded down and at least 1; 48,000 Hz with 256-frame blocks gives 11,250.
// It divides by blockLength, which drain sets before its first use.
std::int64_t BlockHistory::minuteOf(std::int32_t rate) const noexcept
{
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(static_cast<double>(rate) * 60.0 /
                                                               static_cast<double>(blockLength)));
}

void BlockHistory::fillSilence(std::int64_t blocks)
{
    levels.assign(static_cast<std::size_t>(blocks), BlockLevels{});
    // Sixteen bands per block, kept in step with levels; marks go too, as their frames count from
    // the old first block.
    bands.assign(static_cast<std::size_t>(blocks) * 16, 0);
    marks.clear();
}

// The offset only grows, so blocks already placed are never overtaken by later ones of the stream.
// With nextBlock 100 and offset 11,250 the history must reach block 11,350; a history already that
// long stays as it is, but the move is still reported.
bool BlockHistory::advance(std::int64_t offset, std::int32_t rate)
{
    if (offset <= streamOffset)
        return false;
    streamOffset = offset;
    const std::int64_t end = firstBlock + static_cast<std::int64_t>(levels.size());
    const std::int64_t target = nextBlock + offset;
    if (end >= target)
        return true;
    const std::int64_t minute = minuteOf(rate);
    if (target - end >= minute) {
        fillSilence(minute);
        // Keeps the target as the end of the history: the silent minute covers the blocks just
        // before it.
        firstBlock = target - minute;
    } else {
        const auto size = static_cast<std::size_t>(target - firstBlock);
        levels.resize(size);
        bands.resize(size * 16);
    }
    return true;
}

void BlockHistory::drain(BlockHistoryRing& ring, std::int32_t rate, bool extrapolate, std::int64_t blockSize,
                         double now)
{
    bool changed = false;
    const std::int32_t ringStream = ring.stream.load(std::memory_order_acquire);
    const std::int64_t length = 256 * std::max<std::int64_t>(1, ring.decimation.load(std::memory_order_acquire));
    // Old blocks cannot be mixed with those of another stream or length, so either change starts
    // over with a minute of silence.
    if (initialized == 0 || ringStream != stream || length != blockLength) {
        stream = ringStream;
        blockLength = length;
        const std::int64_t n = minuteOf(rate);
        fillSilence(n);
        firstBlock = 0;
        // The silent minute takes history blocks 0 to n - 1, and the stream's block 0 follows at
        // n.
        streamOffset = n;
        nextBlock = 0;
        minuteBlocks = n;
        baseFrames = anchorFrames = n * blockLength;
        baseTime = anchorTime = now;
        baseTimed = anchorTimed = 0;
        extrapolating = 0;
        initialized = 1;
        levelsChanged = 0;
        ++resetCount;
        changed = true;
    }

    drained.clear();
    ring.drainInto(drained);
    // Other streams' records go, and so do positions no producer reaches (bad input).
    std::erase_if(drained, [&](const BlockRingRecord& r) {
        return r.stream != stream || r.position > kLimit || r.position < -kLimit;
    });

    // Points into drained, which must not be changed for the rest of the drain.
    const BlockRingRecord* newest = nullptr;
    for (const BlockRingRecord& r : drained)
        if (r.kind == kBlockRecord && (newest == nullptr || r.position > newest->position))
            newest = &r;
    const bool stamped = newest != nullptr && newest->time >= 0;
    // Record times are in microseconds and now is in milliseconds; an unstamped block counts as
    // arriving now.
    const double newestTime = stamped ? static_cast<double>(newest->time) * 0.001 : now;
    const double frameRate = static_cast<double>(rate);

    if (newest != nullptr) {
        if (extrapolating == 1) {
            // The clock ran ahead of the blocks: the stream resumes where the clock got to.
            const std::int64_t x = clampedBlock(std::llround(((newestTime - baseTime) * 0.001 * frameRate +
                                                              static_cast<double>(baseFrames)) /
                                                             static_cast<double>(blockLength)));
            // The base pairs the frame after a block with that block's time, so x is one past the
            // new block. With x = 11,400 and position 100 the offset is 11,299, which puts the
            // block at 11,399. Taking the larger offset keeps the stream from moving back.
            if (advance(std::max(x - newest->position - 1, streamOffset), rate))
                changed = true;
        }
    } else if (extrapolate) {
        bool waiting = false;
        if (extrapolating == 0) {
            double wait = 150.0;
            // Large host blocks arrive in bursts, so the grace time covers two of them plus 34 ms:
            // 8,192 samples at 48,000 Hz wait about 375 ms instead of 150.
            if (blockSize > 0 && rate >= 1)
                wait = std::max(wait, 2.0 * static_cast<double>(blockSize) * 1000.0 / frameRate + 34.0);
            waiting = !(now - anchorTime > wait);
        }
        if (!waiting) {
            extrapolating = 1;
            std::int64_t v = clampedBlock(std::floor(((now - 47.0 - baseTime) * 0.001 * frameRate +
                                                      static_cast<double>(baseFrames)) /
                                                     static_cast<double>(blockLength)));
            // The 47 ms lag may put the clock before the base; the history never falls behind what
            // was already reached.
            v = std::max(v, baseFrames / blockLength);
            if (v >= 0) {
                // advance adds nextBlock again, so the history grows to end at block v.
                if (advance(v - nextBlock, rate))
                    changed = true;
                const std::int64_t b =
                    saturatingMul(static_cast<std::int64_t>(levels.size()) + firstBlock, blockLength);
                // The anchor only moves forward, to the end of the history, with the time at which
                // the base clock reaches that frame.
                if (anchorFrames < b) {
                    anchorFrames = b;
                    anchorTime = static_cast<double>(b - baseFrames) * 1000.0 / std::max(1.0, frameRate) + baseTime;
                    anchorTimed = baseTimed;
                }
            }
        }
    }

    const std::int64_t minute = minuteOf(rate);
    for (const BlockRingRecord& r : drained) {
        if (r.kind == kMarkRecord) {
            // Marks carry stream frames; adding the distance from levels[0] to the stream's block
            // 0 gives history frames. A negative result lies before the history and is dropped.
            const std::int64_t frame = r.position + saturatingMul(streamOffset - firstBlock, blockLength);
            if (frame >= 0) {
                marks.push_back(BlockMark{frame, r.markValue, r.markDetail});
                changed = true;
            }
        } else if (r.kind == kBlockRecord) {
            std::int64_t i = r.position + streamOffset - firstBlock;
            if (i < 0)
                continue;
            const auto size = static_cast<std::int64_t>(levels.size());
            if (i >= size) {
                if (i + 1 - size >= minute) {
                    // A jump of a minute or more: a minute of silence ending at the block.
                    fillSilence(minute);
                    // With 11,250 blocks held and i = 30,000, firstBlock rises by 18,751 and the
                    // block takes the last index, 11,249. Later records in this loop use the new
                    // firstBlock.
                    firstBlock += i + 1 - minute;
                    i = minute - 1;
                } else {
                    levels.resize(static_cast<std::size_t>(i + 1));
                    bands.resize(static_cast<std::size_t>(i + 1) * 16);
                }
            }
            levels[static_cast<std::size_t>(i)] = r.levels;
            std::copy(r.bands.begin(), r.bands.end(), bands.begin() + static_cast<std::ptrdiff_t>(i) * 16);
            levelsChanged = 1;
            changed = true;
        }
    }

    if (newest != nullptr) {
        // The maximum keeps a late, lower position from moving the stream's end back.
        nextBlock = std::max(newest->position + 1, nextBlock);
        anchorFrames = saturatingMul(blockLength, nextBlock + streamOffset);
        anchorTime = newestTime;
        anchorTimed = baseTimed = stamped ? 1 : 0;
        // Real blocks reset the base, so the next extrapolation counts from here and must wait out
        // the grace time again.
        baseFrames = anchorFrames;
        baseTime = anchorTime;
        extrapolating = 0;
    }

    bool trimmed = false;
    const auto twoMinutes = static_cast<std::int64_t>(120.0 * frameRate / static_cast<double>(blockLength));
    // Trims to one minute only once two are exceeded, so the costly erase at the front is rare: at
    // 48,000 Hz and 256 frames, above 22,500 blocks down to 11,250.
    if (static_cast<std::int64_t>(levels.size()) > twoMinutes) {
        const std::int64_t d = static_cast<std::int64_t>(levels.size()) - minute;
        levels.erase(levels.begin(), levels.begin() + d);
        bands.erase(bands.begin(), bands.begin() + d * 16);
        // Marks count frames from levels[0], so those in the removed blocks go and the others
        // shift by the same amount.
        const std::int64_t cut = d * blockLength;
        std::erase_if(marks, [cut](const BlockMark& m) { return m.frame < cut; });
        for (BlockMark& m : marks)
            m.frame -= cut;
        firstBlock += d;
        trimmed = true;
    }
    if (trimmed || changed)
        ++updateCount;
}

}  // namespace kv6
