#pragma once
// The description of a lane's streaming onset network, its table of numeric
// operations and its live state. A model is read-only once installed; every
// stream that runs it holds its own tensors.
#include "analysis/dsp/RealFft.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kv6::kitsense {

inline constexpr std::int32_t kStreamLanes = 6;
inline constexpr std::int32_t kStreamMaxOutputs = 8;

// One spectrum band: bins firstBin ... firstBin + binCount - 1, each with a
// weight from the model's flat weight list (bands in order).
struct StreamBand {
    std::int32_t firstBin = 0;
    std::int32_t binCount = 0;
    float mean = 0.0f;
    float scale = 1.0f;
};

// A causal convolution over three frames and three rows. An input frame is
// `width` rows of `channels` floats; the output outHeight rows of
// outChannels floats, row y reading input rows stride * y - 1 ... stride * y + 1
// (zero outside). Weights ((t * channels + c) * 3 + f) * outChannels + o, t the
// frame (0 oldest), f the row tap; the output is ReLU(bias + sum).
struct StreamLayer {
    std::int32_t width = 0;
    std::int32_t channels = 0;
    std::int32_t outHeight = 0;
    std::int32_t outChannels = 0;
    std::int32_t stride = 1;
    std::int32_t delay = 0;  // frames the layer's output lags its newest input
    std::vector<float> weights;
    std::vector<float> bias;
    std::vector<std::int32_t> gather;  // empty, or output i = raw output gather[i]

    std::int32_t inputSize() const noexcept { return width * channels; }
    std::int32_t outputSize() const noexcept { return outHeight * outChannels; }
};

// A dense product y = W x + b with W stored input-major (weights[i * outputs + o]).
struct StreamDense {
    std::int32_t outputs = 0;
    std::vector<float> weights;
    std::vector<float> bias;
    std::vector<std::int32_t> gather;  // empty, or output i = raw output gather[i]
};

struct StreamModel {
    std::int32_t windowLength = 0;  // Wn samples at 44.1 kHz, a power of two
    std::int32_t hop = 0;           // Hp
    std::vector<float> windowTable;  // Wn: the analysis window
    std::vector<StreamBand> bands;
    std::vector<float> bandWeights;  // the sum of the bands' bin counts
    std::vector<StreamLayer> layers;
    StreamDense denseIn;    // last layer output -> Nd, then ReLU
    StreamDense gruInput;   // Nd -> 3 Nh (reset, update, candidate)
    StreamDense gruHidden;  // Nh -> 3 Nh
    std::int32_t hiddenSize = 0;
    StreamDense output;  // Nh -> No logits, No at most 8
    std::int32_t latency = 0;  // frames
    std::array<std::int32_t, kStreamLanes> laneClass{};  // the output each lane watches
};

// The three operations a model runs through. Pure functions: no state, no
// allocation, no lock; any thread.
struct StreamOps {
    // power[k] = re^2 + im^2 of bin k of the unscaled transform of samples x
    // windowTable (n = plan size floats), k = 0 ... n / 2. frame (n floats)
    // and bins (n + 2) are work buffers.
    using Spectrum = void (*)(const dsp::RealFftPlan& plan, const float* windowTable, const float* samples,
                              float* frame, float* bins, float* power);
    // The layer's raw output for the newest of three frames, each width + 2
    // rows of channels floats with rows 0 and width + 1 zero.
    using Conv3 = void (*)(const StreamLayer& layer, const float* oldest, const float* middle, const float* newest,
                           float* output);
    // output = weights x input + bias, weights input-major, summed in input order.
    using Dense = void (*)(const float* input, std::int32_t inputSize, const float* weights, const float* bias,
                           std::int32_t outputSize, float* output);

    Spectrum spectrum = nullptr;
    Conv3 conv3 = nullptr;
    Dense dense = nullptr;
};

// The orders the comments above give, every product rounded before it is
// added. Four outputs at a time (the kit classifier's "sse2" kernels, which
// sum in that order) where a layer's output channels come in fours, one at a
// time otherwise: the same bits either way. Any thread.
const StreamOps& plainStreamOps() noexcept;
// The same layouts through the kit classifier's second-stage kernels (the
// set this processor runs; fused multiply-adds on "avx2"): convolutions of a
// multiple of 8 output channels and every dense product. Any thread; the
// first call makes the set's one-time choice.
const StreamOps& kernelStreamOps() noexcept;

// The live state of one stream, sized for its model when it is installed.
struct StreamRing {
    std::vector<float> frames;  // 3 x (width + 2) x channels
    std::int32_t position = 0;  // the slot the next input frame goes to
};

struct ModelTensors {
    std::vector<float> window;  // Wn samples
    std::int32_t fill = 0;
    std::vector<float> features;  // Nb
    std::vector<float> ping;      // layer outputs, alternately
    std::vector<float> pong;
    std::vector<StreamRing> rings;  // one per layer
    std::vector<float> dense;       // Nd
    std::vector<float> gateInput;   // 3 Nh
    std::vector<float> gateHidden;  // 3 Nh
    std::vector<float> hidden;      // Nh
    std::vector<float> logits;      // No
    std::vector<float> scratch;     // a raw output before its gather
    std::vector<float> spectrumFrame;  // Wn: the spectrum's work
    std::vector<float> spectrumBins;   // Wn + 2
    std::vector<float> power;          // Wn / 2 + 1
    std::int64_t frames = 0;

    // Every buffer at the model's size, zeroed, counters 0. The installing
    // thread; allocates.
    void size(const StreamModel& model);
};

}  // namespace kv6::kitsense
