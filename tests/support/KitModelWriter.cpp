/*
 * Builds small model files in memory: a description object is filled from a configuration, with
 * seeded random or hand-set weights, and bytes() then turns it into the file's little-endian
 * bytes. The two kinds of model have their own builders and bytes() overloads, and container()
 * joins two finished byte blocks behind one header. The writers put down fields as they stand
 * without checking them against each other, so a field changed between building and writing
 * reaches the bytes even when it contradicts the rest. The put functions patch bytes already
 * written. Sizes are worked out in several places, which have to change together when the layout
 * does.
 */
#include "support/KitModelWriter.h"

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <stdexcept>

namespace kv6::test::kitmodel {

namespace fmt = kitsense::format;

// The generator is seeded on each call, so equal arguments give equal samples with the same
// standard library; the distribution's exact values may differ between libraries.
std::vector<float> noise(std::size_t n, unsigned seed, float amplitude)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-amplitude, amplitude);
    std::vector<float> v(n);
    for (float& x : v)
        x = d(rng);
    return v;
}

// Low byte first whatever the host's byte order: 0x0102 is appended as 02 01. The wider writers
// follow the same order.
void appendU16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void appendU32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void appendU64(std::vector<std::uint8_t>& out, std::uint64_t v)
{
    appendU32(out, static_cast<std::uint32_t>(v));
    appendU32(out, static_cast<std::uint32_t>(v >> 32));
}

// The float's bit pattern is copied with memcpy, which avoids an aliasing violation and keeps NaN
// payloads and negative zero as they are.
void appendF32(std::vector<std::uint8_t>& out, float v)
{
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    appendU32(out, bits);
}

void appendF64(std::vector<std::uint8_t>& out, double v)
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    appendU64(out, bits);
}

// Overwrites four bytes in place and never grows the vector. at() throws std::out_of_range past
// the end; a value that straddles the end has its first bytes written before the throw.
void putU32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes.at(offset + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(v >> (8 * i));
}

void putF32(std::vector<std::uint8_t>& bytes, std::size_t offset, float v)
{
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    putU32(bytes, offset, bits);
}

namespace {

// Nine significant digits are enough for any float to read back as the same float. Whole values
// come out without a decimal point, so 8.0f is written as 8.
std::string number(double v)
{
    std::ostringstream s;
    s.precision(9);
    s << v;
    return s.str();
}

// Gives a JSON array such as [8, 16], or [] for no values. Integers go through double and
// number(), so they stay plain digits only up to nine digits.
template <typename T>
std::string list(const std::vector<T>& values)
{
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i)
        out += (i == 0 ? "" : ", ") + number(static_cast<double>(values[i]));
    return out + "]";
}

// An empty shape gives 1, not 0, so callers must sort out absent tensors before asking for a size.
std::int64_t product(const std::vector<std::int64_t>& shape)
{
    std::int64_t n = 1;
    for (const std::int64_t d : shape)
        n *= d;
    return n;
}

}  // namespace

// Replaces the value where the key already stands, keeping the header's key order, and appends a
// new key at the end. The value is raw JSON text: a string has to bring its own quotes.
void Model1::set(const std::string& key, const std::string& value)
{
    for (auto& kv : keys)
        if (kv.first == key) {
            kv.second = value;
            return;
        }
    keys.emplace_back(key, value);
}

// Removes the first match and does nothing when the key is absent.
void Model1::erase(const std::string& key)
{
    for (auto it = keys.begin(); it != keys.end(); ++it)
        if (it->first == key) {
            // The erase invalidates the iterator, so the loop must end here.
            keys.erase(it);
            return;
        }
}

// The reference is to the model's own tensor, so edits through it show up in the next bytes()
// call. An unknown name throws instead of creating a tensor.
Tensor& Model1::tensor(const std::string& name)
{
    for (Tensor& t : tensors)
        if (t.name == name)
            return t;
    throw std::out_of_range("no tensor " + name);
}

// Finds a role's shape by walking the network from input to heads, carrying the width each stage
// hands to the next. An empty result means this configuration has no such tensor, for example a
// reverse direction in a streaming model or a stage beyond convChannels.
std::vector<std::int64_t> roleShape(const Model1Config& c, int role)
{
    const std::int64_t stages = static_cast<std::int64_t>(c.convChannels.size());
    // Holds the bin count less one, because a stage turns n bins into (n - 1) / 2 + 1. With 84
    // bins and one stage, 83 / 2 = 41, so 42 bins leave the stage.
    std::int64_t bins = c.inputBins - 1;
    std::int64_t in = 8;
    for (std::int64_t j = 0; j < stages; ++j) {
        const std::int64_t out = c.convChannels[static_cast<std::size_t>(j)];
        if (role == fmt::roleConvWeight(static_cast<int>(j)))
            return {out, in, 3, 3};
        if (role == fmt::roleConvBias(static_cast<int>(j)))
            return {out};
        in = out;
        bins /= 2;
    }
    const std::int64_t h = c.recurrentWidth;
    // A model that is not streaming runs each layer in both directions and joins the outputs, so
    // later layers and the heads read twice the recurrent width.
    const std::int64_t o = c.streaming ? h : 2 * h;
    if (role == fmt::kRoleProjectionWeight)
        return {c.projectionWidth, in * (bins + 1)};
    if (role == fmt::kRoleProjectionBias)
        return {c.projectionWidth};
    for (int l = 0; l < c.recurrentLayers; ++l)
        for (int reverse = 0; reverse < (c.streaming ? 1 : 2); ++reverse) {
            // Each recurrent matrix stacks three blocks of h rows. Only layer 0 reads the
            // projection; later ones read the output of the layer below.
            if (role == fmt::roleRecurrent(l, 0, reverse != 0))
                return {3 * h, l == 0 ? c.projectionWidth : o};
            if (role == fmt::roleRecurrent(l, 1, reverse != 0))
                return {3 * h, h};
            if (role == fmt::roleRecurrent(l, 2, reverse != 0) || role == fmt::roleRecurrent(l, 3, reverse != 0))
                return {3 * h};
        }
    // Output counts of the five heads, in head order.
    const std::int64_t heads[5] = {6, 6, 1, 6, 1};
    for (int k = 0; k < 5; ++k) {
        if (role == fmt::roleHeadWeight(k))
            return {heads[k], o};
        if (role == fmt::roleHeadBias(k))
            return {heads[k]};
    }
    return {};
}

// Writes the header keys and then one random tensor per role the configuration has. All tensors
// draw from one generator in role order, so a change to one shape also changes the values of every
// tensor after it.
Model1 model1(const Model1Config& c, unsigned seed)
{
    Model1 m;
    // Must halve exactly as roleShape does, or the final bin count in the header would disagree
    // with the projection weight's width.
    std::int64_t bins = c.inputBins - 1;
    for (std::size_t j = 0; j < c.convChannels.size(); ++j)
        bins /= 2;
    m.set(std::string(fmt::kKeyInputChannels), "8");
    m.set(std::string(fmt::kKeyInputBins), std::to_string(c.inputBins));
    m.set(std::string(fmt::kKeyProjectionWidth), std::to_string(c.projectionWidth));
    m.set(std::string(fmt::kKeyRecurrentWidth), std::to_string(c.recurrentWidth));
    m.set(std::string(fmt::kKeyRecurrentLayers), std::to_string(c.recurrentLayers));
    m.set(std::string(fmt::kKeyFinalBins), std::to_string(bins + 1));
    m.set(std::string(fmt::kKeyStreaming), c.streaming ? "true" : "false");
    m.set(std::string(fmt::kKeyConvChannels), list(c.convChannels));
    if (c.streaming)
        m.set(std::string(fmt::kKeyConvLookahead), list(c.lookahead));
    m.set(std::string(fmt::kKeyFeatureOffsets), list(std::vector<float>(8, 0.0f)));
    m.set(std::string(fmt::kKeyFeatureScales), list(std::vector<float>(8, 1.0f)));
    m.set(std::string(fmt::kKeyDomain), "\"realtime_good\"");
    m.set(std::string(fmt::kKeyThresholds),
          "{\"kick\": 0.7, \"snare\": 0.65, \"hh\": 0.65, \"toms\": 0.7, \"ride\": 0.7, \"crash\": 0.7}");
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> weight(-c.weightScale, c.weightScale);
    for (int r = 0; r < fmt::kRoleCount; ++r) {
        std::vector<std::int64_t> shape = roleShape(c, r);
        // Roles absent from this configuration are left out; product() would otherwise give them
        // one value.
        if (shape.empty())
            continue;
        Tensor t;
        t.name = fmt::roleName(r);
        t.data.resize(static_cast<std::size_t>(product(shape)));
        for (float& v : t.data)
            v = weight(rng);
        t.shape = std::move(shape);
        m.tensors.push_back(std::move(t));
    }
    return m;
}

// Keys and values go in unescaped. Every key is followed by a comma because the tensor list always
// comes last, which also keeps the text well formed when there are no keys.
std::string headerText(const Model1& m)
{
    std::string text = "{";
    for (const auto& [key, value] : m.keys)
        text += "\"" + key + "\": " + value + ", ";
    text += "\"" + std::string(fmt::kKeyTensors) + "\": [";
    for (std::size_t i = 0; i < m.tensors.size(); ++i) {
        const Tensor& t = m.tensors[i];
        // A non-empty shapeText replaces the real dimensions, so the header can state a shape that
        // the data does not have.
        std::string shape = t.shapeText;
        if (shape.empty())
            for (std::size_t d = 0; d < t.shape.size(); ++d)
                shape += (d == 0 ? "" : ", ") + std::to_string(t.shape[d]);
        text += (i == 0 ? "" : ", ") + std::string(fmt::kTensorOpener) + " \"" + t.name + "\", " +
                std::string(fmt::kShapeKey) + ": [" + shape + "]}";
    }
    return text + "]}";
}

// Layout: magic, header length in bytes, header text, then the tensors' floats back to back
// without padding. The data follows list order and its length comes from t.data, not from the
// shape, so reordering tensors moves both their entries and their data.
std::vector<std::uint8_t> bytes(const Model1& m)
{
    const std::string text = headerText(m);
    std::vector<std::uint8_t> out;
    appendU32(out, m.magic);
    appendU32(out, static_cast<std::uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    for (const Tensor& t : m.tensors)
        for (const float v : t.data)
            appendF32(out, v);
    return out;
}

// A model whose weights are set by hand so that its response to a click can be worked out. It
// starts from model1() for the keys and shapes, then clears every weight, so the seed has no
// effect and any weight not set below is zero.
Model1 designedClickModel()
{
    Model1Config c;
    c.convChannels = {8};
    c.lookahead = {0};
    c.projectionWidth = 8;
    c.recurrentWidth = 8;
    c.recurrentLayers = 1;
    Model1 m = model1(c, 1);
    for (Tensor& t : m.tensors)
        std::fill(t.data.begin(), t.data.end(), 0.0f);
    // Flux: channel o's newest frame minus its middle one, on the band row itself.
    Tensor& conv = m.tensor(fmt::roleName(fmt::roleConvWeight(0)));
    // Weights are indexed as output, input, frame, band with 8 inputs and a 3 by 3 kernel. For o =
    // 1 the newest frame's centre is ((8 + 1) * 3 + 2) * 3 + 1 = 88 and the middle frame's is 85.
    for (int o = 0; o < 8; ++o) {
        conv.data[static_cast<std::size_t>(((o * 8 + o) * 3 + 2) * 3 + 1)] = 1.0f;
        conv.data[static_cast<std::size_t>(((o * 8 + o) * 3 + 1) * 3 + 1)] = -1.0f;
    }
    // The mean flux over the 42 output rows of each channel.
    Tensor& projection = m.tensor(fmt::roleName(fmt::kRoleProjectionWeight));
    // A projection row holds 8 channels of 42 values, 336 in all, so row 1 reads its own channel
    // from index 336 + 42 = 378. The 42 has to match the bins roleShape leaves after the single
    // stage.
    for (int d = 0; d < 8; ++d)
        for (int f = 0; f < 42; ++f)
            projection.data[static_cast<std::size_t>(d * 8 * 42 + d * 42 + f)] = 1.0f / 42.0f;
    // Candidate rows 16 ... 23 take the projection; the update gate is shut.
    Tensor& input = m.tensor(fmt::roleName(fmt::roleRecurrent(0, 0)));
    for (int u = 0; u < 8; ++u)
        input.data[static_cast<std::size_t>((16 + u) * 8 + u)] = 0.25f;
    Tensor& inputBias = m.tensor(fmt::roleName(fmt::roleRecurrent(0, 2)));
    // Rows 8 ... 15 are the update gate; a sigmoid of -30 is about 1e-13, so practically nothing
    // of the previous state is carried over.
    for (int u = 0; u < 8; ++u)
        inputBias.data[static_cast<std::size_t>(8 + u)] = -30.0f;
    // Lane l's onset logit reads stem channel l + 1: far below 0 in silence, far above for
    // a click's first frame, below the threshold for the frames after it.
    Tensor& onset = m.tensor(fmt::roleName(fmt::roleHeadWeight(0)));
    Tensor& onsetBias = m.tensor(fmt::roleName(fmt::roleHeadBias(0)));
    // The logit is 20 * x - 14: -14 for a channel at 0, 0 at 0.7 and 6 at 1. Channels 0 and 7 feed
    // no lane. The row stride of 8 holds for a streaming model, whose heads are as wide as the
    // recurrent layer.
    for (int l = 0; l < 6; ++l) {
        onset.data[static_cast<std::size_t>(l * 8 + l + 1)] = 20.0f;
        onsetBias.data[static_cast<std::size_t>(l)] = -14.0f;
    }
    // These heads' weights stay zero, so their bias alone sets a constant output.
    std::fill(m.tensor(fmt::roleName(fmt::roleHeadBias(1))).data.begin(),
              m.tensor(fmt::roleName(fmt::roleHeadBias(1))).data.end(), 0.8f);
    m.tensor(fmt::roleName(fmt::roleHeadBias(2))).data[0] = 0.5f;
    return m;
}

Model2Config representativeModel2()
{
    Model2Config c;
    c.fftSize = 2048;
    c.bandCount = 64;
    c.channels = {32, 64, 64};
    c.strides = {1, 2, 2};
    c.delays = {0, 1, 1};
    c.denseWidth = 128;
    c.hiddenSize = 128;
    return c;
}

// Derives the layer table, lags and bands from the configuration, then appends every parameter to
// one flat list. That list has no names or offsets, so the order of the steps below is the format.
// Channels must not be empty, and strides and delays need an entry for each channel.
Model2 model2(const Model2Config& c, unsigned seed)
{
    Model2 m;
    m.version = c.version;
    m.extraLagFrames = c.extraLagFrames;
    m.denseWidth = c.denseWidth;
    m.hiddenSize = c.hiddenSize;
    m.outputCount = c.outputCount;
    m.bandCount = c.bandCount;
    m.fftSize = c.fftSize;
    std::int32_t delays = 0;
    for (std::size_t j = 0; j < c.channels.size(); ++j) {
        Model2Layer l;
        l.inChannels = j == 0 ? 1 : m.layers.back().outChannels;
        l.inHeight = j == 0 ? c.bandCount : m.layers.back().outHeight;
        l.outChannels = c.channels[j];
        l.stride = c.strides[j];
        // Rounds up, so a partial last step still gives a row: 64 bands with strides 1, 2, 2 give
        // heights 64, 32 and 16.
        l.outHeight = (l.inHeight + l.stride - 1) / l.stride;
        l.delay = c.delays[j];
        delays += l.delay;
        m.layers.push_back(l);
    }
    m.layerCount = static_cast<std::int32_t>(m.layers.size());
    m.totalLagFrames = c.extraLagFrames + delays;
    // Equal bands starting at bin 1, leaving out bin 0. With an FFT of 2048 and 64 bands each is
    // 16 bins wide, and the last covers bins 1009 ... 1024. When the division has a remainder, the
    // top bins fall in no band.
    const std::int32_t width = (c.fftSize / 2) / c.bandCount;
    for (std::int32_t b = 0; b < c.bandCount; ++b) {
        m.bandStart.push_back(1 + b * width);
        m.bandWidth.push_back(width);
    }

    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> weight(-c.weightScale, c.weightScale);
    const auto random = [&](std::int64_t n, float scale) {
        for (std::int64_t i = 0; i < n; ++i)
            m.parameters.push_back(weight(rng) * scale);
    };
    // Each layer's 3 by 3 kernels are followed directly by its biases, before the next layer
    // starts.
    for (const Model2Layer& l : m.layers) {
        random(std::int64_t{l.outChannels} * 9 * l.inChannels, 1.0f);
        random(l.outChannels, 0.5f);
    }
    for (std::int32_t b = 0; b < c.bandCount; ++b)
        m.parameters.push_back(-4.0f + weight(rng));  // bandMean
    for (std::int32_t b = 0; b < c.bandCount; ++b)
        m.parameters.push_back(0.5f);  // bandScale
    // A periodic Hann window: 0 at n = 0 and 1 at fftSize / 2, with no closing zero.
    for (std::int32_t n = 0; n < c.fftSize; ++n)
        m.parameters.push_back(static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * n / c.fftSize)));
    // Each band's weights sum to 1, so a band is the mean of its bins.
    for (std::int32_t b = 0; b < c.bandCount; ++b)
        for (std::int32_t j = 0; j < m.bandWidth[static_cast<std::size_t>(b)]; ++j)
            m.parameters.push_back(1.0f / static_cast<float>(m.bandWidth[static_cast<std::size_t>(b)]));
    const Model2Layer& last = m.layers.back();
    const std::int64_t flat = std::int64_t{last.outChannels} * last.outHeight;
    // Shrinks the dense weights as their fan-in grows, so that the sums stay of similar size. 64
    // channels of height 16 give 1024 inputs and a factor of 1 / 32.
    const float flatScale = 1.0f / std::sqrt(static_cast<float>(flat));
    const std::int64_t d = c.denseWidth, h = c.hiddenSize, o = c.outputCount;
    random(flat * d, flatScale);
    random(d, 0.5f);
    random(d * 3 * h, 1.0f);
    random(h * 3 * h, 1.0f);
    random(3 * h, 0.5f);
    random(3 * h, 0.5f);
    random(h * o, 1.0f);
    random(o, 0.5f);

    // Two small trees: a split with two leaves, and a lone leaf. With the base, the leaves add up
    // to 0.1 + 0.25 + 0.05 = 0.4 on the left and -0.1 on the right. The leaf nodes rely on the
    // node type's default for isLeaf.
    const auto ensemble = [](int featureLimit) {
        Model2Ensemble e;
        e.base = 0.1;
        e.threshold = 0.5f;
        std::vector<Model2Node> split(3);
        split[0].isLeaf = 0;
        split[0].feature = static_cast<std::int16_t>(featureLimit);
        split[0].splitValue = 0.5;
        split[0].left = 1;
        split[0].right = 2;
        split[0].missingGoesLeft = 1;
        split[1].leafValue = 0.25;
        split[2].leafValue = -0.25;
        std::vector<Model2Node> leaf(1);
        leaf[0].leafValue = 0.05;
        e.trees = {split, leaf};
        return e;
    };
    for (int k = 0; k < 10; ++k)
        m.ensembles.push_back(ensemble(32));
    if (c.version == 2)
        for (int k = 0; k < 4; ++k)
            m.extended.push_back(ensemble(k < 2 ? 69 : 122));
    return m;
}

// Counts from the shape fields rather than from m.parameters, giving an independent figure for the
// list model2() fills. Each term matches one step there. For representativeModel2() it comes to
// 289216 plus 129 for each output.
std::int64_t parameterCount(const Model2& m)
{
    std::int64_t n = 0;
    for (const Model2Layer& l : m.layers)
        n += std::int64_t{l.outChannels} * (9 * std::int64_t{l.inChannels} + 1);
    std::int64_t widths = 0;
    for (const std::int32_t w : m.bandWidth)
        widths += w;
    const Model2Layer& last = m.layers.back();
    const std::int64_t flat = std::int64_t{last.outChannels} * last.outHeight;
    const std::int64_t d = m.denseWidth, h = m.hiddenSize, o = m.outputCount;
    return n + 2 * std::int64_t{m.bandCount} + m.fftSize + widths + flat * d + d + 3 * h * d + 3 * h * h + 6 * h + h * o + o;
}

// Position of the ensemble marker, not of the first ensemble, which follows it. It uses the actual
// list sizes; the 24 is a layer's six 4-byte fields, so a new field in bytes() has to be counted
// here too.
std::size_t ensembleOffset(const Model2& m)
{
    return 96 + 24 * m.layers.size() + 4 * (m.bandStart.size() + m.bandWidth.size()) + 4 * m.parameters.size();
}

namespace {

void appendEnsembles(std::vector<std::uint8_t>& out, const std::vector<Model2Ensemble>& ensembles)
{
    for (const Model2Ensemble& e : ensembles) {
        appendF64(out, e.base);
        appendF32(out, e.threshold);
        appendU32(out, static_cast<std::uint32_t>(e.trees.size()));
        for (const auto& tree : e.trees) {
            appendU32(out, static_cast<std::uint32_t>(tree.size()));
            // A node takes 24 bytes: two doubles, three 16-bit fields and two flag bytes. An
            // ensemble from model2() is therefore 16 + (4 + 72) + (4 + 24) = 120 bytes.
            for (const Model2Node& n : tree) {
                appendF64(out, n.splitValue);
                appendF64(out, n.leafValue);
                appendU16(out, static_cast<std::uint16_t>(n.feature));
                appendU16(out, static_cast<std::uint16_t>(n.left));
                appendU16(out, static_cast<std::uint16_t>(n.right));
                out.push_back(n.isLeaf);
                out.push_back(n.missingGoesLeft);
            }
        }
    }
}

}  // namespace

// List lengths are not written beside the lists; layerCount and bandCount are separate fields,
// written as they stand even if they differ from the lists.
std::vector<std::uint8_t> bytes(const Model2& m)
{
    std::vector<std::uint8_t> out;
    appendU32(out, m.magic);
    appendU32(out, m.version);
    out.insert(out.end(), m.identity.begin(), m.identity.end());
    for (const std::int32_t v : {m.totalLagFrames, m.extraLagFrames, m.denseWidth, m.hiddenSize, m.outputCount,
                                 m.bandCount, m.fftSize, m.hopSize, m.layerCount})
        appendU32(out, static_cast<std::uint32_t>(v));
    for (const std::int32_t v : m.outputIndex)
        appendU32(out, static_cast<std::uint32_t>(v));
    for (const Model2Layer& l : m.layers)
        for (const std::int32_t v : {l.inChannels, l.outChannels, l.inHeight, l.outHeight, l.stride, l.delay})
            appendU32(out, static_cast<std::uint32_t>(v));
    for (const std::int32_t v : m.bandStart)
        appendU32(out, static_cast<std::uint32_t>(v));
    for (const std::int32_t v : m.bandWidth)
        appendU32(out, static_cast<std::uint32_t>(v));
    for (const float v : m.parameters)
        appendF32(out, v);
    appendU32(out, m.ensembleMarker);
    appendEnsembles(out, m.ensembles);
    // The presence of extended ensembles decides this section, not the version field, so changing
    // the version alone neither adds nor removes it.
    if (!m.extended.empty()) {
        for (const std::uint32_t v : m.extendedHeader)
            appendU32(out, v);
        appendEnsembles(out, m.extended);
    }
    out.insert(out.end(), m.trailing.begin(), m.trailing.end());
    return out;
}

// Always 24 bytes. The two sizes are taken as given, so a header can announce lengths that its
// contents do not have.
std::vector<std::uint8_t> containerHeader(std::uint32_t magic, std::uint32_t version, std::uint64_t a, std::uint64_t b)
{
    std::vector<std::uint8_t> out;
    appendU32(out, magic);
    appendU32(out, version);
    appendU64(out, a);
    appendU64(out, b);
    return out;
}

// The first model starts at byte 24 and the second right after it, with no padding; only the sizes
// in the header mark where one ends.
std::vector<std::uint8_t> container(const std::vector<std::uint8_t>& model1, const std::vector<std::uint8_t>& model2)
{
    std::vector<std::uint8_t> out = containerHeader(fmt::kContainerMagic, fmt::kContainerVersion, model1.size(), model2.size());
    out.insert(out.end(), model1.begin(), model1.end());
    out.insert(out.end(), model2.begin(), model2.end());
    return out;
}

}  // namespace kv6::test::kitmodel
