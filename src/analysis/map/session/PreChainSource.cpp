/*
 * Filters a lane's audio while it is being read, and picks how a lane scan gets that audio. A read
 * takes what the ring still holds, then runs the chain forward one block at a time, storing each
 * block in the ring and copying the wanted part out before the next. Frames that have left the
 * ring are made again from a saved chain state. Chain, ring, checkpoints and produced position
 * move together, so a read changes shared state and two reads must not overlap. scanWithPreChain
 * puts this source, or a filtered copy in memory, in front of the scan.
 */
#include "analysis/map/session/PreChainSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace kv6::map {

// The order of the initialisers matters, since later sizes are built from length_, block_ and
// keepAll_. The ring holds at least two blocks. The checkpoint spacing is rounded up to whole
// blocks, because produced_ moves by blocks and has to hit its multiples: a spacing of 65536 with
// blocks of 1000 becomes 66000.
PreChainSource::PreChainSource(PcmSource& inner, const dsp::LaneFilterSettings& settings, std::int32_t blockSize,
                               double rate, const Limits& limits)
    : inner_(inner),
      settings_(settings),
      length_(std::max<std::int64_t>(0, inner.length())),
      stereo_(inner.channels() > 1),
      block_(blockSize > 0 ? blockSize : 256),
      keepAll_(length_ <= limits.keepAllFrames),
      ringLength_(std::max<std::int64_t>(2 * block_, keepAll_ ? length_ : std::max<std::int64_t>(1, limits.ringFrames))),
      interval_(block_ * (1 + (std::max<std::int64_t>(1, limits.checkpointSpacing) - 1) / block_)),
      maxCheckpoints_(std::max<std::size_t>(2, limits.maxCheckpoints)),
      rate_(rate > 0.0 && std::isfinite(rate) ? rate : 44100.0)
{
    chain_.prepare(rate_);
    work_.assign(static_cast<std::size_t>(block_), 0.0f);
    leftRing_.assign(static_cast<std::size_t>(ringLength_), 0.0f);
    leftBlock_.assign(static_cast<std::size_t>(block_), 0.0f);
    if (stereo_) {
        rightRing_.assign(static_cast<std::size_t>(ringLength_), 0.0f);
        rightBlock_.assign(static_cast<std::size_t>(block_), 0.0f);
    }
}

void PreChainSource::restoreBefore(std::int64_t g)
{
    // Finds the first checkpoint past g, so the one before it is the nearest usable start; the
    // search relies on checkpoints_ ascending by frame.
    const auto after = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), g,
                                        [](std::int64_t v, const Checkpoint& c) { return v < c.frame; });
    if (after == checkpoints_.begin())
        return;
    const Checkpoint& c = *std::prev(after);
    chain_.gate = c.gate;
    chain_.preEq = c.preEq;
    chain_.preShaper = c.preShaper;
    // The ring may hold newer samples over the ones before this frame, so runStart_ marks where
    // its contents count again.
    produced_ = runStart_ = c.frame;
    ++restores_;
}

void PreChainSource::produceBlock()
{
    // The state is saved before the block is run, so a checkpoint at a frame resumes with that
    // very frame. Frame 0 gets the first one. After a jump back, frames up to the last checkpoint
    // are passed again without adding duplicates.
    if (!keepAll_ && produced_ % interval_ == 0 && (checkpoints_.empty() || checkpoints_.back().frame < produced_)) {
        if (checkpoints_.size() >= maxCheckpoints_) {
            std::size_t kept = 0;
            for (std::size_t i = 0; i < checkpoints_.size(); i += 2)
                checkpoints_[kept++] = checkpoints_[i];
            checkpoints_.resize(kept);
            interval_ *= 2;
        }
        if (produced_ % interval_ == 0)
            checkpoints_.push_back({produced_, chain_.gate, chain_.preEq, chain_.preShaper});
    }
    const std::int64_t n = std::min(length_ - produced_, block_);
    inner_.read(0, produced_, n, leftBlock_.data());
    if (stereo_)
        inner_.read(1, produced_, n, rightBlock_.data());
    chain_.configure(settings_);
    float* right = stereo_ ? rightBlock_.data() : work_.data();
    // A mono track goes in as both channels; what the chain leaves in work_ is dropped.
    if (!stereo_)
        std::memcpy(work_.data(), leftBlock_.data(), static_cast<std::size_t>(n) * sizeof(float));
    chain_.process(leftBlock_.data(), static_cast<std::uint64_t>(n), right, static_cast<std::uint64_t>(n), nullptr, 0,
                   nullptr, 0, dsp::LaneFilterChain::NoTap, nullptr, 0, nullptr, 0);
    // A block that crosses the ring's end is split: 256 frames at position 900 of a ring of 1000
    // go in as 100 and then 156.
    for (std::int64_t done = 0; done < n;) {
        const std::int64_t at = (produced_ + done) % ringLength_;
        const std::int64_t piece = std::min(n - done, ringLength_ - at);
        std::memcpy(leftRing_.data() + at, leftBlock_.data() + done, static_cast<std::size_t>(piece) * sizeof(float));
        if (stereo_)
            std::memcpy(rightRing_.data() + at, rightBlock_.data() + done, static_cast<std::size_t>(piece) * sizeof(float));
        done += piece;
    }
    if (produced_ < highWater_)
        reprocessed_ += std::min(highWater_ - produced_, n);
    produced_ += n;
    highWater_ = std::max(highWater_, produced_);
}

void PreChainSource::copyOut(int channel, std::int64_t from, std::int64_t to, std::int64_t start, float* out) const
{
    const std::vector<float>& ring = channel == 0 ? leftRing_ : rightRing_;
    for (std::int64_t f = from; f < to;) {
        const std::int64_t at = f % ringLength_;
        const std::int64_t piece = std::min(to - f, ringLength_ - at);
        std::memcpy(out + (f - start), ring.data() + at, static_cast<std::size_t>(piece) * sizeof(float));
        f += piece;
    }
}

void PreChainSource::read(int channel, std::int64_t start, std::int64_t count, float* out)
{
    if (out == nullptr || count <= 0)
        return;
    const std::int64_t g = std::max<std::int64_t>(start, 0);
    const std::int64_t d = std::min(length_, start + count);
    // Zeros before frame 0 and from the length on.
    std::fill(out, out + std::clamp<std::int64_t>(g - start, 0, count), 0.0f);
    // Reading 30 frames from 90 of a track of 100 gives d = 100, so the last 20 are zeroed here.
    std::fill(out + std::clamp<std::int64_t>(d - start, 0, count), out + count, 0.0f);
    if (g >= d)
        return;
    if (channel != 0 && !(channel == 1 && stereo_)) {
        std::fill(out + (g - start), out + (d - start), 0.0f);
        return;
    }

    const std::int64_t validFrom = std::max(produced_ - ringLength_, runStart_);
    const bool behind = g < validFrom;
    // Reading ahead can also jump: after an earlier restore, a saved state between produced_ and g
    // spares filtering everything up to it.
    const bool ahead = g >= produced_ && !checkpoints_.empty() && checkpoints_.back().frame > produced_;
    if (behind || ahead) {
        const auto after = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), g,
                                            [](std::int64_t v, const Checkpoint& c) { return v < c.frame; });
        if (after != checkpoints_.begin() && (behind || std::prev(after)->frame > produced_))
            restoreBefore(g);
    }
    if (g < produced_)
        copyOut(channel, g, std::min(produced_, d), start, out);
    // Copied out block by block, as a read longer than the ring would overwrite its own first
    // frames before the loop ended.
    while (produced_ < d) {
        const std::int64_t before = produced_;
        produceBlock();
        const std::int64_t from = std::max(before, g);
        if (from < std::min(produced_, d))
            copyOut(channel, from, std::min(produced_, d), start, out);
    }
}

bool inputChainEnabled(const dsp::LaneFilterSettings& s) noexcept
{
    return s.gate.on != 0 || s.preEq.on != 0 || s.preShaper.on != 0;
}

void scanWithPreChain(LaneScanResult& result, PcmSource& source, std::uint8_t lane, const LaneScanSettings& settings,
                      ProfileStore* store, const ScanProgress& progress, std::int64_t wholeBufferLimit)
{
    if (!inputChainEnabled(settings.filter) || scanRefusal(settings) != nullptr) {
        scanLaneSource(result, source, lane, settings, store, progress);
        return;
    }
    const std::int32_t h = settings.blockSize > 0 ? settings.blockSize : 256;
    const double rate = settings.detector.rate > 0.0f ? settings.detector.rate : 44100.0;
    const std::int64_t n = source.length();
    const auto streamed = [&](const PreChainSource::Limits& limits) {
        PreChainSource filtered(source, settings.filter, h, rate, limits);
        scanLaneSource(result, filtered, lane, settings, store, progress);
    };
    if (settings.streamFilter == 1 || n > wholeBufferLimit) {
        streamed(PreChainSource::Limits{});
        return;
    }

    std::unique_ptr<float[]> left, right;
    const std::int64_t frames = std::max<std::int64_t>(n, 0);
    if (frames > 0) {
        // A track too large for memory takes the streaming path instead.
        left.reset(new (std::nothrow) float[static_cast<std::size_t>(frames)]());
        if (left != nullptr && source.channels() == 2)
            right.reset(new (std::nothrow) float[static_cast<std::size_t>(frames)]());
        if (left == nullptr || (source.channels() == 2 && right == nullptr)) {
            // Memory is short: stream through the bounded ring, never the whole track.
            left.reset();
            PreChainSource::Limits bounded;
            // A limit of 0 makes keepAll_ false for this track, which has at least one frame here,
            // so the ring stays at its bounded size.
            bounded.keepAllFrames = 0;
            streamed(bounded);
            return;
        }
        source.read(0, 0, frames, left.get());
        if (right != nullptr)
            source.read(1, 0, frames, right.get());
        dsp::LaneFilterChain chain;
        chain.processBuffers(settings.filter, rate, static_cast<std::uint64_t>(h), left.get(), right.get(),
                             static_cast<std::uint64_t>(frames));
    }
    BufferPcmSource whole(left.get(), right.get(), frames);
    scanLaneSource(result, whole, lane, settings, store, progress);
}

}  // namespace kv6::map
