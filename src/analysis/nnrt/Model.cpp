#include "analysis/nnrt/Model.h"

#include "analysis/kitsense/ErrorCodes.h"

#include <algorithm>

namespace kv6::nnrt {

void deleteModelDescription(ModelDescription* description) noexcept
{
    delete description;
}

TensorView& TensorStore::find(std::uint32_t id)
{
    auto it = tensors.find(id);
    if (it == tensors.end())
        kitsense::throwCode(kErrorMissingTensor);
    return it->second;
}

const TensorView& TensorStore::find(std::uint32_t id) const
{
    auto it = tensors.find(id);
    if (it == tensors.end())
        kitsense::throwCode(kErrorMissingTensor);
    return it->second;
}

std::int32_t effectiveTaps(const ModelDescription& d) noexcept
{
    return std::max<std::int32_t>(1, d.tapCount);
}

std::uint64_t boundedProduct(std::uint64_t a, std::uint64_t b)
{
    std::uint64_t p = 0;
    if (__builtin_mul_overflow(a, b, &p) || p > kMaxBufferElements)
        kitsense::throwCode(kErrorBadDescription);
    return p;
}

namespace {

std::uint64_t product(std::initializer_list<std::uint64_t> factors)
{
    std::uint64_t p = 1;
    for (std::uint64_t f : factors)
        p = boundedProduct(p, f);
    return p;
}

void require(bool ok)
{
    if (!ok)
        kitsense::throwCode(kErrorBadDescription);
}

}  // namespace

void validateDescription(const ModelDescription& d)
{
    require(d.headCount >= 1);
    require(d.modelDim >= 0 && d.modelDim % d.headCount == 0 && d.modelDim / d.headCount >= 2);
    require(d.layerCount >= 0 && d.ffnMultiplier >= 0 && d.binHiddenWidth >= 0 && d.filterLookahead >= 0
            && d.binCount >= 0 && d.bandCount >= 0);
    require(d.tapCount <= 6);
    require(d.sourceCount >= 1 && d.channelCount >= 1);
    // The ring of cached frames holds W - 1 of them; a window of one would leave it empty
    // and the slot arithmetic would divide by zero.
    require(d.attentionWindow >= 2);

    // The bands tile [0, F) in order; each has at least one bin, so every band owns a bin
    // that the per-bin work items reach.
    require(d.bandCount >= 1 && d.bandCount <= tensorid::kMaxBands);
    require(d.bandWidths.size() == static_cast<std::size_t>(d.bandCount)
            && d.bandStarts.size() == static_cast<std::size_t>(d.bandCount));
    std::int64_t next = 0;
    for (std::int32_t b = 0; b < d.bandCount; ++b) {
        require(d.bandWidths[b] >= 1 && d.bandStarts[b] == next);
        next += d.bandWidths[b];
    }
    require(next == d.binCount);

    // Every size the engine and its scratch take from the description, in 64 bits.
    const std::uint64_t D = static_cast<std::uint64_t>(d.modelDim);
    const std::uint64_t hd = D / static_cast<std::uint64_t>(d.headCount);
    const std::uint64_t C = static_cast<std::uint64_t>(d.channelCount);
    const std::uint64_t F = static_cast<std::uint64_t>(d.binCount);
    const std::uint64_t H = static_cast<std::uint64_t>(d.binHiddenWidth);
    const std::uint64_t S = static_cast<std::uint64_t>(d.sourceCount);
    const std::uint64_t W = static_cast<std::uint64_t>(d.attentionWindow);
    const std::uint64_t L = static_cast<std::uint64_t>(d.layerCount);
    const std::uint64_t B = static_cast<std::uint64_t>(d.bandCount);
    const std::uint64_t M = static_cast<std::uint64_t>(effectiveTaps(d));
    const std::uint64_t ffn = product({D, static_cast<std::uint64_t>(d.ffnMultiplier)});
    const std::uint64_t k2 = product({2, M, S, C});
    const std::uint64_t history = static_cast<std::uint64_t>(d.filterLookahead) + M - 1;
    std::uint64_t maxW = 1;
    for (std::int32_t w : d.bandWidths)
        maxW = std::max<std::uint64_t>(maxW, static_cast<std::uint64_t>(w));

    const std::uint64_t shared[] = {
        product({3, D, D, L + 1, 2}),          // fused projections of every layer
        product({ffn, D}),
        product({k2 + S, H}),
        product({2, C, maxW, D}),              // a band's input projection
        product({H, maxW, D}),                 // a band's output projection
        product({L, B, D, W - 1, 2}),          // key and value caches over all layers
        product({W + 64, hd, 2}),              // rotary rows
        product({4095, hd}),
        product({F, 32, std::max(H, k2 + S)}), // the head's per-bin buffers at 32 frames
        product({B, 32, D, 3}),                // tokens and their fused projections at 32 frames
        product({C, F, history + 32, 2}),      // deep-filter rows and history (complex)
    };
    // Scratch that every participant of the worker pool gets.
    const std::uint64_t perThread[] = {
        product({W + 31, static_cast<std::uint64_t>(d.headCount)}),
        product({C, maxW, 64, 2}),
        product({D, 32, 2}),
        product({hd, B, 2}),
        product({B, B}),
    };
    // The buffers together stay within the limit too: one by one, a file of a few
    // kilobytes could still size gigabytes across all of them and all threads.
    std::uint64_t total = 0;
    for (std::uint64_t n : shared)
        total = boundedProduct(1, total + n);
    for (std::uint64_t n : perThread)
        total = boundedProduct(1, total + product({n, kMaxPoolThreads}));
}

std::vector<std::pair<std::uint32_t, std::uint64_t>> requiredTensors(const ModelDescription& d)
{
    using namespace tensorid;
    const std::uint64_t D = static_cast<std::uint64_t>(d.modelDim);
    const std::uint64_t ffn = D * static_cast<std::uint64_t>(d.ffnMultiplier);
    const std::uint64_t C = static_cast<std::uint64_t>(d.channelCount);
    const std::uint64_t H = static_cast<std::uint64_t>(d.binHiddenWidth);
    const std::uint64_t S = static_cast<std::uint64_t>(d.sourceCount);
    const std::uint64_t k2 = 2 * static_cast<std::uint64_t>(effectiveTaps(d)) * S * C;

    std::vector<std::pair<std::uint32_t, std::uint64_t>> list;
    list.reserve(static_cast<std::size_t>(32 * d.layerCount + 6 * d.bandCount + 6));
    // One attention block: norm, Q, K, V, output projection, feed-forward norm, W1, W2.
    const std::uint64_t block[16] = {D, D, D * D, D, D * D, D, D * D, D, D * D, D, D, D, ffn * D, ffn, ffn * D, D};
    for (std::int32_t l = 0; l < d.layerCount; ++l)
        for (std::int32_t k = 0; k < 32; ++k)
            list.emplace_back(layer(l, k), block[k % 16]);
    for (std::int32_t b = 0; b < d.bandCount; ++b) {
        const std::uint64_t w = static_cast<std::uint64_t>(d.bandWidths[b]);
        list.emplace_back(band(b, kInNormGamma), 2 * C * w);
        list.emplace_back(band(b, kInNormBeta), 2 * C * w);
        list.emplace_back(band(b, kInWeights), 2 * C * w * D);
        list.emplace_back(band(b, kInBias), D);
        list.emplace_back(band(b, kOutProjWeights), H * w * D);
        list.emplace_back(band(b, kOutProjBias), H * w);
    }
    list.emplace_back(kFinalNormGamma, D);
    list.emplace_back(kFinalNormBeta, D);
    list.emplace_back(kFilterWeights, H * k2);
    list.emplace_back(kFilterBias, k2);
    if (d.gainsEnabled != 0) {
        list.emplace_back(kGainWeights, H * S);
        list.emplace_back(kGainBias, S);
    }
    return list;
}

}  // namespace kv6::nnrt
