#pragma once
// Room analysis/map/signal: a lane's audio as the map reads and measures it (pull
// sources, onset refinement, hat openness and tom pitch, pitch estimation, the tom
// split fit). No owner thread: each function says its own (the render engine's lane
// pass on the audio thread, map runs on workers, the fit on the message thread).
// Includes map/records, the analysis' dsp folder, runtime and platform.
//
// Pull sources for whole-track analysis: a pass asks for any channel and any
// frame range at any time. Every read writes exactly `count` floats; frames
// outside [0, length) and channels the source lacks read as zeros; a source
// that cannot get audio yields zeros and never fails loudly. One reader at a
// time; reads may allocate (block caches fill lazily).
#include "analysis/dsp/LagrangeResampler.h"

#include <cstdint>
#include <functional>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kv6::map {

class PcmSource {
public:
    virtual ~PcmSource() = default;
    // Any thread, wait-free.
    virtual std::int64_t length() const = 0;
    // 1 or 2. Any thread, wait-free.
    virtual int channels() const = 0;
    // Writes count samples of a channel from frame start (which may be negative)
    // into dst; nothing happens for count <= 0 or a null dst.
    // One reader at a time. Any thread, allocates.
    virtual void read(int channel, std::int64_t start, std::int64_t count, float* dst) = 0;
};

// One or two buffers already in memory; owns nothing.
class BufferPcmSource final : public PcmSource {
public:
    // Any thread, wait-free.
    BufferPcmSource(const float* left, const float* right, std::int64_t frames) noexcept
        : left_(left), right_(right), frames_(frames)
    {
    }
    std::int64_t length() const override { return frames_; }
    int channels() const override { return right_ != nullptr ? 2 : 1; }
    void read(int channel, std::int64_t start, std::int64_t count, float* dst) override;

private:
    const float* left_;
    const float* right_;
    std::int64_t frames_;
};

// Another source resampled to the analysis rate by five-point Lagrange
// interpolation (core::LagrangeResampler), cached in blocks of 65,536 output
// frames with least-recently-used slots. Does not own the inner source.
class AnalysisRateSource final : public PcmSource {
public:
    static constexpr std::int64_t kBlockFrames = 65536;

    // numerator / denominator input frames per output frame (the two rates); a
    // ratio that is not positive or lies outside 1/256..256, or a rate above
    // 2^31 - 1, leaves the source silent (`usable` false). frames < 0 takes the
    // inner length converted to the output rate; at least 2 slots.
    // Any thread, allocates.
    AnalysisRateSource(PcmSource* inner, std::int64_t numerator, std::int64_t denominator, std::int64_t frames = -1,
                       int slotCount = 2);

    std::int64_t length() const override { return frames_; }
    int channels() const override { return channelCount_; }
    void read(int channel, std::int64_t start, std::int64_t count, float* dst) override;

    std::uint64_t blockFills() const noexcept { return fills_; }
    bool usable() const noexcept { return usable_; }

private:
    int slotFor(std::int64_t block);

    PcmSource* inner_;
    double ratio_;
    std::int64_t innerLength_;
    std::int64_t frames_;
    int channelCount_;
    std::int64_t numerator_;
    std::int64_t denominator_;
    core::LagrangeResampler kernel_;
    std::vector<std::pair<std::int64_t, std::uint64_t>> slots_;  // (block, use stamp)
    std::vector<float> blocks_;  // kBlockFrames x channels per slot, channel-major
    int currentSlot_ = -1;
    std::uint64_t useCounter_ = 0;
    std::vector<float> inputScratch_;
    std::uint64_t fills_ = 0;
    bool usable_ = true;
};

// An arbitrary block reader (the ARA host's audio) as a source, with a small
// least-recently-used cache of blocks. `failed` and `refused` are sticky.
class ChunkedReadSource final : public PcmSource {
public:
    using Fill = std::function<bool(float* const* channels, int channelCount, std::int64_t start, std::int64_t count)>;
    using BeforeLoad = std::function<bool(std::int64_t block)>;
    using AfterLoad = std::function<void(bool ok, std::int64_t newFrames)>;

    // frames < 0 is stored as 0; channelCount outside 1..2 and blockFrames outside
    // 1..2^22 leave the source failed from the start; at least 2 slots.
    // Any thread, allocates.
    ChunkedReadSource(std::int64_t frames, int channelCount, std::int64_t blockFrames, int slotCount, Fill fill,
                      BeforeLoad beforeLoad = {}, AfterLoad afterLoad = {});

    std::int64_t length() const override { return frames_; }
    int channels() const override { return channelCount_; }
    void read(int channel, std::int64_t start, std::int64_t count, float* dst) override;

    bool failed() const noexcept { return failed_; }
    bool refused() const noexcept { return refused_; }
    std::uint64_t loads() const noexcept { return loads_; }
    std::uint64_t reloads() const noexcept { return reloads_; }

private:
    const float* fetch(std::int64_t block, int channel);

    Fill fill_;
    BeforeLoad beforeLoad_;
    AfterLoad afterLoad_;
    std::int64_t frames_;
    int channelCount_;
    std::int64_t blockFrames_;
    std::vector<std::pair<std::int64_t, std::uint64_t>> slots_;
    std::unordered_set<std::int64_t> loaded_;  // blocks loaded at least once
    std::vector<float> blocks_;
    int currentSlot_ = -1;
    std::uint64_t useCounter_ = 0;
    std::uint64_t loads_ = 0;
    std::uint64_t reloads_ = 0;
    bool failed_ = false;
    bool refused_ = false;
};

}  // namespace kv6::map
