/*
 * Turns a parsed kit model set into a self-contained StreamModel by copying its tables into owned
 * vectors. The set holds plain pointers, so each length is derived here from the set's own
 * dimensions. The results must agree with the size checks made when the model is installed in a
 * stream.
 */
#include "analysis/onset/KitStreamModel.h"

#include <cstddef>

namespace kv6::kitsense {
namespace {

// A count of zero or less gives an empty vector without reading the pointer.
std::vector<float> copyOf(const float* from, std::int64_t count)
{
    return count > 0 ? std::vector<float>(from, from + count) : std::vector<float>{};
}

StreamDense denseOf(const float* weights, const float* bias, std::int64_t inputs, std::int32_t outputs)
{
    StreamDense d;
    d.outputs = outputs;
    d.weights = copyOf(weights, inputs * outputs);
    d.bias = copyOf(bias, outputs);
    return d;
}

}  // namespace

void streamModelOf(const kitmodels::KitModelSet& set, StreamModel& out)
{
    out = StreamModel{};
    out.windowLength = set.fftSize;
    out.hop = set.hopSize;
    out.windowTable = copyOf(set.window, set.fftSize);
    std::int64_t weights = 0;
    for (std::int32_t b = 0; b < set.bandCount; ++b) {
        StreamBand band;
        band.firstBin = set.bandStart[b];
        band.binCount = set.bandWidth[b];
        band.mean = set.bandMean[b];
        band.scale = set.bandScale[b];
        out.bands.push_back(band);
        // The bands' weights lie back to back, so their total is the sum of the widths: widths 2,
        // 3 and 5 mean 10 floats.
        weights += band.binCount;
    }
    out.bandWeights = copyOf(set.bandWeights, weights);
    for (const kitmodels::LayerRecord& r : set.layers) {
        StreamLayer layer;
        layer.width = r.inHeight;
        layer.channels = r.inChannels;
        layer.outHeight = r.outHeight;
        layer.outChannels = r.outChannels;
        layer.stride = r.stride;
        layer.delay = r.delay;
        // The 9 is three frames by three rows, for each pair of input and output channels.
        layer.weights = copyOf(r.weights, static_cast<std::int64_t>(r.outChannels) * 9 * r.inChannels);
        layer.bias = copyOf(r.bias, r.outChannels);
        out.layers.push_back(std::move(layer));
    }
    // The dense layer reads the last layer's whole output as one flat vector.
    const std::int64_t flat = out.layers.empty() ? 0 : out.layers.back().outputSize();
    const std::int32_t h = set.hiddenSize;
    out.denseIn = denseOf(set.denseWeights, set.denseBias, flat, set.denseWidth);
    // Both GRU products yield three blocks of h values, in the order reset gate, update gate,
    // candidate.
    out.gruInput = denseOf(set.gruInputWeights, set.gruInputBias, set.denseWidth, 3 * h);
    out.gruHidden = denseOf(set.gruHiddenWeights, set.gruHiddenBias, h, 3 * h);
    out.hiddenSize = h;
    out.output = denseOf(set.outputWeights, set.outputBias, h, set.outputCount);
    out.latency = set.extraLagFrames;
    for (std::size_t lane = 0; lane < out.laneClass.size(); ++lane)
        out.laneClass[lane] = set.outputIndex[lane < 4 ? lane : 4];
}

}  // namespace kv6::kitsense
