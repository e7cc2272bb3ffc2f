#pragma once
// A lane's audio after its input filter chain, produced block by block as it is
// read, so the filtered track is never held twice: the output stays in a ring,
// and checkpoints of the chain's state let a read further back than the ring
// restart the chain nearby instead of from the start. Plus the choice of how a
// lane scan hears its lane: unfiltered, through this source, or through a
// filtered copy of the whole track.
#include "analysis/dsp/LaneFilterChain.h"
#include "analysis/map/session/LaneScan.h"
#include "analysis/map/signal/PcmSources.h"

#include <cstdint>
#include <vector>

namespace kv6::map {

class PreChainSource final : public PcmSource {
public:
    // The sizes the source works with; tests shrink them to reach the long-track
    // behaviour on short tracks.
    struct Limits {
        std::int64_t keepAllFrames = 16777216;  // tracks up to this are held whole
        std::int64_t ringFrames = 262144;       // ring of longer tracks
        std::int64_t checkpointSpacing = 65536;
        std::size_t maxCheckpoints = 4096;
    };

    // blockSize <= 0 counts as 256, a rate that is not positive as 44,100.
    // The inner source must outlive this one. Any thread, allocates.
    PreChainSource(PcmSource& inner, const dsp::LaneFilterSettings& settings, std::int32_t blockSize, double rate,
                   const Limits& limits);
    PreChainSource(PcmSource& inner, const dsp::LaneFilterSettings& settings, std::int32_t blockSize, double rate)
        : PreChainSource(inner, settings, blockSize, rate, Limits{})
    {
    }

    std::int64_t length() const override { return length_; }
    int channels() const override { return stereo_ ? 2 : 1; }
    void read(int channel, std::int64_t start, std::int64_t count, float* out) override;

    std::int64_t ringLength() const noexcept { return ringLength_; }
    std::int64_t checkpointInterval() const noexcept { return interval_; }
    std::size_t checkpointCount() const noexcept { return checkpoints_.size(); }
    std::int64_t produced() const noexcept { return produced_; }
    std::int64_t restores() const noexcept { return restores_; }
    std::int64_t reprocessedFrames() const noexcept { return reprocessed_; }
    bool keepsAll() const noexcept { return keepAll_; }

private:
    struct Checkpoint {
        std::int64_t frame = 0;
        dsp::Gate gate;
        dsp::Equalizer preEq;
        dsp::TransientShaper preShaper;
    };

    void restoreBefore(std::int64_t g);
    void produceBlock();
    void copyOut(int channel, std::int64_t from, std::int64_t to, std::int64_t start, float* out) const;

    PcmSource& inner_;
    dsp::LaneFilterSettings settings_;
    std::int64_t length_;
    bool stereo_;
    std::int64_t block_;
    bool keepAll_;
    std::int64_t ringLength_;
    std::int64_t interval_;
    std::size_t maxCheckpoints_;
    double rate_;
    dsp::LaneFilterChain chain_;
    std::vector<float> work_;
    std::vector<float> leftRing_, rightRing_;
    std::vector<float> leftBlock_, rightBlock_;
    std::vector<Checkpoint> checkpoints_;
    std::int64_t produced_ = 0;
    std::int64_t runStart_ = 0;
    std::int64_t highWater_ = 0;
    std::int64_t restores_ = 0;
    std::int64_t reprocessed_ = 0;
};

// Above this many frames the whole-buffer path streams instead.
inline constexpr std::int64_t kWholeBufferFrames = 16777216;

// True when any of the gate, pre-EQ or pre-shaper is switched on.
// Any thread, wait-free.
bool inputChainEnabled(const dsp::LaneFilterSettings& s) noexcept;

// Runs the lane scan on the source as the lane hears it: unfiltered with every
// input section off; through a PreChainSource with `streamFilter` and for
// tracks above wholeBufferLimit frames; through a PreChainSource with its
// bounded ring when memory for the whole track cannot be had; else over a
// filtered copy of the whole track. All paths give the same hits. Any thread, allocates.
void scanWithPreChain(LaneScanResult& result, PcmSource& source, std::uint8_t lane, const LaneScanSettings& settings,
                      ProfileStore* store, const ScanProgress& progress,
                      std::int64_t wholeBufferLimit = kWholeBufferFrames);

}  // namespace kv6::map
