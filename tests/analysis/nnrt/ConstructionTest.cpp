// Engine construction: the description checks, the tensor checks, the fused projections,
// the kernel level and the packing, the flags and the pool-size rule.
#include "analysis/kitsense/ErrorCodes.h"
#include "analysis/nnrt/CpuProbe.h"
#include "analysis/nnrt/Engine.h"
#include "nnrt/NnrtTestUtil.h"
#include "support/StemModelBuilder.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace kv6::nnrt;
using kv6::test::describe;
using kv6::test::hannStream;
using kv6::test::ModelShape;
using kv6::test::StemModelBuilder;
using kv6::test::nn::sameBits;

int codeOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return kv6::kitsense::codeFromError(e);
    }
    return -1;
}

ModelDescription small()
{
    return describe(ModelShape{});
}

// count bands of one bin each.
void oneBinBands(ModelDescription& d, int count)
{
    d.binCount = count;
    d.bandCount = count;
    d.bandWidths.assign(static_cast<std::size_t>(count), 1);
    d.bandStarts.clear();
    for (int b = 0; b < count; ++b)
        d.bandStarts.push_back(b);
}

struct DescriptionCase {
    const char* name;
    std::function<void(ModelDescription&)> change;
    bool valid;
};

// Each limit from both sides: the value that passes and the one that fails.
TEST(DescriptionCheck, RejectsUnusableShapesWithE7204BeforeAnythingIsSized)
{
    const std::vector<DescriptionCase> cases = {
        {"base", [](ModelDescription&) {}, true},
        {"one head", [](ModelDescription& d) { d.headCount = 1; }, true},
        {"no head", [](ModelDescription& d) { d.headCount = 0; }, false},
        {"negative heads", [](ModelDescription& d) { d.headCount = -2; }, false},
        {"width not a multiple of heads", [](ModelDescription& d) { d.headCount = 3; }, false},
        {"head width 2", [](ModelDescription& d) { d.headCount = 4; }, true},
        {"head width 1", [](ModelDescription& d) { d.headCount = 8; }, false},
        {"six taps", [](ModelDescription& d) { d.tapCount = 6; }, true},
        {"seven taps", [](ModelDescription& d) { d.tapCount = 7; }, false},
        {"no taps runs as one", [](ModelDescription& d) { d.tapCount = 0; }, true},
        {"negative taps run as one", [](ModelDescription& d) { d.tapCount = -4; }, true},
        {"negative layers", [](ModelDescription& d) { d.layerCount = -1; }, false},
        {"no layers", [](ModelDescription& d) { d.layerCount = 0; }, true},
        {"negative ffn", [](ModelDescription& d) { d.ffnMultiplier = -1; }, false},
        {"negative hidden", [](ModelDescription& d) { d.binHiddenWidth = -1; }, false},
        {"negative lookahead", [](ModelDescription& d) { d.filterLookahead = -1; }, false},
        {"negative dimension", [](ModelDescription& d) { d.modelDim = -8; }, false},
        {"no source", [](ModelDescription& d) { d.sourceCount = 0; }, false},
        {"no channel", [](ModelDescription& d) { d.channelCount = 0; }, false},
        {"window 2", [](ModelDescription& d) { d.attentionWindow = 2; }, true},
        {"window 1", [](ModelDescription& d) { d.attentionWindow = 1; }, false},
        {"window 0", [](ModelDescription& d) { d.attentionWindow = 0; }, false},
        {"widths shorter than bands", [](ModelDescription& d) { d.bandWidths.pop_back(); }, false},
        {"starts longer than bands", [](ModelDescription& d) { d.bandStarts.push_back(33); }, false},
        {"no band", [](ModelDescription& d) { d.bandCount = 0; d.bandWidths.clear(); d.bandStarts.clear(); }, false},
        {"gap between bands", [](ModelDescription& d) { d.bandStarts[1] += 1; d.bandWidths[1] -= 1; }, false},
        {"overlapping bands", [](ModelDescription& d) { d.bandStarts[1] -= 1; d.bandWidths[1] += 1; }, false},
        {"bands short of the last bin", [](ModelDescription& d) { d.bandWidths[2] -= 1; }, false},
        {"bands past the last bin", [](ModelDescription& d) { d.bandWidths[2] += 1; }, false},
        {"empty band", [](ModelDescription& d) { d.bandWidths = {11, 0, 22}; d.bandStarts = {0, 11, 11}; }, false},
        {"first band not at bin 0", [](ModelDescription& d) { d.bandStarts[0] = 1; d.bandWidths[0] -= 1; }, false},
        {"256 bands", [](ModelDescription& d) { oneBinBands(d, 256); }, true},
        {"257 bands, ids would collide with the layers'", [](ModelDescription& d) { oneBinBands(d, 257); }, false},
        {"sizes that overflow", [](ModelDescription& d) { d.modelDim = 1 << 30; d.headCount = 1 << 20; }, false},
        {"caches past the size limit", [](ModelDescription& d) { d.attentionWindow = 1 << 30; }, false},
    };
    for (const DescriptionCase& c : cases) {
        ModelDescription d = small();
        c.change(d);
        const int code = codeOf([&] { validateDescription(d); });
        EXPECT_EQ(code, c.valid ? -1 : kErrorBadDescription) << c.name;
        if (!c.valid) {
            // The engine checks first too, before touching the (empty) store.
            TensorStore empty;
            EXPECT_EQ(codeOf([&] { Engine e(d, empty, {.kernelLevel = 0}); }), kErrorBadDescription) << c.name;
        }
    }
}

TEST(EngineConstruction, MissingTensorIsE7106AndAWrongCountE7200)
{
    const ModelDescription d = small();
    const auto s = hannStream(64, 32, 0, 2);
    for (std::uint32_t id : {tensorid::layer(0, 17), tensorid::band(2, tensorid::kOutProjBias), tensorid::kFilterBias}) {
        auto missing = StemModelBuilder::random(d, s, 1);
        missing.remove(id);
        TensorStore store = missing.store();
        EXPECT_EQ(codeOf([&] { Engine e(d, store, {.kernelLevel = 0}); }), kErrorMissingTensor) << id;

        auto wrong = StemModelBuilder::random(d, s, 1);
        wrong.tensor(id).values.push_back(0.0f);
        TensorStore store2 = wrong.store();
        EXPECT_EQ(codeOf([&] { Engine e(d, store2, {.kernelLevel = 0}); }), kErrorTensorCount) << id;
    }
}

TEST(EngineConstruction, GainTensorsAreRequiredOnlyWithGains)
{
    ModelShape shape;
    shape.gains = 0;
    const ModelDescription off = describe(shape);
    auto b = StemModelBuilder::random(off, hannStream(64, 32, 0, 2), 2);
    TensorStore store = b.store();
    EXPECT_EQ(store.tensors.count(tensorid::kGainWeights), 0u);
    Engine e(off, store, {.kernelLevel = 0});
    EXPECT_EQ(e.gainWeights, nullptr);
    std::vector<float> out;
    e.forward(std::vector<float>(4 * 33 * 2, 0.5f).data(), 2, out);
    EXPECT_EQ(out.size(), 2u * 33 * e.filterValues);

    shape.gains = 1;
    const ModelDescription on = describe(shape);
    auto g = StemModelBuilder::random(on, hannStream(64, 32, 0, 2), 2);
    g.remove(tensorid::kGainBias);
    TensorStore gStore = g.store();
    EXPECT_EQ(codeOf([&] { Engine e2(on, gStore, {.kernelLevel = 0}); }), kErrorMissingTensor);
}

TEST(EngineConstruction, TapsBelowOneRunAsOneTap)
{
    for (int taps : {0, -3}) {
        ModelShape shape;
        shape.taps = taps;
        const ModelDescription d = describe(shape);
        auto b = StemModelBuilder::random(d, hannStream(64, 32, 0, 2), 3);
        EXPECT_EQ(b.tensor(tensorid::kFilterBias).values.size(), 2u * 1 * 2 * 2);
        TensorStore store = b.store();
        Engine e(d, store, {.kernelLevel = 0});
        EXPECT_EQ(e.tapCount, 1);
        EXPECT_EQ(e.historyLength, 0);
    }
}

TEST(EngineConstruction, FastCachedAttentionNeedsWidth1024AndHeadsOfFour)
{
    struct Case {
        int dim;
        int heads;
        bool fast;
    };
    for (Case c : {Case{1024, 16, true}, Case{1025, 5, false}, Case{12, 2, false}, Case{1028, 257, false},
                   Case{8, 2, true}}) {
        ModelShape shape;
        shape.modelDim = c.dim;
        shape.heads = c.heads;
        shape.layers = 0;  // keeps the store small at these widths
        shape.frameLength = 2;
        shape.bands = 1;
        shape.channels = 1;
        shape.sources = 1;
        shape.binHidden = 1;
        const ModelDescription d = describe(shape);
        auto b = StemModelBuilder::random(d, hannStream(2, 1, 0, 1), 4);
        TensorStore store = b.store();
        Engine e(d, store, {.kernelLevel = 0});
        EXPECT_EQ(e.fastCachedAttention != 0, c.fast) << c.dim << "/" << c.heads;
    }
}

TEST(EngineConstruction, FusedProjectionsStackQueryKeyAndValue)
{
    const ModelDescription d = small();
    auto b = StemModelBuilder::random(d, hannStream(64, 32, 0, 2), 5);
    TensorStore store = b.store();
    Engine e(d, store, {.kernelLevel = 0});
    const std::size_t dd = 64;
    for (int block : {0, 16}) {
        const auto& w = block == 0 ? e.qkvWeightsBand[0] : e.qkvWeightsTime[0];
        const auto& bias = block == 0 ? e.qkvBiasBand[0] : e.qkvBiasTime[0];
        for (int p = 0; p < 3; ++p) {
            const auto& m = b.tensor(tensorid::layer(0, block + 2 + 2 * p)).values;
            const auto& v = b.tensor(tensorid::layer(0, block + 3 + 2 * p)).values;
            EXPECT_TRUE(std::equal(m.begin(), m.end(), w.begin() + static_cast<std::ptrdiff_t>(p * dd)));
            EXPECT_TRUE(std::equal(v.begin(), v.end(), bias.begin() + p * 8));
        }
    }
}

TEST(KernelLevelRule, FollowsTheProbeAndThePackedFlag)
{
    EXPECT_EQ(kernelLevelFor(3, false), 3);
    EXPECT_EQ(kernelLevelFor(3, true), 3);
    EXPECT_EQ(kernelLevelFor(2, false), 2);
    EXPECT_EQ(kernelLevelFor(2, true), 2);
    EXPECT_EQ(kernelLevelFor(0, false), 0);
    EXPECT_EQ(kernelLevelFor(0, true), 1);
}

TEST(WorkerCountRule, FollowsPhysicalCpus)
{
    const std::pair<int, int> table[] = {{-1, 0}, {0, 0}, {1, 0}, {2, 0}, {3, 1}, {8, 6}, {9, 7}, {10, 7}, {64, 7}};
    for (auto [cpus, workers] : table)
        EXPECT_EQ(workerCountFor(cpus), workers) << cpus;
    EXPECT_GE(physicalCpuCount(), 1);
}

// On this CPU: a fresh store packs once at the probed level; a second engine on the
// packed store leaves it alone; level 0 leaves it row-major with no pool or scratch; a
// packed store with probe 0 runs the scalar kernels.
TEST(EngineConstruction, LevelAndPackingFollowTheProbeAndTheStore)
{
    const ModelDescription d = small();
    const auto b = StemModelBuilder::random(d, hannStream(64, 32, 0, 2), 6);
    const int probe = cpuProbe();

    TensorStore plain = b.store();
    const std::vector<float> rowMajor = plain.blob;
    {
        Engine e(d, plain, {.kernelLevel = 0});
        EXPECT_EQ(e.kernelLevel, 0);
        EXPECT_EQ(plain.packed, 0);
        EXPECT_EQ(e.pool, nullptr);
        EXPECT_TRUE(e.threadScores.empty());
        EXPECT_TRUE(sameBits(plain.blob, rowMajor));
    }

    TensorStore store = b.store();
    const int expected = probe >= 2 ? probe : 1;
    Engine first(d, store, {.kernelLevel = probe >= 2 ? -1 : 1, .workers = 0});
    EXPECT_EQ(first.kernelLevel, expected);
    EXPECT_EQ(store.packed, 1);
    EXPECT_FALSE(sameBits(store.blob, rowMajor));
    ASSERT_NE(first.pool, nullptr);
    EXPECT_EQ(first.pool->threadCount, 1);
    EXPECT_EQ(first.threadScores.size(), 1u);
    EXPECT_EQ(first.threadScores[0].size(), static_cast<std::size_t>((d.attentionWindow + 31) * d.headCount));
    const std::vector<float> packedOnce = store.blob;

    Engine second(d, store, {.workers = 0});
    EXPECT_TRUE(sameBits(store.blob, packedOnce)) << "the second engine repacked the store";
    EXPECT_TRUE(sameBits(second.qkvWeightsBand[0], first.qkvWeightsBand[0]));
    // A packed store never runs row-major.
    EXPECT_THROW(Engine(d, store, {.kernelLevel = 0}), std::invalid_argument);
    Engine scalar(d, store, {.kernelLevel = 1, .workers = 0});
    EXPECT_EQ(scalar.kernelLevel, 1);
}

TEST(EngineConstruction, MatricesOutsideTheBlobLeaveTheEngineAtLevelZero)
{
    const ModelDescription d = small();
    const auto b = StemModelBuilder::random(d, hannStream(64, 32, 0, 2), 7);
    TensorStore store = b.store();
    std::vector<float> elsewhere(store.find(tensorid::kFilterWeights).count, 0.25f);
    store.find(tensorid::kFilterWeights).data = elsewhere.data();
    const std::vector<float> before = store.blob;
    Engine e(d, store);
    EXPECT_EQ(e.kernelLevel, 0);
    EXPECT_EQ(store.packed, 0);
    EXPECT_EQ(e.pool, nullptr);
    EXPECT_TRUE(sameBits(store.blob, before));
}

TEST(EngineConstruction, ResetEmptiesTheStreamingStateOnly)
{
    ModelShape shape;
    shape.taps = 3;
    shape.lookahead = 1;
    const ModelDescription d = describe(shape);
    auto b = StemModelBuilder::random(d, hannStream(64, 32, 0, 2), 8);
    TensorStore store = b.store();
    Engine e(d, store, {.kernelLevel = 0});
    EXPECT_EQ(e.historyLength, 3);
    EXPECT_EQ(e.spectrumHistory.size(), 2u * 33 * 3);
    EXPECT_EQ(e.keyCache[0].size(), 3u * 8 * 3);
    EXPECT_GE(e.rotaryRows, d.attentionWindow + 16);
    std::vector<float> out;
    const auto spectrum = kv6::test::nn::noise(4 * 33 * 3, 9);
    e.forward(spectrum.data(), 3, out);
    EXPECT_EQ(e.position, 3);
    EXPECT_EQ(e.cacheFill[0], 3);
    const auto rows = e.rotaryRows;
    e.reset();
    EXPECT_EQ(e.position, 0);
    EXPECT_EQ(e.cacheFill[0], 0);
    EXPECT_EQ(e.cacheHead[0], 0);
    EXPECT_EQ(e.historyValid, 0);
    EXPECT_EQ(e.rotaryRows, rows);
    for (float v : e.keyCache[0])
        ASSERT_EQ(v, 0.0f);
}

TEST(EngineConstruction, RotaryRowsRepeatTheFrequenciesInBothHalves)
{
    ModelShape shape;
    shape.modelDim = 16;
    shape.heads = 2;  // head width 8
    const ModelDescription d = describe(shape);
    auto b = StemModelBuilder::random(d, hannStream(64, 32, 0, 2), 10);
    TensorStore store = b.store();
    Engine e(d, store, {.kernelLevel = 0});
    ASSERT_EQ(e.inverseFrequencies.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(e.inverseFrequencies[i], static_cast<float>(1.0 / std::pow(10000.0, 2.0 * i / 8)));
    e.ensureRotaryRows(100);
    EXPECT_EQ(e.rotaryRows, 100);
    for (int p : {0, 1, 57, 99})
        for (int j = 0; j < 8; ++j) {
            const float angle = e.inverseFrequencies[j % 4] * static_cast<float>(p);
            EXPECT_EQ(e.rotaryCos[p * 8 + j], std::cos(angle));
            EXPECT_EQ(e.rotarySin[p * 8 + j], std::sin(angle));
        }
    // Rotating to position 0 leaves a vector as it is.
    const auto v = kv6::test::nn::noise(16, 11);
    std::vector<float> r(16);
    e.rotate(v.data(), 0, r.data());
    EXPECT_TRUE(sameBits(r, v));
}

}  // namespace
