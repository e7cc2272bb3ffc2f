#include "analysis/kitsense/SecondaryEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kv6::kitsense {

namespace {

inline float sigmoid(float v)
{
    return 1.0f / (1.0f + std::exp(-v));
}

std::size_t ringFloats(const kitmodels::LayerRecord& layer)
{
    return static_cast<std::size_t>(layer.inChannels) * (3 * static_cast<std::size_t>(layer.inHeight) + 6);
}

}  // namespace

void SecondaryEngine::runFrame(const SecondarySink* sink) noexcept
{
    const kitmodels::KitModelSet& set = *model;
    kernels->powerSpectrum(fft, set.window, frame.data(), re.data(), im.data(), power.data());

    std::int64_t w = 0;
    for (std::int32_t b = 0; b < set.bandCount; ++b) {
        const float* weights = set.bandWeights + w;
        const float* bins = power.data() + set.bandStart[b];
        float e = 0.0f;
        for (std::int32_t j = 0; j < set.bandWidth[b]; ++j)
            e += weights[j] * bins[j];
        e += 1e-8f;
        w += set.bandWidth[b];
        bands[static_cast<std::size_t>(b)] = (std::log10(e) - set.bandMean[b]) * set.bandScale[b];
    }

    std::int64_t f = frames++;
    const float* x = bands.data();
    float* out = ping.data();
    for (LayerRing& ring : rings) {
        const kitmodels::LayerRecord& layer = *ring.layer;
        const std::size_t frameFloats = static_cast<std::size_t>(layer.inHeight + 2) * layer.inChannels;
        float* slot = ring.history.data() + static_cast<std::size_t>(ring.slot) * frameFloats;
        std::memcpy(slot + layer.inChannels, x, sizeof(float) * static_cast<std::size_t>(layer.inHeight) * layer.inChannels);
        ring.slot = (ring.slot + 1) % 3;
        f -= layer.delay;
        if (f < 0)
            return;
        const float* h = ring.history.data();
        const std::size_t s = static_cast<std::size_t>(ring.slot);
        kernels->convolve(layer, h + s * frameFloats, h + ((s + 1) % 3) * frameFloats, h + ((s + 2) % 3) * frameFloats,
                          out);
        x = out;
        out = out == ping.data() ? pong.data() : ping.data();
    }

    const std::int32_t d = set.denseWidth;
    const std::int32_t hs = set.hiddenSize;
    kernels->denseForward(x, flatSize, set.denseWeights, set.denseBias, d, dense.data());
    for (float& v : dense)
        v = v < 0.0f ? 0.0f : v;
    kernels->denseForward(dense.data(), d, set.gruInputWeights, set.gruInputBias, 3 * hs, gateIn.data());
    kernels->denseForward(hidden.data(), hs, set.gruHiddenWeights, set.gruHiddenBias, 3 * hs, gateRec.data());
    for (std::int32_t u = 0; u < hs; ++u) {
        const std::size_t ur = static_cast<std::size_t>(u);
        const std::size_t uz = static_cast<std::size_t>(hs + u);
        const std::size_t uc = static_cast<std::size_t>(2 * hs + u);
        const float r = sigmoid(gateIn[ur] + gateRec[ur]);
        const float z = sigmoid(gateIn[uz] + gateRec[uz]);
        const float c = std::tanh(r * gateRec[uc] + gateIn[uc]);
        hidden[ur] = (1.0f - z) * c + z * hidden[ur];
    }
    kernels->denseForward(hidden.data(), hs, set.outputWeights, set.outputBias, set.outputCount, outputs.data());
    if (sink == nullptr)
        return;

    float p[8] = {};
    for (std::int32_t k = 0; k < std::min<std::int32_t>(set.outputCount, 8); ++k)
        p[k] = sigmoid(outputs[static_cast<std::size_t>(k)]);
    const std::int64_t i = f - set.extraLagFrames - 20;
    if (i < 0)
        return;
    SecondaryRecord& record = sink->records[i % kSecondaryRecords];
    for (int m = 0; m < 5; ++m)
        record[static_cast<std::size_t>(m)] = p[sink->outputIndex[m]];
    *sink->newestFrame = i;
}

void SecondaryEngine::frameSamples(const float* samples, std::int64_t count, const SecondarySink* sink) noexcept
{
    if (model == nullptr)
        return;
    const std::int32_t n = fft.fftSize;
    const std::int32_t hop = model->hopSize;
    while (count > 0) {
        const std::int32_t piece = static_cast<std::int32_t>(std::min<std::int64_t>(count, n - frameFill));
        std::memcpy(frame.data() + frameFill, samples, sizeof(float) * static_cast<std::size_t>(piece));
        frameFill += piece;
        samples += piece;
        count -= piece;
        if (frameFill == n) {
            runFrame(sink);
            std::memmove(frame.data(), frame.data() + hop, sizeof(float) * static_cast<std::size_t>(n - hop));
            frameFill = n - hop;
        }
    }
}

void SecondaryEngine::copyStateFrom(const SecondaryEngine& source) noexcept
{
    if (model == nullptr || model != source.model || frame.size() != source.frame.size() ||
        hidden.size() != source.hidden.size() || rings.size() != source.rings.size())
        return;
    for (std::size_t j = 0; j < rings.size(); ++j)
        if (rings[j].history.size() != source.rings[j].history.size())
            return;
    std::copy(source.frame.begin(), source.frame.end(), frame.begin());
    frameFill = source.frameFill;
    for (std::size_t j = 0; j < rings.size(); ++j) {
        std::copy(source.rings[j].history.begin(), source.rings[j].history.end(), rings[j].history.begin());
        rings[j].slot = source.rings[j].slot;
    }
    std::copy(source.hidden.begin(), source.hidden.end(), hidden.begin());
    frames = source.frames;
}

void buildSecondaryEngine(SecondaryEngine& live, SecondaryEngine& snapshot, const kitmodels::KitModelSet& set)
{
    live.model = &set;
    live.kernels = &chosenKernelSet();
    live.rings.resize(static_cast<std::size_t>(set.layerCount));
    std::size_t largest = 1;
    for (std::size_t j = 0; j < live.rings.size(); ++j) {
        const kitmodels::LayerRecord& layer = set.layers[j];
        live.rings[j].layer = &layer;
        live.rings[j].history.assign(ringFloats(layer), 0.0f);
        live.rings[j].slot = 0;
        largest = std::max(largest, static_cast<std::size_t>(layer.outChannels) * static_cast<std::size_t>(layer.outHeight));
    }
    const kitmodels::LayerRecord& last = set.layers.back();
    live.flatSize = last.outChannels * last.outHeight;
    const std::size_t n = static_cast<std::size_t>(set.fftSize);
    const std::size_t h3 = 3 * static_cast<std::size_t>(set.hiddenSize);
    live.frame.assign(n, 0.0f);
    live.re.assign(n / 2, 0.0f);
    live.im.assign(n / 2, 0.0f);
    live.power.assign(n / 2 + 1, 0.0f);
    live.bands.assign(static_cast<std::size_t>(set.bandCount), 0.0f);
    live.ping.assign(largest, 0.0f);
    live.pong.assign(largest, 0.0f);
    live.dense.assign(static_cast<std::size_t>(set.denseWidth), 0.0f);
    live.gateIn.assign(h3, 0.0f);
    live.gateRec.assign(h3, 0.0f);
    live.hidden.assign(static_cast<std::size_t>(set.hiddenSize), 0.0f);
    live.outputs.assign(static_cast<std::size_t>(set.outputCount), 0.0f);
    buildFftTables(set.fftSize, live.fft);

    // Warm-up on 0.2 s of silence from a half-filled frame: the first real frame is then
    // centred on the first new sample, and the layers and the GRU hold the response to
    // silence instead of zeros.
    live.frameFill = set.fftSize / 2;
    live.frames = 0;
    const std::vector<float> silence(8820, 0.0f);
    live.frameSamples(silence.data(), static_cast<std::int64_t>(silence.size()), nullptr);

    snapshot = live;
}

}  // namespace kv6::kitsense
