#pragma once
// The running state of model 2's small network, frame by frame on the 44.1 kHz mono mix: an
// fftSize-sample frame every 441 samples, power spectrum, normalised log band energies,
// 3 x 3 convolution layers with delays, a dense layer, one GRU and a sigmoid output, whose
// five chosen values land in the classifier's ring of secondary outputs.
#include "analysis/kitsense/KernelSets.h"
#include "analysis/kitsense/KitModelSet.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kv6::kitsense {

inline constexpr int kSecondaryRecords = 256;
using SecondaryRecord = std::array<float, 5>;

// Where a frame's outputs go: secondary frame f into records[f mod 256], the newest frame
// written into newestFrame, the five values chosen by outputIndex.
struct SecondarySink {
    SecondaryRecord* records = nullptr;  // kSecondaryRecords of them
    std::int64_t* newestFrame = nullptr;
    const std::int32_t* outputIndex = nullptr;  // five
};

struct LayerRing {
    const kitmodels::LayerRecord* layer = nullptr;
    // Three input frames of (inHeight + 2) rows of inChannels floats; rows 0 and inHeight + 1
    // of each stay zero (the padding along the bands).
    std::vector<float> history;
    std::int32_t slot = 0;  // where the next input frame goes
};

struct SecondaryEngine {
    const kitmodels::KitModelSet* model = nullptr;
    const KernelSet* kernels = nullptr;
    std::vector<LayerRing> rings;
    std::vector<float> frame;  // the sliding analysis frame
    std::vector<float> re;
    std::vector<float> im;
    std::vector<float> power;
    std::vector<float> bands;
    std::vector<float> ping;
    std::vector<float> pong;
    std::vector<float> dense;
    std::vector<float> gateIn;
    std::vector<float> gateRec;
    std::vector<float> hidden;
    std::vector<float> outputs;
    FftTables fft;
    std::int32_t frameFill = 0;
    std::int32_t flatSize = 0;
    std::int64_t frames = 0;

    // One frame of the network on frame; with a sink, its sigmoid outputs are written there
    // once the frame is past the layers' delays and the set's lag plus 20 frames. The thread
    // that runs the classifier step; no lock; no allocation.
    void runFrame(const SecondarySink* sink) noexcept;
    // Appends count samples to the frame; each time it is full, runs a frame (see runFrame)
    // and keeps its last fftSize - hopSize samples. Nothing when the engine is not built.
    // As runFrame.
    void frameSamples(const float* samples, std::int64_t count, const SecondarySink* sink) noexcept;
    // Copies the running state (frame and its fill, layer rings, recurrent state, frame
    // counter) of source when both run the same set with the same sizes; otherwise leaves
    // this engine unchanged. As runFrame.
    void copyStateFrom(const SecondaryEngine& source) noexcept;
};

// Builds live for set (which must outlive it): the kernel set, every buffer, the FFT tables,
// a warm-up on 0.2 s of silence (the frame starting half full), and snapshot as a copy of the
// warmed engine. The loader thread or the preparing thread, under the second-stage lock;
// allocates.
void buildSecondaryEngine(SecondaryEngine& live, SecondaryEngine& snapshot, const kitmodels::KitModelSet& set);

}  // namespace kv6::kitsense
