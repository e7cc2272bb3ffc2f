#pragma once
// The hit classifier of the analysis worker: two normalised spectra of a hit
// and up to five runs of a small CNN over a 10,240-sample window around it,
// each giving a 96-float unit embedding and seven class probabilities.
#include "analysis/dsp/RealFft.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kv6::map {

struct HitAnalysisJob;

// The trained tables, in the layouts below (weights: output channel, input
// channel, band tap, frame tap; dense: a row per output). The product's come
// from HitClassifierModel.h; tests may pass tables they make.
struct HitClassifierTables {
    const float* conv1Weights = nullptr;  // 16 x 2 x 3 x 3
    const float* conv1Bias = nullptr;     // 16
    const float* conv2Weights = nullptr;  // 32 x 16 x 3 x 3
    const float* conv2Bias = nullptr;     // 32
    const float* conv3Weights = nullptr;  // 48 x 32 x 3 x 3
    const float* conv3Bias = nullptr;     // 48
    const float* conv4Weights = nullptr;  // 64 x 48 x 3 x 3
    const float* conv4Bias = nullptr;     // 64
    const float* denseBias = nullptr;     // 96
    const float* denseWeights = nullptr;  // 96 x 1,280
    const float* prototypes = nullptr;    // 7 x 96, unit rows
};

namespace hitc {
inline constexpr int kBands = 80;
inline constexpr int kFrames = 47;
inline constexpr int kBins = 1025;
inline constexpr int kWindow = 10240;
inline constexpr int kResampled = 12357;
inline constexpr int kLead = 3528;
inline constexpr int kEmbedding = 96;
inline constexpr int kClasses = 7;
inline constexpr int kDenseIn = 1280;
inline constexpr int kShortBase = 0;
inline constexpr int kLowBase = 1025;
inline constexpr int kAttemptBase = 1211;
inline constexpr int kAttemptStride = 103;
}  // namespace hitc

// The modified Bessel function I0 by its power series.
double besselI0(double x) noexcept;

// The 80 x 1,025 mel filterbank at 44,100 Hz over 2,048-point frames.
const std::vector<float>& hitMelFilterbank();

// One 3 x 3 convolution, stride 2 over bands and frameStride over frames,
// zero padding 1, bias, then x / (1 + e^-x). Output ceil(h/2) x ceil(w/stride).
// Any thread; no allocation.
void convLayer(const float* input, float* output, int inChannels, int outChannels, int height, int width, int frameStride,
               const float* weights, const float* bias) noexcept;

class HitClassifier {
public:
    // Worker thread; allocates. Tables may be null: then nothing is classified.
    explicit HitClassifier(const HitClassifierTables* tables);

    // Rebuilds the resampler for an input rate (outside 8,000-768,000: 44,100).
    // Worker thread; allocates.
    void prepare(std::int32_t inputRate);

    // The whole pipeline; true when classified. payload holds 1,726 floats.
    // Worker thread; no allocation.
    bool analyse(const HitAnalysisJob& job, float* payload) noexcept;

    // Mel planes [2][80][47] of one 10,240-sample window; false on a non-finite value.
    bool computeFeatures(const float* window, float* features) noexcept;
    void embed(const float* features, float* embedding) noexcept;
    void classify(const float* embedding, float* probabilities) const noexcept;

    std::int32_t rate = 44100;
    bool prepared = false;
    std::int32_t up = 1;
    std::int32_t down = 1;
    std::int32_t halfWidth = 10;
    std::vector<float> kernel;
    std::array<std::int32_t, hitc::kBands> bandStart{};
    std::array<std::int32_t, hitc::kBands> bandEnd{};

private:
    bool attempt(const float* from, float* slot) noexcept;

    const HitClassifierTables* tables_;
    dsp::RealFft frameFft_;
    dsp::RealFft segmentFft_;
    dsp::RealFft longFft_;
    std::vector<float> hann2048_;
    std::vector<float> sqrtSine1058_;
    std::vector<float> hann2822_;
    std::vector<float> features_;
    std::vector<float> pingA_;
    std::vector<float> pingB_;
    std::vector<float> resampled_;
    std::vector<float> window_;
};

}  // namespace kv6::map
