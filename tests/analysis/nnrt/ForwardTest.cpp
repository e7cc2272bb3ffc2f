// The forward pass against a plain double-precision model, its three time-attention
// variants, the cache bookkeeping, the position rebase and the attention kernels.
#include "analysis/nnrt/Engine.h"
#include "nnrt/NnrtTestUtil.h"
#include "nnrt/ReferenceModel.h"
#include "support/StemModelBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace kv6::nnrt;
using kv6::test::describe;
using kv6::test::hannStream;
using kv6::test::ModelShape;
using kv6::test::StemModelBuilder;
using kv6::test::nn::availableLevels;
using kv6::test::nn::noise;
using kv6::test::nn::ReferenceModel;
using kv6::test::nn::sameBits;

// One frame's input as the engine's planes layout for a call of n frames.
std::vector<float> callInput(const std::vector<std::vector<double>>& frames, std::size_t first, int n, int planes,
                             int bins)
{
    std::vector<float> in(static_cast<std::size_t>(planes) * bins * n);
    for (int j = 0; j < planes; ++j)
        for (int f = 0; f < bins; ++f)
            for (int t = 0; t < n; ++t)
                in[(static_cast<std::size_t>(j) * bins + f) * n + t] = static_cast<float>(frames[first + t][j * bins + f]);
    return in;
}

std::vector<std::vector<double>> randomFrames(std::size_t count, int planes, int bins, unsigned seed)
{
    std::vector<std::vector<double>> frames;
    for (std::size_t i = 0; i < count; ++i) {
        const auto v = noise(static_cast<std::size_t>(planes) * bins, seed + static_cast<unsigned>(i), 2.0f);
        frames.emplace_back(v.begin(), v.end());
    }
    return frames;
}

// Runs the frames through the engine in calls of the given sizes; returns per frame the
// values v F + f (taken at (v F + f) n + t of each call's output).
std::vector<std::vector<float>> runCalls(Engine& e, const std::vector<std::vector<double>>& frames,
                                         const std::vector<int>& calls)
{
    const int planes = 2 * e.channelCount;
    const int F = e.binCount;
    const int V = e.filterValues + e.gainValues;
    std::vector<std::vector<float>> outputs;
    std::size_t next = 0;
    std::vector<float> out;
    for (int n : calls) {
        const auto in = callInput(frames, next, n, planes, F);
        e.forward(in.data(), n, out);
        EXPECT_EQ(out.size(), static_cast<std::size_t>(n) * F * V);
        for (int t = 0; t < n; ++t) {
            std::vector<float> frame(static_cast<std::size_t>(V) * F);
            for (int v = 0; v < V; ++v)
                for (int f = 0; f < F; ++f)
                    frame[static_cast<std::size_t>(v) * F + f] = out[(static_cast<std::size_t>(v) * F + f) * n + t];
            outputs.push_back(std::move(frame));
        }
        next += static_cast<std::size_t>(n);
    }
    return outputs;
}

ModelShape forwardShape()
{
    ModelShape s;
    s.layers = 2;
    s.window = 4;
    s.taps = 2;
    s.gains = 1;
    s.binHidden = 3;
    return s;
}

// Calls of 1 (single-frame path), 5 (block path, more frames than the ring of 3), 3 (frame
// 2 of a call at (v F + f) 3 + 2) and so on, with the fast kernels and the general
// variant, at every kernel level this CPU runs.
TEST(ForwardPass, MatchesTheDoublePrecisionModelOnEveryPath)
{
    const ModelDescription d = describe(forwardShape());
    const auto builder = StemModelBuilder::random(d, hannStream(64, 32, 0, 2), 21);
    const auto frames = randomFrames(17, 4, d.binCount, 100);
    ReferenceModel reference(builder);
    std::vector<std::vector<double>> want;
    for (const auto& f : frames)
        want.push_back(reference.step(f));

    const std::vector<std::vector<int>> splits = {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
                                                  {5, 3, 1, 8},
                                                  {3, 1, 3, 10}};
    for (int level : availableLevels())
        for (bool fast : {true, false})
            for (const auto& calls : splits) {
                TensorStore store = builder.store();
                Engine e(d, store, {.kernelLevel = level, .workers = 0});
                ASSERT_EQ(e.fastCachedAttention, 1);
                e.fastCachedAttention = fast ? 1 : 0;
                const auto got = runCalls(e, frames, calls);
                EXPECT_EQ(e.position, 17);
                for (std::size_t t = 0; t < frames.size(); ++t)
                    for (std::size_t i = 0; i < got[t].size(); ++i)
                        ASSERT_NEAR(got[t][i], want[t][i], 2e-4 * (1.0 + std::fabs(want[t][i])))
                            << "level " << level << " fast " << fast << " calls " << calls.size() << " frame " << t
                            << " value " << i;
            }
}

// The single-frame path, the block path and the general variant agree far tighter than
// the double model can show.
TEST(ForwardPass, TimeAttentionVariantsAgreeWithinFloatPrecision)
{
    const ModelDescription d = describe(forwardShape());
    const auto builder = StemModelBuilder::random(d, hannStream(64, 32, 0, 2), 22);
    const auto frames = randomFrames(12, 4, d.binCount, 200);
    auto run = [&](bool fast, const std::vector<int>& calls) {
        TensorStore store = builder.store();
        Engine e(d, store, {.kernelLevel = 0});
        e.fastCachedAttention = fast ? 1 : 0;
        return runCalls(e, frames, calls);
    };
    const auto single = run(true, std::vector<int>(12, 1));
    const auto general = run(false, std::vector<int>(12, 1));
    const auto block = run(true, {4, 4, 4});
    for (std::size_t t = 0; t < single.size(); ++t)
        for (std::size_t i = 0; i < single[t].size(); ++i) {
            ASSERT_NEAR(general[t][i], single[t][i], 1e-5f * (1.0f + std::fabs(single[t][i])));
            ASSERT_NEAR(block[t][i], single[t][i], 1e-5f * (1.0f + std::fabs(single[t][i])));
        }
}

TEST(ForwardPass, NoLayersGivesTheHeadOfTheBandTokens)
{
    ModelShape shape = forwardShape();
    shape.layers = 0;
    const ModelDescription d = describe(shape);
    const auto builder = StemModelBuilder::random(d, hannStream(64, 32, 0, 2), 23);
    const auto frames = randomFrames(4, 4, d.binCount, 300);
    ReferenceModel reference(builder);
    TensorStore store = builder.store();
    Engine e(d, store, {.kernelLevel = availableLevels().back(), .workers = 0});
    const auto got = runCalls(e, frames, {1, 3});
    EXPECT_EQ(e.position, 4);
    for (std::size_t t = 0; t < frames.size(); ++t) {
        const auto want = reference.step(frames[t]);
        for (std::size_t i = 0; i < want.size(); ++i)
            ASSERT_NEAR(got[t][i], want[i], 1e-4 * (1.0 + std::fabs(want[i])));
    }
}

TEST(ForwardPass, SlotsFillTheRingThenReplaceTheOldest)
{
    ModelShape shape;
    shape.window = 3;  // a ring of 2
    const ModelDescription d = describe(shape);
    const auto builder = StemModelBuilder::random(d, hannStream(64, 32, 0, 2), 24);
    TensorStore store = builder.store();
    Engine e(d, store, {.kernelLevel = 0});
    const auto in = noise(4 * 33 * 4, 1);
    std::vector<float> out;
    e.forward(in.data(), 4, out);
    EXPECT_EQ(e.frameSlots, (std::vector<std::int32_t>{0, 1, 0, 1}));
    EXPECT_EQ(e.cacheFill[0], 2);
    EXPECT_EQ(e.cacheHead[0], 0);

    shape.window = 4;  // a ring of 3
    const ModelDescription d4 = describe(shape);
    const auto b4 = StemModelBuilder::random(d4, hannStream(64, 32, 0, 2), 25);
    TensorStore s4 = b4.store();
    Engine e4(d4, s4, {.kernelLevel = 0});
    for (int i = 0; i < 10; ++i)
        e4.forward(in.data(), 1, out);
    EXPECT_EQ(e4.cacheFill[0], 3);
    EXPECT_EQ(e4.cacheHead[0], 1);  // 7 replacements after the ring filled
    e4.forward(in.data(), 1, out);
    EXPECT_EQ(e4.frameSlots[0], 1);
    EXPECT_EQ(e4.cacheHead[0], 2);
}

// Position 4,092 and a call of 4 with W = 64: the cached keys are rotated back by
// 4,029 positions and the position ends at 67. The outputs are those of an engine that
// saw the same last 63 frames from position 0.
TEST(ForwardPass, PositionRebaseChangesNoOutput)
{
    ModelShape shape;
    shape.window = 64;
    shape.frameLength = 8;
    shape.bands = 2;
    shape.channels = 1;
    shape.sources = 1;
    shape.binHidden = 1;
    const ModelDescription d = describe(shape);
    const auto builder = StemModelBuilder::random(d, hannStream(8, 4, 0, 1), 26);
    const auto frames = randomFrames(4096, 2, d.binCount, 400);

    TensorStore storeA = builder.store();
    Engine a(d, storeA, {.kernelLevel = 0});
    std::vector<float> out;
    for (int t = 0; t < 4092; ++t) {
        const auto in = callInput(frames, static_cast<std::size_t>(t), 1, 2, d.binCount);
        a.forward(in.data(), 1, out);
    }
    ASSERT_EQ(a.position, 4092);
    const auto last = callInput(frames, 4092, 4, 2, d.binCount);
    std::vector<float> rebased;
    a.forward(last.data(), 4, rebased);
    EXPECT_EQ(a.position, 67);
    EXPECT_EQ(a.cacheFill[0], 63);

    TensorStore storeB = builder.store();
    Engine b(d, storeB, {.kernelLevel = 0});
    for (int t = 4029; t < 4092; ++t) {
        const auto in = callInput(frames, static_cast<std::size_t>(t), 1, 2, d.binCount);
        b.forward(in.data(), 1, out);
    }
    std::vector<float> fresh;
    b.forward(last.data(), 4, fresh);
    ASSERT_EQ(fresh.size(), rebased.size());
    for (std::size_t i = 0; i < fresh.size(); ++i)
        ASSERT_NEAR(rebased[i], fresh[i], 1e-4f * (1.0f + std::fabs(fresh[i]))) << i;
}

TEST(CachedAttention, FirstFrameAloneGivesItsValue)
{
    const ModelDescription d = describe(ModelShape{});
    const auto builder = StemModelBuilder::random(d, hannStream(64, 32, 0, 2), 27);
    TensorStore store = builder.store();
    Engine e(d, store, {.kernelLevel = 0});
    const auto row = noise(24, 2);
    std::vector<float> keyRing(e.keyCache[0].size(), 0.0f);
    std::vector<float> valueRing(e.valueCache[0].size(), 0.0f);
    std::vector<float> out(8);
    std::vector<float> scores(64);
    e.cachedAttentionStep(row.data(), 1, 0, keyRing.data(), valueRing.data(), 2, out.data(), scores.data());
    EXPECT_TRUE(sameBits(out, std::vector<float>(row.begin() + 16, row.end())));
    // The new key went into band 1's slot 2 rotated to position 0 (unchanged), the value as it is.
    const std::size_t at = (1 * 3 + 2) * 8;
    EXPECT_TRUE(std::equal(row.begin() + 8, row.begin() + 16, keyRing.begin() + static_cast<std::ptrdiff_t>(at)));
    EXPECT_TRUE(std::equal(row.begin() + 16, row.end(), valueRing.begin() + static_cast<std::ptrdiff_t>(at)));
}

class Attention64 : public ::testing::TestWithParam<std::pair<int, int>> {};

// A model with no layers, only there to give an engine of D, heads and bands.
ModelShape attentionShape(int dim, int heads, int bands)
{
    ModelShape shape;
    shape.modelDim = dim;
    shape.heads = heads;
    shape.layers = 0;
    shape.frameLength = 128;
    shape.bands = bands;
    shape.channels = 1;
    shape.sources = 1;
    shape.binHidden = 1;
    return shape;
}

// Against the general attention, with strides wider than the used columns: only each
// head's columns are read and written. Head widths 16 (no narrow value tile), 8 (only a
// narrow one) and 24 (both).
TEST_P(Attention64, EqualsGeneralAttention)
{
    const auto [dim, heads] = GetParam();
    const ModelDescription d = describe(attentionShape(dim, heads, 64));
    const auto builder = StemModelBuilder::random(d, hannStream(128, 64, 0, 1), 28);
    TensorStore store = builder.store();
    Engine e(d, store, {.kernelLevel = availableLevels().back(), .workers = 0});
    const int stride = dim + 5;
    const int outStride = dim + 3;
    const auto q = noise(64 * static_cast<std::size_t>(stride), 3);
    const auto k = noise(64 * static_cast<std::size_t>(stride), 4);
    const auto v = noise(64 * static_cast<std::size_t>(stride), 5);
    const float scale = 1.0f / std::sqrt(static_cast<float>(dim / heads));
    std::vector<float> fast(64 * static_cast<std::size_t>(outStride), 77.0f);
    e.attention64(fast.data(), q.data(), k.data(), v.data(), stride, scale, stride, stride, outStride);
    std::vector<float> general(fast.size(), 77.0f);
    std::vector<float> scores;
    attention(general.data(), q.data(), k.data(), v.data(), 64, 64, scale, heads, dim / heads, nullptr, scores, stride,
              stride, stride, outStride);
    for (int t = 0; t < 64; ++t)
        for (int c = 0; c < outStride; ++c) {
            const float g = general[t * outStride + c];
            const float f = fast[t * outStride + c];
            if (c >= dim)
                ASSERT_EQ(f, 77.0f);
            else
                ASSERT_NEAR(f, g, 1e-5f * (1.0f + std::fabs(g))) << t << "," << c;
        }

    // Identical keys: every weight is 1/64 and each output the mean of the head's values.
    std::vector<float> same(k.size());
    for (int t = 0; t < 64; ++t)
        std::copy(k.begin(), k.begin() + stride, same.begin() + t * stride);
    e.attention64(fast.data(), q.data(), same.data(), v.data(), stride, scale, stride, stride, outStride);
    for (int c = 0; c < dim; ++c) {
        double mean = 0.0;
        for (int t = 0; t < 64; ++t)
            mean += v[t * stride + c];
        mean /= 64.0;
        for (int t = 0; t < 64; ++t)
            ASSERT_NEAR(fast[t * outStride + c], mean, 1e-5);
    }
}

INSTANTIATE_TEST_SUITE_P(HeadWidths, Attention64,
                         ::testing::Values(std::pair{32, 2}, std::pair{32, 4}, std::pair{48, 2}),
                         [](const auto& p) {
                             return "D" + std::to_string(p.param.first) + "_heads" + std::to_string(p.param.second);
                         });

// Band attention at a packed level for any band count: the heads on the packed kernels
// (key and value tiles cut by narrow ones) against general attention, on the pool.
TEST(PackedBandAttention, EqualsGeneralAttentionForEveryBandCount)
{
    struct Case {
        int bands, dim, heads;
    };
    for (const Case c : {Case{1, 24, 2}, Case{5, 24, 2}, Case{16, 64, 2}, Case{20, 64, 4}, Case{32, 32, 1}}) {
        const ModelDescription d = describe(attentionShape(c.dim, c.heads, c.bands));
        const auto builder = StemModelBuilder::random(d, hannStream(128, 64, 0, 1), 29);
        TensorStore store = builder.store();
        Engine e(d, store, {.kernelLevel = std::max(availableLevels().back(), 1), .workers = 3});
        const int stride = 3 * c.dim;
        const auto qkv = noise(static_cast<std::size_t>(c.bands) * stride, 6);
        const float scale = 1.0f / std::sqrt(static_cast<float>(c.dim / c.heads));
        std::vector<float> fast(static_cast<std::size_t>(c.bands) * c.dim, 77.0f);
        e.attentionPacked(fast.data(), qkv.data(), qkv.data() + c.dim, qkv.data() + 2 * c.dim, c.bands, stride, scale,
                          stride, stride, c.dim);
        std::vector<float> general(fast.size(), 77.0f);
        std::vector<float> scores;
        attention(general.data(), qkv.data(), qkv.data() + c.dim, qkv.data() + 2 * c.dim, c.bands, c.bands, scale,
                  c.heads, c.dim / c.heads, nullptr, scores, stride, stride, stride, c.dim);
        for (std::size_t i = 0; i < fast.size(); ++i)
            ASSERT_NEAR(fast[i], general[i], 1e-5f * (1.0f + std::fabs(general[i]))) << "bands " << c.bands << " at " << i;
    }
}

TEST(GeneralAttention, MaskHidesKeysAndAnAllMaskedRowIsUniform)
{
    const int a = 2, b = 3, hd = 4;
    const auto q = noise(a * hd, 6);
    const auto k = noise(b * hd, 7);
    std::vector<float> v = {1, 1, 1, 1, 2, 2, 2, 2, 4, 4, 4, 4};
    const std::vector<std::uint8_t> mask = {0, 1, 0, /* row 1 */ 0, 0, 0};
    std::vector<float> out(a * hd);
    std::vector<float> scores;
    attention(out.data(), q.data(), k.data(), v.data(), a, b, 0.5f, 1, hd, mask.data(), scores, hd, hd, hd, hd);
    for (int j = 0; j < hd; ++j) {
        EXPECT_FLOAT_EQ(out[j], 2.0f);           // only key 1 visible
        EXPECT_FLOAT_EQ(out[hd + j], 7.0f / 3);  // all hidden: equal weights
    }
    EXPECT_GE(scores.size(), 6u);
}

}  // namespace
