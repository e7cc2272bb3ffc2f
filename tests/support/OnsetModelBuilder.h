#pragma once
// Onset stream models for tests and benchmarks, made in code: a designed
// burst detector whose probability follows the energy of a frame, and
// networks of any shape with seeded weights. No trained model exists; these
// only exercise the stream.
#include "analysis/onset/StreamModel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

namespace kv6::test::onset {

// A frame's probability rises with its energy: one band over every bin of a
// rectangular 512-sample window (hop 441), feature (log10 e + 8) / 4, an
// identity layer on the newest frame, ReLU, a GRU cell that follows its input
// at once (h = tanh(feature)), and p = sigmoid(20 h - 10) for every lane.
// Silence gives p = 4.5e-5; a frame holding a burst of some energy nearly 1.
struct BurstModelShape {
    std::vector<std::int32_t> delays{0};  // one identity layer per entry, with this delay
    std::int32_t latency = 0;
};

inline kitsense::StreamModel burstModel(const BurstModelShape& shape = {})
{
    kitsense::StreamModel m;
    m.windowLength = 512;
    m.hop = 441;
    m.windowTable.assign(512, 1.0f);
    m.bands = {kitsense::StreamBand{0, 257, -8.0f, 0.25f}};
    m.bandWeights.assign(257, 1.0f / 512.0f);
    for (std::int32_t d : shape.delays) {
        kitsense::StreamLayer layer;
        layer.width = 1;
        layer.channels = 1;
        layer.outHeight = 1;
        layer.outChannels = 1;
        layer.delay = d;
        layer.weights.assign(9, 0.0f);
        layer.weights[(2 * 1 + 0) * 3 + 1] = 1.0f;  // newest frame, middle row
        layer.bias = {0.0f};
        m.layers.push_back(layer);
    }
    m.denseIn = {1, {1.0f}, {0.0f}, {}};
    m.hiddenSize = 1;
    // Reset 0, update sigmoid(-100) = 0 exactly, candidate tanh(x).
    m.gruInput = {3, {0.0f, 0.0f, 1.0f}, {0.0f, -100.0f, 0.0f}, {}};
    m.gruHidden = {3, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {}};
    m.output = {1, {20.0f}, {-10.0f}, {}};
    m.latency = shape.latency;
    m.laneClass.fill(0);
    return m;
}

// A network of the given shape with weights drawn from a seeded generator
// (scaled by the fan-in), Hann window, bands splitting the spectrum evenly.
struct NetShape {
    std::int32_t windowLength = 1024;
    std::int32_t hop = 441;
    std::int32_t bands = 32;
    struct Layer {
        std::int32_t outChannels;
        std::int32_t stride;
        std::int32_t delay;
        bool gather;
    };
    std::vector<Layer> layers{{32, 1, 1, false}, {32, 2, 1, false}, {32, 2, 0, false}};
    std::int32_t dense = 64;
    std::int32_t hidden = 64;
    std::int32_t outputs = 6;
    bool denseGather = false;
    bool gruGather = false;
    std::int32_t latency = 2;
};

inline std::vector<std::int32_t> shuffledIndices(std::int32_t n, std::mt19937& rng)
{
    std::vector<std::int32_t> g(static_cast<std::size_t>(n));
    std::iota(g.begin(), g.end(), 0);
    std::shuffle(g.begin(), g.end(), rng);
    return g;
}

inline std::vector<float> drawn(std::size_t n, float scale, std::mt19937& rng)
{
    std::uniform_real_distribution<float> u(-scale, scale);
    std::vector<float> v(n);
    for (float& x : v)
        x = u(rng);
    return v;
}

inline kitsense::StreamDense drawnDense(std::int32_t inputs, std::int32_t outputs, bool gather, std::mt19937& rng)
{
    kitsense::StreamDense d;
    d.outputs = outputs;
    d.weights = drawn(static_cast<std::size_t>(inputs) * static_cast<std::size_t>(outputs),
                      1.5f / std::sqrt(static_cast<float>(inputs)), rng);
    d.bias = drawn(static_cast<std::size_t>(outputs), 0.2f, rng);
    if (gather)
        d.gather = shuffledIndices(outputs, rng);
    return d;
}

inline kitsense::StreamModel randomModel(const NetShape& s, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    kitsense::StreamModel m;
    m.windowLength = s.windowLength;
    m.hop = s.hop;
    m.windowTable.resize(static_cast<std::size_t>(s.windowLength));
    for (std::int32_t i = 0; i < s.windowLength; ++i)
        m.windowTable[static_cast<std::size_t>(i)] =
            static_cast<float>(0.5 - 0.5 * std::cos(2.0 * 3.14159265358979323846 * i / s.windowLength));
    const std::int32_t bins = s.windowLength / 2 + 1;
    std::int32_t first = 1;
    for (std::int32_t b = 0; b < s.bands; ++b) {
        const std::int32_t end = 1 + (bins - 1) * (b + 1) / s.bands;
        kitsense::StreamBand band{first, end - first, -3.0f, 0.3f};
        m.bands.push_back(band);
        for (std::int32_t j = 0; j < band.binCount; ++j)
            m.bandWeights.push_back(1.0f / static_cast<float>(band.binCount) / static_cast<float>(s.windowLength));
        first = end;
    }
    std::int32_t width = s.bands;
    std::int32_t channels = 1;
    for (const NetShape::Layer& spec : s.layers) {
        kitsense::StreamLayer layer;
        layer.width = width;
        layer.channels = channels;
        layer.stride = spec.stride;
        layer.outHeight = (width + spec.stride - 1) / spec.stride;
        layer.outChannels = spec.outChannels;
        layer.delay = spec.delay;
        layer.weights = drawn(static_cast<std::size_t>(9 * channels * spec.outChannels),
                              1.5f / std::sqrt(9.0f * static_cast<float>(channels)), rng);
        layer.bias = drawn(static_cast<std::size_t>(spec.outChannels), 0.1f, rng);
        if (spec.gather)
            layer.gather = shuffledIndices(layer.outputSize(), rng);
        width = layer.outHeight;
        channels = layer.outChannels;
        m.layers.push_back(std::move(layer));
    }
    m.denseIn = drawnDense(width * channels, s.dense, s.denseGather, rng);
    m.hiddenSize = s.hidden;
    m.gruInput = drawnDense(s.dense, 3 * s.hidden, s.gruGather, rng);
    m.gruHidden = drawnDense(s.hidden, 3 * s.hidden, s.gruGather, rng);
    m.output = drawnDense(s.hidden, s.outputs, false, rng);
    m.latency = s.latency;
    for (std::int32_t l = 0; l < kitsense::kStreamLanes; ++l)
        m.laneClass[static_cast<std::size_t>(l)] = l % s.outputs;
    return m;
}

// count samples of silence with a burst of length samples of a 3 kHz tone at
// each of the given centres (at rate), amplitude level.
inline std::vector<float> bursts(std::size_t count, const std::vector<std::int64_t>& centres, double rate,
                                 float level = 0.5f, std::int32_t length = 64)
{
    std::vector<float> s(count, 0.0f);
    for (std::int64_t c : centres)
        for (std::int32_t i = 0; i < length; ++i) {
            const std::int64_t at = c - length / 2 + i;
            if (at >= 0 && at < static_cast<std::int64_t>(count))
                s[static_cast<std::size_t>(at)] +=
                    level * static_cast<float>(std::sin(2.0 * 3.14159265358979323846 * 3000.0 * i / rate));
        }
    return s;
}

}  // namespace kv6::test::onset
