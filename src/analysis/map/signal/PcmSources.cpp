/*
 * Serves a track's audio as zero-padded reads of any range, from memory, from a resampled inner
 * source or from a block reader. Each read first zeroes what lies outside the track, then fills
 * the inside part; the two cached sources cut that part at block edges and copy each piece out of
 * a slot. A block that is not cached replaces the one with the oldest use stamp, so reads change
 * shared state and must not overlap. After a failed or refused load the block reader gives zeros
 * for good.
 */
#include "analysis/map/signal/PcmSources.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kv6::map {
namespace {

// Position products of long tracks at high ratios do not fit 64 bits.
__extension__ typedef __int128 Wide;

// Zeroes dst for the frames of [start, start + count) outside [0, frames) and
// returns the inside part [from, to) as offsets into dst (empty when none).
std::pair<std::int64_t, std::int64_t> zeroOutside(std::int64_t start, std::int64_t count, std::int64_t frames,
                                                  float* dst)
{
    // With start = -3, count = 10 and frames = 5, from is 3 and inside is min(7, 5) = 5: offsets
    // 0..2 and 8..9 are zeroed and {3, 8} is returned. A range wholly before frame 0 gives from =
    // count and an empty inside part.
    const std::int64_t from = std::clamp<std::int64_t>(-start, 0, count);  // frames before 0
    std::int64_t inside = 0;
    if (start < frames) {
        const std::int64_t firstFrame = start + from;
        inside = std::max<std::int64_t>(0, std::min(count - from, frames - firstFrame));
    }
    std::fill(dst, dst + from, 0.0f);
    std::fill(dst + from + inside, dst + count, 0.0f);
    return {from, from + inside};
}

}  // namespace

void BufferPcmSource::read(int channel, std::int64_t start, std::int64_t count, float* dst)
{
    if (count <= 0 || dst == nullptr)
        return;
    // A null right buffer makes channel 1 read as zeros, the same as a channel number the source
    // does not have.
    const float* buffer = channel == 0 ? left_ : channel == 1 ? right_ : nullptr;
    if (buffer == nullptr || frames_ <= 0) {
        std::fill(dst, dst + count, 0.0f);
        return;
    }
    const auto [from, to] = zeroOutside(start, count, frames_, dst);
    if (to > from)
        std::memcpy(dst + from, buffer + (start + from), static_cast<std::size_t>(to - from) * sizeof(float));
}

AnalysisRateSource::AnalysisRateSource(PcmSource* inner, std::int64_t numerator, std::int64_t denominator,
                                       std::int64_t frames, int slotCount)
    : inner_(inner),
      ratio_(denominator > 0 ? static_cast<double>(numerator) / static_cast<double>(denominator) : 0.0),
      innerLength_(inner != nullptr ? std::max<std::int64_t>(0, inner->length()) : 0),
      frames_(0),
      channelCount_(inner != nullptr ? std::clamp(inner->channels(), 1, 2) : 1),
      numerator_(numerator),
      denominator_(denominator)
{
    constexpr std::int64_t kLargestRate = 2147483647;
    // The kernel takes its two rates as 32-bit values, hence the upper limit on both. An unusable
    // source returns below without slots or blocks, so read must turn away before it reaches
    // slotFor.
    usable_ = inner != nullptr && numerator > 0 && denominator > 0 && numerator <= kLargestRate
           && denominator <= kLargestRate && ratio_ >= 1.0 / 256.0 && ratio_ <= 256.0;
    if (!usable_) {
        frames_ = std::max<std::int64_t>(0, frames);
        return;
    }
    // The converted length rounds down and is computed in 128 bits: 480,000 inner frames at 48,000
    // to 44,100 give 441,000 output frames.
    frames_ = frames >= 0 ? frames
                          : static_cast<std::int64_t>(static_cast<Wide>(innerLength_) * denominator / numerator);
    kernel_.reset(static_cast<std::int32_t>(numerator), static_cast<std::int32_t>(denominator));
    // Block -1 matches no request, and stamp 0 is older than any given out later because the
    // counter is raised before use. Empty slots are therefore filled before a held block is
    // replaced.
    slots_.assign(static_cast<std::size_t>(std::max(slotCount, 2)), {-1, 0});
    blocks_.assign(slots_.size() * static_cast<std::size_t>(kBlockFrames * channelCount_), 0.0f);
}

// Returns the slot that holds output block m, resampling it first when it is not cached. The block
// must start inside [0, frames_), which read ensures by asking only for frames zeroOutside left in
// range; otherwise held would not be positive.
int AnalysisRateSource::slotFor(std::int64_t m)
{
    if (currentSlot_ >= 0 && slots_[static_cast<std::size_t>(currentSlot_)].first == m) {
        slots_[static_cast<std::size_t>(currentSlot_)].second = ++useCounter_;
        return currentSlot_;
    }
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i].first == m) {
            slots_[i].second = ++useCounter_;
            currentSlot_ = static_cast<int>(i);
            return currentSlot_;
        }
    }
    std::size_t victim = 0;
    for (std::size_t i = 1; i < slots_.size(); ++i)
        if (slots_[i].second < slots_[victim].second)
            victim = i;

    const std::int64_t o = m * kBlockFrames;
    // The track's last block may be short. The rest of its slot keeps old samples, which read
    // never copies because it stops at frames_.
    const std::int64_t held = std::min(kBlockFrames, frames_ - o);
    // Six frames beyond the scaled length cover the two frames of lead-in below and the
    // interpolation points past the last output.
    const auto wanted = static_cast<std::int64_t>(std::ceil(static_cast<double>(held) * ratio_)) + 6;
    const auto scratch = static_cast<std::size_t>(std::ceil(ratio_ * static_cast<double>(kBlockFrames)) + 6);
    if (inputScratch_.size() < scratch)
        inputScratch_.resize(scratch, 0.0f);
    const auto position = static_cast<std::int64_t>(static_cast<Wide>(o) * numerator_ / denominator_);
    // Input starts two frames before the block's first position, but not before frame 0. For block
    // 1 at 48,000 to 44,100 the position is 65536 * 48000 / 44100 = 71331, so reading starts at
    // 71329 and wants 71332 + 6 = 71338 frames.
    const std::int64_t inputStart = std::max<std::int64_t>(2, position) - 2;
    // This is zero or negative when the requested length runs past the inner audio; the read is
    // then skipped and the kernel is told it has 0 input frames.
    const std::int64_t n = std::min(wanted, innerLength_ - inputStart);
    // The kernel's position is set again for each channel, so both channels are resampled from the
    // same place.
    for (int c = 0; c < channelCount_; ++c) {
        if (n > 0)
            inner_->read(c, inputStart, n, inputScratch_.data());
        // The kernel placed at this block's first output, over the input read for it.
        kernel_.produced = o;
        kernel_.inputBase = inputStart;
        float* out = blocks_.data() + (victim * static_cast<std::size_t>(channelCount_) + static_cast<std::size_t>(c)) *
                                          static_cast<std::size_t>(kBlockFrames);
        kernel_.process(inputScratch_.data(), out, static_cast<std::int32_t>(held), std::max<std::int64_t>(n, 0));
    }
    slots_[victim] = {m, ++useCounter_};
    currentSlot_ = static_cast<int>(victim);
    ++fills_;
    return currentSlot_;
}

void AnalysisRateSource::read(int channel, std::int64_t start, std::int64_t count, float* dst)
{
    if (count <= 0 || dst == nullptr)
        return;
    const auto [from, to] = zeroOutside(start, count, frames_, dst);
    // The parts outside the track are zero already, so only the inside part is left to clear.
    if (!usable_ || channel < 0 || channel >= channelCount_) {
        std::fill(dst + from, dst + to, 0.0f);
        return;
    }
    // A range that crosses a block edge is copied in pieces: start = 65000 with count = 1000 takes
    // 536 frames from block 0 and 464 from block 1. Each piece is copied before the next slotFor
    // call, which may overwrite the slot.
    for (std::int64_t i = from; i < to;) {
        const std::int64_t frame = start + i;
        const std::int64_t m = frame / kBlockFrames;
        const std::int64_t offset = frame - m * kBlockFrames;
        const std::int64_t n = std::min(to - i, kBlockFrames - offset);
        const int slot = slotFor(m);
        const float* data = blocks_.data() + (static_cast<std::size_t>(slot) * static_cast<std::size_t>(channelCount_) +
                                              static_cast<std::size_t>(channel)) *
                                                 static_cast<std::size_t>(kBlockFrames);
        std::memcpy(dst + i, data + offset, static_cast<std::size_t>(n) * sizeof(float));
        i += n;
    }
}

ChunkedReadSource::ChunkedReadSource(std::int64_t frames, int channelCount, std::int64_t blockFrames, int slotCount,
                                     Fill fill, BeforeLoad beforeLoad, AfterLoad afterLoad)
    : fill_(std::move(fill)),
      beforeLoad_(std::move(beforeLoad)),
      afterLoad_(std::move(afterLoad)),
      frames_(std::max<std::int64_t>(0, frames)),
      channelCount_(std::clamp(channelCount, 1, 2)),
      blockFrames_(blockFrames)
{
    if (channelCount < 1 || channelCount > 2 || blockFrames <= 0 || blockFrames > (std::int64_t{1} << 22)) {
        failed_ = true;
        // The read loop divides by the block length even on a failed source, so it must not stay
        // zero. fetch returns null before it looks at the empty slot list.
        blockFrames_ = 1;
        return;
    }
    slots_.assign(static_cast<std::size_t>(std::max(slotCount, 2)), {-1, 0});
    blocks_.assign(slots_.size() * static_cast<std::size_t>(blockFrames_ * channelCount_), 0.0f);
}

// Returns one channel of block b, loading all channels together on a miss, or null once the source
// has failed or refused. The sticky flags are tested before the cache, so blocks still held are no
// longer served either. The pointer holds until the next load.
const float* ChunkedReadSource::fetch(std::int64_t b, int channel)
{
    if (failed_ || refused_)
        return nullptr;
    const auto area = [this, channel](std::size_t slot) {
        return blocks_.data() + (slot * static_cast<std::size_t>(channelCount_) + static_cast<std::size_t>(channel)) *
                                    static_cast<std::size_t>(blockFrames_);
    };
    if (currentSlot_ >= 0 && slots_[static_cast<std::size_t>(currentSlot_)].first == b) {
        slots_[static_cast<std::size_t>(currentSlot_)].second = ++useCounter_;
        return area(static_cast<std::size_t>(currentSlot_));
    }
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i].first == b) {
            slots_[i].second = ++useCounter_;
            currentSlot_ = static_cast<int>(i);
            return area(i);
        }
    }
    std::size_t victim = 0;
    for (std::size_t i = 1; i < slots_.size(); ++i)
        if (slots_[i].second < slots_[victim].second)
            victim = i;
    // A refusal comes before any slot is touched or load counted, and afterLoad_ is not called for
    // it.
    if (beforeLoad_ && !beforeLoad_(b)) {
        refused_ = true;
        return nullptr;
    }
    // The slot loses its tag before the fill writes into it, so a fill that fails halfway cannot
    // leave a partly overwritten block that a later lookup would match.
    slots_[victim].first = -1;
    if (currentSlot_ == static_cast<int>(victim))
        currentSlot_ = -1;
    ++loads_;
    // Taken before the block is entered in loaded_, as afterLoad_ reports new frames only for a
    // first load. With 1000 frames in blocks of 300, block 3 reports 100 the first time and 0 when
    // it is loaded again.
    const bool seen = loaded_.count(b) != 0;
    if (seen)
        ++reloads_;
    const std::int64_t startFrame = b * blockFrames_;
    const std::int64_t n = std::min(blockFrames_, frames_ - startFrame);
    float* const base = blocks_.data() + victim * static_cast<std::size_t>(channelCount_ * blockFrames_);
    // Channels sit a full block length apart even when the last block is short, matching the
    // offsets area computes.
    float* const pointers[2] = {base, channelCount_ == 2 ? base + blockFrames_ : nullptr};
    const bool ok = fill_ && fill_(pointers, channelCount_, startFrame, n);
    if (ok) {
        loaded_.insert(b);
        slots_[victim] = {b, ++useCounter_};
        currentSlot_ = static_cast<int>(victim);
    } else {
        failed_ = true;
    }
    if (afterLoad_)
        afterLoad_(ok, ok && !seen ? n : 0);
    return ok ? area(victim) : nullptr;
}

void ChunkedReadSource::read(int channel, std::int64_t start, std::int64_t count, float* dst)
{
    if (count <= 0 || dst == nullptr)
        return;
    const auto [from, to] = zeroOutside(start, count, frames_, dst);
    if (channel < 0 || channel >= channelCount_) {
        std::fill(dst + from, dst + to, 0.0f);
        return;
    }
    for (std::int64_t i = from; i < to;) {
        const std::int64_t frame = start + i;
        const std::int64_t b = frame / blockFrames_;
        const std::int64_t offset = frame - b * blockFrames_;
        const std::int64_t n = std::min(to - i, blockFrames_ - offset);
        const float* data = fetch(b, channel);
        // One missing block does not end the read: the loop goes on so that every requested sample
        // is written.
        if (data == nullptr)
            std::fill(dst + i, dst + i + n, 0.0f);
        else
            std::memcpy(dst + i, data + offset, static_cast<std::size_t>(n) * sizeof(float));
        i += n;
    }
}

}  // namespace kv6::map
