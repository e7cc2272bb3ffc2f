/*
 * Carries out the arithmetic of the streaming onset network: a windowed power spectrum,
 * three-frame convolutions and dense products, handed out as two tables of function pointers. Both
 * tables share one spectrum routine; they differ in whether the other two operations go through
 * the first kernel set or the one chosen for the processor. A convolution whose output channel
 * count does not suit the chosen set drops to the first set, and from there to a scalar loop. The
 * operations keep nothing between calls: a stream's state lives in ModelTensors, which must be
 * sized for its model before it runs.
 */
#include "analysis/onset/StreamModel.h"

#include "analysis/kitsense/KernelSets.h"

#include <algorithm>
#include <cmath>

namespace kv6::kitsense {

namespace {

void plainSpectrum(const dsp::RealFftPlan& plan, const float* windowTable, const float* samples, float* frame,
                   float* bins, float* power)
{
    const std::size_t n = static_cast<std::size_t>(plan.size());
    for (std::size_t i = 0; i < n; ++i)
        frame[i] = samples[i] * windowTable[i];
    plan.forwardBins(frame, bins);
    // Bins lie as (re, im) pairs with both end bins included, so k = n / 2 reads bins[n] and
    // bins[n + 1]; hence the n + 2 floats.
    for (std::size_t k = 0; k <= n / 2; ++k)
        power[k] = bins[2 * k] * bins[2 * k] + bins[2 * k + 1] * bins[2 * k + 1];
}

void scalarConv3(const StreamLayer& layer, const float* oldest, const float* middle, const float* newest, float* output)
{
    const std::size_t inC = static_cast<std::size_t>(layer.channels);
    const std::size_t outC = static_cast<std::size_t>(layer.outChannels);
    const float* const frames[3] = {oldest, middle, newest};
    for (std::int32_t y = 0; y < layer.outHeight; ++y) {
        float* out = output + static_cast<std::size_t>(y) * outC;
        std::copy_n(layer.bias.data(), outC, out);
        for (std::size_t t = 0; t < 3; ++t)
            for (std::size_t f = 0; f < 3; ++f) {
                // The frames carry a zero row in front, so padded row stride * y + f is input row
                // stride * y + f - 1: with stride 2 and y = 3 the taps read padded rows 6, 7, 8,
                // which are input rows 5, 6, 7.
                const float* in = frames[t] + (static_cast<std::size_t>(layer.stride) * static_cast<std::size_t>(y) + f) * inC;
                // Frame and tap fix the start, and each further input channel lies 3 * outC
                // weights on: inC = 2, outC = 4, t = 1, f = 2 starts at 32 for c = 0 and reaches
                // 44 for c = 1.
                const float* w = layer.weights.data() + (t * inC * 3 + f) * outC;
                for (std::size_t c = 0; c < inC; ++c, w += 3 * outC) {
                    const float x = in[c];
                    for (std::size_t o = 0; o < outC; ++o)
                        out[o] += w[o] * x;
                }
            }
        for (std::size_t o = 0; o < outC; ++o)
            out[o] = out[o] > 0.0f ? out[o] : 0.0f;  // a NaN sum gives 0
    }
}

// The record borrows the layer's weight and bias pointers, so the layer must outlive it; both
// callers build it for a single call.
kitmodels::LayerRecord recordOf(const StreamLayer& layer) noexcept
{
    return {layer.channels, layer.outChannels, layer.width, layer.outHeight, layer.stride, layer.delay,
            layer.weights.data(), layer.bias.data()};
}

// The kit classifier's "sse2" kernels sum each output in the same order as
// the loop above, every product rounded before it is added: four outputs at a
// time, the same bits. They take whole groups of four output channels.
void plainConv3(const StreamLayer& layer, const float* oldest, const float* middle, const float* newest, float* output)
{
    if (layer.outChannels % 4 != 0) {
        scalarConv3(layer, oldest, middle, newest, output);
        return;
    }
    kKernelSets[0].convolve(recordOf(layer), oldest, middle, newest, output);
}

void plainDense(const float* input, std::int32_t inputSize, const float* weights, const float* bias,
                std::int32_t outputSize, float* output)
{
    kKernelSets[0].denseForward(input, inputSize, weights, bias, outputSize, output);
}

constexpr StreamOps kPlainOps{&plainSpectrum, &plainConv3, &plainDense};

// The second stage's kernels take whole blocks of output channels (4 or 8
// floats); a layer of another width runs the plain operation.
void kernelConv3(const StreamLayer& layer, const float* oldest, const float* middle, const float* newest, float* output)
{
    // 24 output channels go to the chosen set, 12 to the first set by way of plainConv3, and 6 end
    // in the scalar loop.
    if (layer.outChannels % 8 != 0) {
        plainConv3(layer, oldest, middle, newest, output);
        return;
    }
    chosenKernelSet().convolve(recordOf(layer), oldest, middle, newest, output);
}

void kernelDense(const float* input, std::int32_t inputSize, const float* weights, const float* bias,
                 std::int32_t outputSize, float* output)
{
    chosenKernelSet().denseForward(input, inputSize, weights, bias, outputSize, output);
}

constexpr StreamOps kKernelOps{&plainSpectrum, &kernelConv3, &kernelDense};

}  // namespace

const StreamOps& plainStreamOps() noexcept
{
    return kPlainOps;
}

const StreamOps& kernelStreamOps() noexcept
{
    chosenKernelSet();  // the one-time choice happens here, not on the audio thread
    return kKernelOps;
}

void ModelTensors::size(const StreamModel& model)
{
    const auto wn = static_cast<std::size_t>(model.windowLength);
    const auto nh = static_cast<std::size_t>(model.hiddenSize);
    // Starting at 1 keeps ping, pong and scratch non-empty even for a model without layers.
    std::size_t largest = 1;
    std::size_t raw = std::max({static_cast<std::size_t>(model.denseIn.outputs), 3 * nh,
                                static_cast<std::size_t>(model.output.outputs), std::size_t{1}});
    rings.assign(model.layers.size(), StreamRing{});
    for (std::size_t j = 0; j < model.layers.size(); ++j) {
        const StreamLayer& layer = model.layers[j];
        // Zeroing also sets the border rows 0 and width + 1 that the convolutions read as padding,
        // and makes the frames before the stream's start count as zero.
        rings[j].frames.assign(3 * static_cast<std::size_t>(layer.width + 2) * static_cast<std::size_t>(layer.channels),
                               0.0f);
        largest = std::max(largest, static_cast<std::size_t>(layer.outputSize()));
    }
    // scratch serves layers and dense products alike, so it takes the largest raw output of them
    // all, the 3 Nh gate values included.
    raw = std::max(raw, largest);
    window.assign(wn, 0.0f);
    fill = 0;
    features.assign(model.bands.size(), 0.0f);
    ping.assign(largest, 0.0f);
    pong.assign(largest, 0.0f);
    dense.assign(static_cast<std::size_t>(model.denseIn.outputs), 0.0f);
    gateInput.assign(3 * nh, 0.0f);
    gateHidden.assign(3 * nh, 0.0f);
    hidden.assign(nh, 0.0f);
    logits.assign(static_cast<std::size_t>(model.output.outputs), 0.0f);
    scratch.assign(raw, 0.0f);
    spectrumFrame.assign(wn, 0.0f);
    spectrumBins.assign(wn + 2, 0.0f);
    power.assign(wn / 2 + 1, 0.0f);
    frames = 0;
}

}  // namespace kv6::kitsense
