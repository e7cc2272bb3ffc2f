/*
 * Builds stem models in memory as a description, stream settings and a list of tensors, then hands
 * them out as a tensor store or as file bytes. A shape becomes a description through describe();
 * random() and identity() then create each required tensor, shaped with the help of matrixRows(),
 * and fill in its values. store() and bytes() read the same public members in list order and check
 * nothing, so an edit made through tensor() or remove() reaches both outputs, even one that leaves
 * the model damaged.
 */
#include "support/StemModelBuilder.h"

#include "analysis/nnrt/StemModelFile.h"
#include "runtime/Bytes.h"

#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>

namespace kv6::test {

using namespace kv6::nnrt;

ModelShape representativeShape()
{
    ModelShape s;
    s.channels = 2;
    s.frameLength = 2048;
    s.modelDim = 256;
    s.layers = 6;
    s.heads = 8;
    s.ffnMultiplier = 4;
    s.binHidden = 16;
    s.window = 64;
    s.taps = 3;
    s.gains = 1;
    s.lookahead = 1;
    s.bands = 32;
    s.sources = 7;
    return s;
}

ModelDescription describe(const ModelShape& s)
{
    ModelDescription d;
    d.channelCount = s.channels;
    d.binCount = s.frameLength / 2 + 1;
    d.modelDim = s.modelDim;
    d.layerCount = s.layers;
    d.headCount = s.heads;
    d.ffnMultiplier = s.ffnMultiplier;
    d.binHiddenWidth = s.binHidden;
    d.attentionWindow = s.window;
    d.tapCount = s.taps;
    d.gainsEnabled = s.gains;
    d.filterLookahead = s.lookahead;
    d.bandCount = s.bands;
    d.sourceCount = s.sources;
    std::int32_t start = 0;
    for (std::int32_t b = 0; b < s.bands; ++b) {
        // Each end is computed from the total, not by adding a rounded width, so the bands leave
        // no gap and the last one ends exactly at binCount. 1025 bins in 32 bands give 31 bands of
        // 32 bins and a last one of 33. The product is taken in 64 bits so that it cannot
        // overflow.
        const std::int32_t end = static_cast<std::int32_t>(static_cast<std::int64_t>(d.binCount) * (b + 1) / s.bands);
        d.bandStarts.push_back(start);
        d.bandWidths.push_back(end - start);
        start = end;
    }
    return d;
}

StreamSettings hannStream(std::int32_t frameLength, std::int32_t hop, std::int32_t delayFrames, std::int32_t sources)
{
    StreamSettings s;
    s.frameLength = frameLength;
    s.hop = hop;
    s.centerOffset = frameLength / 2;
    s.delayFrames = delayFrames;
    s.transformScale = static_cast<float>(1.0 / std::sqrt(static_cast<double>(frameLength)));
    for (std::int32_t j = 0; j < frameLength; ++j) {
        // Dividing by frameLength, not frameLength - 1, makes the window periodic: length 4 gives
        // 0, 0.5, 1, 0.5, and points half a frame apart add up to 1.
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * j / frameLength);
        s.window.push_back(static_cast<float>(w));
        // Squares the rounded float, not w, so that normWindow matches the window values actually
        // stored.
        s.normWindow.push_back(static_cast<float>(w) * static_cast<float>(w));
    }
    for (std::int32_t i = 0; i < sources; ++i)
        s.sourceOrder.push_back(i);
    return s;
}

std::int32_t matrixRows(const ModelDescription& d, std::uint32_t id)
{
    // The row count follows effectiveTaps(), not the raw tapCount. Each coefficient takes two
    // rows, real and imaginary: 1 effective tap, 7 sources and 2 channels give 28.
    const std::int32_t taps = effectiveTaps(d);
    if (id == tensorid::kFilterWeights)
        return 2 * taps * d.sourceCount * d.channelCount;
    if (id == tensorid::kGainWeights)
        return d.sourceCount;
    // This range must be tested before the 0x1000 one, which these ids would also pass. The two
    // remainders reduce an id to its slot: 0x2000 + 64 + 16 + 3 gives 3.
    if (id >= 0x2000) {
        const std::int32_t k = static_cast<std::int32_t>((id - 0x2000) % 64) % 16;
        if (k == tensorid::kQueryWeights || k == tensorid::kKeyWeights || k == tensorid::kValueWeights
            || k == tensorid::kOutWeights || k == tensorid::kFfn2Weights)
            return d.modelDim;
        if (k == tensorid::kFfn1Weights)
            return d.modelDim * d.ffnMultiplier;
        return 0;
    }
    if (id >= 0x1000) {
        // The band number indexes bandWidths directly, so the id has to belong to this same
        // description.
        const std::int32_t band = static_cast<std::int32_t>((id - 0x1000) / 16);
        const std::int32_t k = static_cast<std::int32_t>((id - 0x1000) % 16);
        if (k == tensorid::kInWeights)
            return d.modelDim;
        if (k == tensorid::kOutProjWeights)
            return d.binHiddenWidth * d.bandWidths[band];
    }
    return 0;
}

namespace {

// Picks out the tensors that random() centres on 1 instead of 0, using the same id arithmetic as
// matrixRows().
bool isNormGamma(std::uint32_t id)
{
    if (id == tensorid::kFinalNormGamma)
        return true;
    if (id >= 0x2000) {
        const auto k = ((id - 0x2000) % 64) % 16;
        return k == tensorid::kNormGamma || k == tensorid::kFfnNormGamma;
    }
    if (id >= 0x1000)
        return (id - 0x1000) % 16 == tensorid::kInNormGamma;
    return false;
}

std::vector<BuiltTensor> shapedTensors(const ModelDescription& d)
{
    validateDescription(d);
    std::vector<BuiltTensor> out;
    for (const auto& [id, count] : requiredTensors(d)) {
        BuiltTensor t;
        t.id = id;
        const std::int32_t rows = matrixRows(d, id);
        // Zero rows marks a vector, which also keeps the division from running on zero. A count of
        // 128 with 16 rows becomes 16 by 8.
        if (rows > 0)
            t.shape = {rows, static_cast<std::int32_t>(count / static_cast<std::uint64_t>(rows))};
        else
            t.shape = {static_cast<std::int32_t>(count)};
        t.values.assign(static_cast<std::size_t>(count), 0.0f);
        out.push_back(std::move(t));
    }
    return out;
}

}  // namespace

StemModelBuilder StemModelBuilder::random(const ModelDescription& d, const StreamSettings& s, std::uint32_t seed)
{
    StemModelBuilder b;
    b.description = d;
    b.stream = s;
    b.tensors = shapedTensors(d);
    // One generator runs through all tensors in list order, so adding or reordering a tensor
    // changes the values of those after it, even with the same seed.
    std::mt19937 rng(seed);
    for (BuiltTensor& t : b.tensors) {
        float scale = 0.1f;
        float centre = 0.0f;
        if (t.shape.size() == 2 && t.shape[1] > 0) {
            // The bound shrinks with the column count: 64 columns give +-0.125. Vectors keep
            // +-0.1, around 1 for norm gains and around 0 otherwise.
            scale = 1.0f / std::sqrt(static_cast<float>(t.shape[1]));
        } else if (isNormGamma(t.id)) {
            centre = 1.0f;
        }
        std::uniform_real_distribution<float> u(centre - scale, centre + scale);
        for (float& v : t.values)
            v = u(rng);
    }
    return b;
}

StemModelBuilder StemModelBuilder::identity(const ModelDescription& d, const StreamSettings& s)
{
    StemModelBuilder b;
    b.description = d;
    b.stream = s;
    b.tensors = shapedTensors(d);
    // Filter value 2r is the real part of coefficient r = (t S + s) C + c; tap 0 is t = 0.
    BuiltTensor& bias = b.tensor(tensorid::kFilterBias);
    // Tap 0 fills the front of the bias, so the entries of later taps stay zero. With 2 channels,
    // source 1 channel 0 is index 4, and index 5, its imaginary part, stays zero.
    for (std::int32_t src = 0; src < d.sourceCount; ++src)
        for (std::int32_t c = 0; c < d.channelCount; ++c)
            bias.values[2 * static_cast<std::size_t>(src * d.channelCount + c)] = 1.0f;
    // The gain bias is looked up only when gains are enabled, because tensor() throws for an id
    // that is not in the list.
    if (d.gainsEnabled != 0)
        for (float& v : b.tensor(tensorid::kGainBias).values)
            v = 40.0f;  // sigmoid(40) rounds to 1 in single precision
    return b;
}

// Returns the first match. The reference points into the tensors vector, so it must not be kept
// across remove() or an insertion.
BuiltTensor& StemModelBuilder::tensor(std::uint32_t id)
{
    for (BuiltTensor& t : tensors)
        if (t.id == id)
            return t;
    throw std::out_of_range("no tensor " + std::to_string(id));
}

const BuiltTensor& StemModelBuilder::tensor(std::uint32_t id) const
{
    // The cast is sound because the other overload only searches and modifies nothing.
    return const_cast<StemModelBuilder*>(this)->tensor(id);
}

void StemModelBuilder::remove(std::uint32_t id)
{
    std::erase_if(tensors, [id](const BuiltTensor& t) { return t.id == id; });
}

TensorStore StemModelBuilder::store() const
{
    TensorStore store;
    std::size_t total = 0;
    for (const BuiltTensor& t : tensors)
        total += t.values.size();
    // The blob gets its full size before any view is made; growing it later could move the storage
    // and leave earlier views dangling.
    store.blob.resize(total);
    std::size_t next = 0;
    for (const BuiltTensor& t : tensors) {
        float* data = store.blob.data() + next;
        std::copy(t.values.begin(), t.values.end(), data);
        store.tensors[t.id] = TensorView{data, t.values.size(), t.shape};
        next += t.values.size();
    }
    return store;
}

std::vector<std::uint8_t> StemModelBuilder::bytes() const
{
    using core::appendLe;
    std::vector<std::uint8_t> out(kStemModelMagic, kStemModelMagic + 4);
    appendLe(out, kStemModelVersion);
    const ModelDescription& d = description;
    // The order of these fields and of the arrays after them is the file layout. Widths go before
    // starts, and the arrays carry no length of their own, so resizing one shifts everything
    // behind it.
    for (std::int32_t v : {d.channelCount, d.binCount, d.modelDim, d.layerCount, d.headCount, d.ffnMultiplier,
                           d.binHiddenWidth, d.attentionWindow, d.tapCount, d.gainsEnabled, d.filterLookahead,
                           d.bandCount, d.sourceCount})
        appendLe(out, static_cast<std::uint32_t>(v));
    for (std::int32_t v : d.bandWidths)
        appendLe(out, static_cast<std::uint32_t>(v));
    for (std::int32_t v : d.bandStarts)
        appendLe(out, static_cast<std::uint32_t>(v));
    const StreamSettings& s = stream;
    for (std::int32_t v : {s.frameLength, s.hop, s.centerOffset, s.delayFrames})
        appendLe(out, static_cast<std::uint32_t>(v));
    auto appendFloat = [&](float v) {
        std::uint32_t bits = 0;
        // Copies the bit pattern, so the value survives exactly: 1.0f is written as 0x3F800000.
        std::memcpy(&bits, &v, 4);
        appendLe(out, bits);
    };
    appendFloat(s.transformScale);
    for (float v : s.window)
        appendFloat(v);
    for (float v : s.normWindow)
        appendFloat(v);
    for (std::int32_t v : s.sourceOrder)
        appendLe(out, static_cast<std::uint32_t>(v));
    // Counts the tensors present, so after remove() the file still agrees with itself and merely
    // lacks that id. For each tensor the dimensions are written, but not the number of values.
    appendLe(out, static_cast<std::uint32_t>(tensors.size()));
    for (const BuiltTensor& t : tensors) {
        appendLe(out, t.id);
        appendLe(out, static_cast<std::uint32_t>(t.shape.size()));
        for (std::int32_t dim : t.shape)
            appendLe(out, static_cast<std::uint32_t>(dim));
        for (float v : t.values)
            appendFloat(v);
    }
    return out;
}

}  // namespace kv6::test
