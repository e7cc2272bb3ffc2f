// Model 2, the kit model set: what a parsed set holds, and every failure with its code.
#include "analysis/kitsense/ErrorCodes.h"
#include "analysis/kitsense/KitModelSet.h"
#include "support/KitModelWriter.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace kv6::kitsense;
using kv6::kitsense::kitmodels::KitModelSet;
namespace km = kv6::test::kitmodel;
using Bytes = std::vector<std::uint8_t>;

// Float forms for the 32-bit fields (parameters, thresholds). The 64-bit fields, such as bases,
// split values and leaf values, take `std::nan` and `HUGE_VAL` instead.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();


// Turns a parse into a number, so that accepted and refused input can share one table: the code of
// the failure, or 0 when the parse throws nothing. Each call parses into a new set, so no case
// sees what an earlier one left.
int parseCode(const Bytes& b)
{
    KitModelSet set;
    return km::thrownCode([&] { set.parse(b.data(), b.size()); });
}

// Two layers (stride 1 then 2, delays 0 and 1) over 16 bands of a 1,024-point spectrum.
km::Model2Config baseConfig()
{
    // The three lists run in parallel, one entry for each layer, so a test that changes the number
    // of layers has to replace all of them. Fields not set here keep the writer's defaults.
    km::Model2Config c;
    c.channels = {8, 16};
    c.strides = {1, 2};
    c.delays = {0, 1};
    c.extraLagFrames = 2;
    return c;
}

// After a structural edit: the parameter block sized to what the tables now imply.
void refill(km::Model2& m)
{
    // A block of the old length would move everything behind it in the bytes, and the parse would
    // then end with some other code than the one the edit is meant to give. The filler is finite
    // because NaN and infinity are refused.
    m.parameters.assign(static_cast<std::size_t>(km::parameterCount(m)), 0.01f);
}

// Ties each parsed field to the configuration or to the model that was written. The ASSERT lines
// guard the sizes that later lines index by, so a wrong size ends the test instead of reading out
// of range.
TEST(KitModelSet, AParsedSetHoldsTheFile)
{
    const km::Model2 m = km::model2(baseConfig(), 4);
    const Bytes b = km::bytes(m);
    KitModelSet set;
    set.parse(b.data(), b.size());
    // The total is the extra lag plus the delays of all layers: 2 + 0 + 1 = 3.
    EXPECT_EQ(set.totalLagFrames, 3);
    EXPECT_EQ(set.extraLagFrames, 2);
    EXPECT_EQ(set.fftSize, 1024);
    EXPECT_EQ(set.hopSize, 441);
    EXPECT_EQ(set.bandCount, 16);
    ASSERT_EQ(set.layerCount, 2);
    ASSERT_EQ(set.layers.size(), 2u);
    EXPECT_EQ(set.layers[1].inChannels, 8);
    // Layer 0 has stride 1 and keeps the 16 bands; layer 1 has stride 2 and halves them to 8.
    EXPECT_EQ(set.layers[1].outHeight, 8);
    EXPECT_EQ(set.layers[1].delay, 1);
    ASSERT_EQ(set.parameters.size(), static_cast<std::size_t>(km::parameterCount(m)));
    EXPECT_EQ(set.parameters, m.parameters);
    // The views follow the block's order.
    EXPECT_EQ(set.layers[0].weights, set.parameters.data());
    // Layer 0 has one input channel and 8 output channels with 9 weights each, so its bias starts
    // 72 floats into the block.
    EXPECT_EQ(set.layers[0].bias, set.parameters.data() + 8 * 9);
    // The output bias is the last thing in the block: its end must be the block's end, which also
    // shows that no parameter is left over.
    EXPECT_EQ(set.outputBias + set.outputCount, set.parameters.data() + set.parameters.size());
    // Index 512 is the middle of the 1,024-point window, where it peaks at exactly 1.
    EXPECT_EQ(set.window[512], 1.0f);
    EXPECT_EQ(set.bandStart[3], m.bandStart[3]);
    EXPECT_EQ(set.bandWidth[15], m.bandWidth[15]);
    // Ten ensembles of two trees each. The first tree has 3 nodes and the second has 1, so the
    // nodes come to 10 * 4 = 40.
    ASSERT_EQ(set.trees.size(), 20u);
    ASSERT_EQ(set.nodes.size(), 40u);
    for (int e = 0; e < KitModelSet::kEnsembles; ++e) {
        // The list and the tree pointers lead into the set's own storage, with the trees of all
        // ensembles in one array: ensemble 3, for example, starts at tree 6.
        EXPECT_EQ(set.ensembleList[e], &set.ensembles[e]);
        EXPECT_EQ(set.ensembles[e].treeCount, 2);
        EXPECT_EQ(set.ensembles[e].trees, set.trees.data() + 2 * e);
    }
    const kitmodels::TreeRecord& first = set.trees[0];
    ASSERT_EQ(first.nodeCount, 3);
    EXPECT_EQ(first.nodes[0].isLeaf, 0);
    EXPECT_EQ(first.nodes[0].right, 2);
    EXPECT_EQ(first.nodes[2].leafValue, -0.25);
    EXPECT_FALSE(set.hasExtended);
    // Without extended ensembles both pairs fall back to a threshold of 0.5.
    EXPECT_EQ(set.pairs[0].threshold, 0.5f);
    EXPECT_EQ(set.pairs[1].threshold, 0.5f);
}

// The four extended ensembles form two pairs, 0 with 1 and 2 with 3. A pair's own threshold is
// that of its first ensemble; the second ensemble's value stays readable in its own record.
TEST(KitModelSet, VersionTwoTakesItsPairThresholdsFromTheExtendedEnsembles)
{
    km::Model2Config c = baseConfig();
    c.version = 2;
    km::Model2 m = km::model2(c, 4);
    // Four different values, so that a pair reading the wrong ensemble shows up: pair 0 must give
    // 0.3 and pair 1 must give 0.4, never 0.6 or 0.8.
    const float thresholds[4] = {0.3f, 0.6f, 0.4f, 0.8f};
    for (int e = 0; e < 4; ++e)
        m.extended[static_cast<std::size_t>(e)].threshold = thresholds[e];
    const Bytes b = km::bytes(m);
    KitModelSet set;
    set.parse(b.data(), b.size());
    ASSERT_TRUE(set.hasExtended);
    EXPECT_EQ(set.pairs[0].threshold, 0.3f);
    EXPECT_EQ(set.pairs[1].threshold, 0.4f);
    EXPECT_EQ(set.pairs[0].second.threshold, 0.6f);
    EXPECT_EQ(set.extendedTrees.size(), 8u);
    // Pair 1 begins with extended ensemble 2, and the two ensembles before it hold two trees each,
    // hence the offset of 4.
    EXPECT_EQ(set.pairs[1].first.trees, set.extendedTrees.data() + 4);
    // 122 is the highest feature index the second pair may use, as its ensembles read 123
    // features.
    EXPECT_EQ(set.pairs[1].first.trees->nodes[0].feature, 122);
}

// The hit measure's two hi-hat openness models come with a version-2 set: the same trees
// over nodes of the measure's own layout, the pairs' biases and thresholds, and an answer
// in 0..1. A version-1 set has none (the decay measure serves).
TEST(KitModelSet, VersionTwoHoldsTheHitMeasuresTwoHatModels)
{
    for (const std::uint32_t version : {1u, 2u}) {
        SCOPED_TRACE(version);
        km::Model2Config c = baseConfig();
        c.version = version;
        const Bytes b = km::bytes(km::model2(c, 4));
        KitModelSet set;
        set.parse(b.data(), b.size());
        if (version == 1) {
            // Callers tell the two versions apart by this null, so it has to be tested before any
            // model is used.
            EXPECT_EQ(set.hatTrees(), nullptr);
            continue;
        }
        const kv6::map::TreeModel* models = set.hatTrees();
        ASSERT_NE(models, nullptr);
        for (int m = 0; m < 2; ++m) {
            const kitmodels::EnsemblePair& pair = set.pairs[m];
            const kv6::map::TreeModel& model = models[m];
            EXPECT_EQ(model.bias1, pair.first.base);
            EXPECT_EQ(model.bias2, pair.second.base);
            EXPECT_EQ(model.threshold, pair.threshold);
            // The counts are checked before the loops below use them to index both sides.
            ASSERT_EQ(model.count1, pair.first.treeCount);
            ASSERT_EQ(model.count2, pair.second.treeCount);
            // Runs the same node comparison over both halves of the pair, each with its own tree
            // list and count.
            for (const auto& [refs, ensemble, count] :
                 {std::tuple{model.trees1, &pair.first, model.count1}, std::tuple{model.trees2, &pair.second, model.count2}})
                for (std::int32_t t = 0; t < count; ++t) {
                    const kitmodels::TreeRecord& from = ensemble->trees[t];
                    ASSERT_EQ(refs[t].nodeCount, from.nodeCount);
                    for (std::int32_t n = 0; n < from.nodeCount; ++n) {
                        const kv6::map::TreeNode& to = refs[t].nodes[n];
                        EXPECT_EQ(to.split, from.nodes[n].splitValue);
                        EXPECT_EQ(to.leafValue, from.nodes[n].leafValue);
                        EXPECT_EQ(to.feature, from.nodes[n].feature);
                        // Child indices are relative to their own tree and are carried over
                        // unchanged, so they compare directly.
                        EXPECT_EQ(to.left, from.nodes[n].left);
                        EXPECT_EQ(to.right, from.nodes[n].right);
                        EXPECT_EQ(to.isLeaf, from.nodes[n].isLeaf);
                        EXPECT_EQ(to.missingLeft, from.nodes[n].missingGoesLeft);
                    }
                }
        }
        // One vector serves both models: the first is given only the leading 70 values, the second
        // all 123.
        std::vector<float> features(123, 0.25f);
        for (int m = 0; m < 2; ++m) {
            const float p = models[m].evaluate(features.data(), m == 0 ? 70 : 123);
            EXPECT_GE(p, 0.0f);
            EXPECT_LE(p, 1.0f);
        }
    }
}

// Sorts truncated input into two codes: a null pointer or fewer than 8 bytes gives 7413, and
// anything longer that ends too early gives 7410.
TEST(KitModelSet, ShortBuffers)
{
    const Bytes b = km::bytes(km::model2(baseConfig(), 1));
    // The length streamed after each check names the cut that failed, which the codes alone would
    // not show.
    for (std::size_t n = 1; n <= 7; ++n)
        EXPECT_EQ(parseCode(Bytes(b.begin(), b.begin() + static_cast<long>(n))), 7413) << n;
    for (std::size_t n = 8; n <= 95; ++n)
        EXPECT_EQ(parseCode(Bytes(b.begin(), b.begin() + static_cast<long>(n))), 7410) << n;
    KitModelSet set;
    EXPECT_EQ(km::thrownCode([&] { set.parse(nullptr, 100); }), 7413);
    // Cut anywhere after the header, the parse ends with the short read.
    for (std::size_t n = 96; n < b.size(); ++n)
        ASSERT_EQ(parseCode(Bytes(b.begin(), b.begin() + static_cast<long>(n))), 7410) << n;
    EXPECT_EQ(parseCode(Bytes(b.begin(), b.end() - 1)), 7410);
}

// One change to a well-formed model and the code it must lead to. A code of 0 marks an edit that
// must still parse, which places the accepted side of a limit beside the refused one.
struct Defect {
    const char* what;
    // Runs on the finished model before it is turned into bytes. Nothing is recomputed afterwards,
    // so an edit that changes sizes has to call `refill` itself.
    std::function<void(km::Model2&)> edit;
    int code;
};

// Shared by the Header, Tables, Parameters and Ensembles lists below, all of which start from the
// version-1 model.
class DamagedModelTwo : public ::testing::TestWithParam<Defect> {};

TEST_P(DamagedModelTwo, GivesItsCode)
{
    const Defect& d = GetParam();
    km::Model2Config c = baseConfig();
    km::Model2 m = km::model2(c, 9);
    d.edit(m);
    EXPECT_EQ(parseCode(km::bytes(m)), d.code) << d.what;
}

// Returns a reference, so an edit changes the model in place. The indices are not checked: in an
// unedited model tree 0 has nodes 0 to 2 (a split and its two leaves) and tree 1 has only node 0.
km::Model2Node& node(km::Model2& m, int ensemble, int tree, int index)
{
    return m.ensembles[static_cast<std::size_t>(ensemble)].trees[static_cast<std::size_t>(tree)][static_cast<std::size_t>(index)];
}

// Values outside their own range give 7418, while values that are in range but do not fit give
// 7434: hop 1025 exceeds the FFT size, hop 512 does not and is still refused. The output indices
// must be a permutation of 0 to outputCount - 1, so the reversed order passes and a repeated 3
// does not.
INSTANTIATE_TEST_SUITE_P(
    Header, DamagedModelTwo,
    ::testing::Values(
        Defect{"another magic", [](km::Model2& m) { m.magic ^= 0x100; }, 7417},
        Defect{"version 0", [](km::Model2& m) { m.version = 0; }, 7414},
        Defect{"version 3", [](km::Model2& m) { m.version = 3; }, 7414},
        Defect{"another identity", [](km::Model2& m) { m.identity[31] = 1; }, 7415},
        Defect{"total lag -1", [](km::Model2& m) { m.totalLagFrames = -1; }, 7418},
        Defect{"total lag 201", [](km::Model2& m) { m.totalLagFrames = 201; }, 7418},
        Defect{"extra lag 201", [](km::Model2& m) { m.extraLagFrames = 201; }, 7418},
        Defect{"dense width 7", [](km::Model2& m) { m.denseWidth = 7; }, 7418},
        Defect{"dense width 2049", [](km::Model2& m) { m.denseWidth = 2049; }, 7418},
        Defect{"hidden size 7", [](km::Model2& m) { m.hiddenSize = 7; }, 7418},
        Defect{"hidden size 2049", [](km::Model2& m) { m.hiddenSize = 2049; }, 7418},
        Defect{"4 outputs", [](km::Model2& m) { m.outputCount = 4; }, 7418},
        Defect{"9 outputs", [](km::Model2& m) { m.outputCount = 9; }, 7418},
        Defect{"0 bands", [](km::Model2& m) { m.bandCount = 0; }, 7418},
        Defect{"513 bands", [](km::Model2& m) { m.bandCount = 513; }, 7418},
        Defect{"FFT size 32", [](km::Model2& m) { m.fftSize = 32; }, 7418},
        Defect{"FFT size 32768", [](km::Model2& m) { m.fftSize = 32768; }, 7418},
        Defect{"FFT size 1000", [](km::Model2& m) { m.fftSize = 1000; }, 7418},
        Defect{"hop 0", [](km::Model2& m) { m.hopSize = 0; }, 7418},
        Defect{"hop above the FFT size", [](km::Model2& m) { m.hopSize = 1025; }, 7418},
        Defect{"0 layers", [](km::Model2& m) { m.layerCount = 0; }, 7418},
        Defect{"9 layers", [](km::Model2& m) { m.layerCount = 9; }, 7418},
        Defect{"output indices 0, 1, 2, 3, 3", [](km::Model2& m) { m.outputIndex = {0, 1, 2, 3, 3}; }, 7421},
        Defect{"an output index -1", [](km::Model2& m) { m.outputIndex = {0, 1, 2, -1, 4}; }, 7421},
        Defect{"an output index of outputCount", [](km::Model2& m) { m.outputIndex = {0, 1, 2, 3, 5}; }, 7421},
        Defect{"output indices reversed", [](km::Model2& m) { m.outputIndex = {4, 3, 2, 1, 0}; }, 0},
        Defect{"hop 512 within the FFT size", [](km::Model2& m) { m.hopSize = 512; }, 7434},
        Defect{"lags that do not add up", [](km::Model2& m) { m.totalLagFrames = 4; }, 7434}));

// Layers are checked as a chain: each input must match the previous layer's output, or the single
// channel and the band count for the first. Output channels go in steps of 8 up to 512, so 12
// fails on the step and 520 on the limit. Bands must end within the N/2 + 1 bins of the spectrum.
INSTANTIATE_TEST_SUITE_P(
    Tables, DamagedModelTwo,
    ::testing::Values(
        Defect{"12 output channels", [](km::Model2& m) { m.layers[0].outChannels = 12; }, 7419},
        Defect{"0 output channels", [](km::Model2& m) { m.layers[0].outChannels = 0; }, 7419},
        Defect{"520 output channels", [](km::Model2& m) { m.layers[1].outChannels = 520; }, 7419},
        Defect{"512 output channels",
               [](km::Model2& m) {
                   // The last layer is used because no later layer's input channels depend on it.
                   // The larger layer needs more parameters, hence the refill.
                   m.layers[1].outChannels = 512;
                   refill(m);
               },
               0},
        Defect{"a first layer of 2 input channels", [](km::Model2& m) { m.layers[0].inChannels = 2; }, 7419},
        Defect{"input channels not the previous output", [](km::Model2& m) { m.layers[1].inChannels = 16; }, 7419},
        Defect{"input height not the band count", [](km::Model2& m) { m.layers[0].inHeight = 15; }, 7419},
        Defect{"input height not the previous output", [](km::Model2& m) { m.layers[1].inHeight = 8; }, 7419},
        Defect{"a wrong output height", [](km::Model2& m) { m.layers[1].outHeight = 9; }, 7419},
        Defect{"stride 0", [](km::Model2& m) { m.layers[0].stride = 0; }, 7419},
        Defect{"stride 3", [](km::Model2& m) { m.layers[0].stride = 3; }, 7419},
        Defect{"delay 3", [](km::Model2& m) { m.layers[0].delay = 3; }, 7419},
        Defect{"delay -1", [](km::Model2& m) { m.layers[0].delay = -1; }, 7419},
        Defect{"a layer count above the table (band values read as a layer)",
               [](km::Model2& m) { m.layerCount = 3; }, 7419},
        Defect{"a band from N/2 + 1 of width 0",
               [](km::Model2& m) {
                   // A 1,024-point spectrum has 513 bins, 0 to 512. Start plus width may reach 513
                   // but not pass it, so an empty band at 513 is accepted: 513 + 0 = 513.
                   m.bandStart[15] = 513;
                   m.bandWidth[15] = 0;
                   refill(m);
               },
               0},
        Defect{"a band from N/2 + 1 of width 1",
               [](km::Model2& m) {
                   // One bin more than the case above: 513 + 1 = 514 is past the end. The refill
                   // keeps the band the only thing wrong with the bytes.
                   m.bandStart[15] = 513;
                   m.bandWidth[15] = 1;
                   refill(m);
               },
               7420},
        Defect{"a band ending on bin N/2",
               [](km::Model2& m) {
                   // 500 + 13 = 513, so the band's last bin is 512, the highest there is.
                   m.bandStart[15] = 500;
                   m.bandWidth[15] = 13;
                   refill(m);
               },
               0},
        Defect{"a negative start", [](km::Model2& m) { m.bandStart[0] = -1; }, 7420},
        Defect{"a negative width", [](km::Model2& m) { m.bandWidth[0] = -1; }, 7420},
        Defect{"start and width whose 32-bit sum wraps",
               [](km::Model2& m) {
                   // Added in 32 bits these give 0xfffffffe, or -2 when signed, which would slip
                   // under an upper limit of 513. The sum has to be formed in a wider type or
                   // compared without adding.
                   m.bandStart[0] = 0x7fffffff;
                   m.bandWidth[0] = 0x7fffffff;
               },
               7420}));

// The first, middle and last positions together show that the finite check covers the whole block,
// not just one section. The marker that follows the block must be exactly 1.
INSTANTIATE_TEST_SUITE_P(
    Parameters, DamagedModelTwo,
    ::testing::Values(
        Defect{"a NaN first parameter", [](km::Model2& m) { m.parameters.front() = kNaN; }, 7431},
        Defect{"a NaN window value", [](km::Model2& m) { m.parameters[m.parameters.size() / 2] = kNaN; }, 7431},
        Defect{"an infinite last parameter", [](km::Model2& m) { m.parameters.back() = -kInf; }, 7431},
        Defect{"an ensemble marker of 0", [](km::Model2& m) { m.ensembleMarker = 0; }, 7422},
        Defect{"an ensemble marker of 2", [](km::Model2& m) { m.ensembleMarker = 2; }, 7422}));

// Limits come in pairs, the last accepted value and the first refused one: 4,096 trees or nodes
// pass and 4,097 do not. Thresholds here may be exactly 0 or 1. A split's children must lie after
// it and inside the tree, so a walk always moves forward and ends. Split values count only on
// split nodes, but a leaf value must be finite on every node.
INSTANTIATE_TEST_SUITE_P(
    Ensembles, DamagedModelTwo,
    ::testing::Values(
        Defect{"a NaN base", [](km::Model2& m) { m.ensembles[3].base = std::nan(""); }, 7432},
        Defect{"a threshold of 0", [](km::Model2& m) { m.ensembles[3].threshold = 0.0f; }, 0},
        Defect{"a threshold of 1", [](km::Model2& m) { m.ensembles[9].threshold = 1.0f; }, 0},
        Defect{"a threshold below 0", [](km::Model2& m) { m.ensembles[3].threshold = -1e-7f; }, 7432},
        Defect{"a threshold above 1", [](km::Model2& m) { m.ensembles[3].threshold = 1.0000001f; }, 7432},
        Defect{"a NaN threshold", [](km::Model2& m) { m.ensembles[3].threshold = kNaN; }, 7432},
        Defect{"no trees", [](km::Model2& m) { m.ensembles[2].trees.clear(); }, 7423},
        Defect{"4,096 trees", [](km::Model2& m) { m.ensembles[2].trees.resize(4096, m.ensembles[2].trees[1]); }, 0},
        Defect{"4,097 trees", [](km::Model2& m) { m.ensembles[2].trees.resize(4097, m.ensembles[2].trees[1]); }, 7423},
        Defect{"a tree of no nodes", [](km::Model2& m) { m.ensembles[0].trees[1].clear(); }, 7424},
        Defect{"a tree of 4,096 nodes", [](km::Model2& m) { m.ensembles[0].trees[1].resize(4096); }, 0},
        Defect{"a tree of 4,097 nodes", [](km::Model2& m) { m.ensembles[0].trees[1].resize(4097); }, 7424},
        Defect{"isLeaf 2", [](km::Model2& m) { node(m, 1, 0, 1).isLeaf = 2; }, 7428},
        Defect{"missingGoesLeft 2", [](km::Model2& m) { node(m, 1, 0, 0).missingGoesLeft = 2; }, 7428},
        Defect{"a split on feature 33", [](km::Model2& m) { node(m, 1, 0, 0).feature = 33; }, 7425},
        Defect{"a split on feature -1", [](km::Model2& m) { node(m, 1, 0, 0).feature = -1; }, 7425},
        Defect{"left equal to its own index", [](km::Model2& m) { node(m, 1, 0, 0).left = 0; }, 7425},
        Defect{"left pointing backwards",
               [](km::Model2& m) {
                   // Node 1 becomes a copy of the root split, whose right child 2 is still valid
                   // for it. Only the left child, 0, points back, which would let a walk loop for
                   // ever.
                   auto& tree = m.ensembles[1].trees[0];
                   tree[1] = tree[0];
                   tree[1].left = 0;
               },
               7425},
        Defect{"right equal to the node count", [](km::Model2& m) { node(m, 1, 0, 0).right = 3; }, 7425},
        Defect{"a leaf with feature 999 and any children",
               [](km::Model2& m) {
                   // A leaf's feature and children are never followed, so values that would be
                   // refused on a split are accepted here.
                   node(m, 1, 0, 1).feature = 999;
                   node(m, 1, 0, 1).left = -5;
               },
               0},
        Defect{"a NaN split value", [](km::Model2& m) { node(m, 5, 0, 0).splitValue = std::nan(""); }, 7429},
        Defect{"a NaN split value on a leaf", [](km::Model2& m) { node(m, 5, 0, 1).splitValue = std::nan(""); }, 0},
        Defect{"an infinite leaf value", [](km::Model2& m) { node(m, 9, 1, 0).leafValue = -HUGE_VAL; }, 7433},
        Defect{"an infinite leaf value on a split node", [](km::Model2& m) { node(m, 9, 0, 0).leafValue = HUGE_VAL; }, 7433},
        Defect{"one trailing byte", [](km::Model2& m) { m.trailing.push_back(0); }, 7416},
        Defect{"a version-1 set followed by an extended section",
               [](km::Model2& m) { m.extended = km::model2([] {
                                                   // Borrows the extended ensembles of a version-2
                                                   // model while the header keeps version 1. The
                                                   // version decides what is read, so the parse stops
                                                   // after the ten ensembles and the rest counts as
                                                   // trailing bytes.
                                                   km::Model2Config c = baseConfig();
                                                   c.version = 2;
                                                   return c;
                                               }(), 1).extended; },
               7416}));

// The same layers and bands as the base, with the extended section that version 2 adds.
km::Model2Config versionTwo()
{
    km::Model2Config c = baseConfig();
    c.version = 2;
    return c;
}

// A separate fixture because these edits need the extended ensembles, which the version-1 model of
// the other fixture does not have.
class DamagedExtended : public ::testing::TestWithParam<Defect> {};

TEST_P(DamagedExtended, GivesItsCode)
{
    const Defect& d = GetParam();
    km::Model2 m = km::model2(versionTwo(), 9);
    d.edit(m);
    EXPECT_EQ(parseCode(km::bytes(m)), d.code) << d.what;
}

// The feature limit depends on the pair: ensembles 0 and 1 stop at 69, ensembles 2 and 3 at 122.
// Thresholds must lie strictly between 0 and 1, unlike those of the ten base ensembles, so 1.0 is
// refused and 0.99999994, the nearest float below it, passes.
INSTANTIATE_TEST_SUITE_P(
    Extended, DamagedExtended,
    ::testing::Values(
        Defect{"header 1, 70, 124", [](km::Model2& m) { m.extendedHeader = {1, 70, 124}; }, 7445},
        Defect{"header 0, 70, 123", [](km::Model2& m) { m.extendedHeader = {0, 70, 123}; }, 7445},
        Defect{"a threshold of 0", [](km::Model2& m) { m.extended[0].threshold = 0.0f; }, 7432},
        Defect{"a threshold of 1", [](km::Model2& m) { m.extended[1].threshold = 1.0f; }, 7432},
        Defect{"a threshold just inside", [](km::Model2& m) { m.extended[1].threshold = 0.99999994f; }, 0},
        Defect{"feature 69 in ensemble 1", [](km::Model2& m) { m.extended[1].trees[0][0].feature = 69; }, 0},
        Defect{"feature 70 in ensemble 1", [](km::Model2& m) { m.extended[1].trees[0][0].feature = 70; }, 7425},
        Defect{"feature 122 in ensemble 2", [](km::Model2& m) { m.extended[2].trees[0][0].feature = 122; }, 0},
        Defect{"feature 123 in ensemble 3", [](km::Model2& m) { m.extended[3].trees[0][0].feature = 123; }, 7425},
        Defect{"no extended section", [](km::Model2& m) { m.extended.clear(); }, 7410},
        Defect{"one trailing byte", [](km::Model2& m) { m.trailing.push_back(7); }, 7416}));

// Edits the configuration rather than the finished model, so the writer derives tables and
// parameters that agree with each other. The cases show that limits are accepted in a complete,
// consistent set.
struct Accepted {
    const char* what;
    std::function<void(km::Model2Config&)> edit;
};

class AcceptedLimits : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedLimits, Parse)
{
    km::Model2Config c = baseConfig();
    GetParam().edit(c);
    const km::Model2 m = km::model2(c, 2);
    EXPECT_EQ(parseCode(km::bytes(m)), 0) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    KitModelSet, AcceptedLimits,
    ::testing::Values(Accepted{"1 band", [](km::Model2Config& c) { c.bandCount = 1; }},
                      Accepted{"512 bands", [](km::Model2Config& c) { c.bandCount = 512; }},
                      Accepted{"FFT size 512", [](km::Model2Config& c) { c.fftSize = 512; }},
                      Accepted{"FFT size 16,384", [](km::Model2Config& c) { c.fftSize = 16384; }},
                      Accepted{"8 outputs", [](km::Model2Config& c) { c.outputCount = 8; }},
                      // (A hidden size of 2,048 would need 50 MB of recurrent weights: only the
                      // step past it is tested.)
                      Accepted{"dense width 2,048",
                               [](km::Model2Config& c) {
                                   // One small layer keeps the dense weights few: 16 bands at
                                   // stride 2 leave 8 rows of 8 channels, so 64 inputs to each of
                                   // the 2,048 units.
                                   c.denseWidth = 2048;
                                   c.channels = {8};
                                   c.strides = {2};
                                   c.delays = {0};
                               }},
                      Accepted{"lags of 200",
                               [](km::Model2Config& c) {
                                   // 199 + 0 + 1 = 200, the highest total lag accepted; 201 is
                                   // refused in the header cases.
                                   c.extraLagFrames = 199;
                                   c.delays = {0, 1};
                               }},
                      Accepted{"8 layers",
                               [](km::Model2Config& c) {
                                   // Stride 1 keeps all 16 bands through the eight layers, and the
                                   // delays give a total lag of 8 * 2 + 2 = 18.
                                   c.channels.assign(8, 8);
                                   c.strides.assign(8, 1);
                                   c.delays.assign(8, 2);
                               }}));

// Patches the finished bytes, since these counts could not be written as real contents. Read as
// signed, 0xffffffff is -1 and 0x80000000 is the lowest 32-bit integer; both must fail the range
// check before they size or index anything.
TEST(KitModelSet, CountsNear2To32AreRefused)
{
    const km::Model2 m = km::model2(baseConfig(), 1);
    // Skips the 4-byte marker to reach the first ensemble: an 8-byte base, a 4-byte threshold, the
    // tree count at 12 and, straight after it, the first tree's node count at 16.
    const std::size_t ensemble = km::ensembleOffset(m) + 4;
    Bytes trees = km::bytes(m);
    km::putU32(trees, ensemble + 12, 0xffffffffu);
    EXPECT_EQ(parseCode(trees), 7423);
    Bytes nodes = km::bytes(m);
    km::putU32(nodes, ensemble + 16, 0xffffffffu);
    EXPECT_EQ(parseCode(nodes), 7424);
    Bytes bands = km::bytes(m);
    km::putU32(bands, 60, 0x80000000u);  // bandCount
    EXPECT_EQ(parseCode(bands), 7418);
}

// The tables are all valid, so the parse gets as far as the parameter block. The number of bytes
// left has to be compared with the count before memory is set aside, or a small file could demand
// gigabytes.
TEST(KitModelSet, AHugeParameterCountFailsBeforeAnythingIsSized)
{
    // One 512-channel layer over 512 bands and a dense layer of 2,048: about 5.4e8 floats
    // (2 GiB) that the bytes do not hold.
    km::Model2 m = km::model2(baseConfig(), 1);
    m.bandCount = 512;
    m.denseWidth = 2048;
    m.hiddenSize = 2048;
    // One input channel, 512 bands kept by stride 1, and no delay. The flattened output is 512 *
    // 512 values, and times 2,048 dense units that makes 536,870,912 weights.
    m.layers = {km::Model2Layer{1, 512, 512, 512, 1, 0}};
    m.layerCount = 1;
    // The only layer has delay 0, so the total equals the extra lag. The old total of 3 would be
    // refused for not adding up.
    m.totalLagFrames = m.extraLagFrames;
    m.bandStart.assign(512, 1);
    m.bandWidth.assign(512, 1);
    // The writer has nothing to put after the tables, so the test itself stays small.
    m.parameters.clear();
    m.ensembles.clear();
    // Guards the premise: with a smaller count the short read below would no longer say anything
    // about huge sizes.
    EXPECT_GT(km::parameterCount(m), std::int64_t{500000000});
    EXPECT_EQ(parseCode(km::bytes(m)), 7410);
}

// The node limit of a section: 4,000,000 are taken, one more is refused. The other nine
// ensembles are as the writer makes them (36 nodes); ensemble 0 holds the rest of the total
// in trees of 4,096 leaves and one smaller tree.
Bytes withSectionNodes(std::int64_t sectionTotal)
{
    // Ensemble 0 is written by hand as bytes, which avoids holding about four million node objects
    // in the model.
    km::Model2 m = km::model2(baseConfig(), 3);
    const std::int64_t total = sectionTotal - 36;
    const Bytes base = km::bytes(m);
    const std::size_t ensembles = km::ensembleOffset(m) + 4;
    Bytes out(base.begin(), base.begin() + static_cast<long>(ensembles));
    // For 4,000,000 nodes the total here is 3,999,964: 976 full trees take 3,997,696 and one more
    // takes the remaining 2,268, so 977 trees.
    const std::int64_t full = total / 4096;
    const std::int64_t rest = total % 4096;
    km::appendF64(out, 0.0);
    km::appendF32(out, 0.5f);
    km::appendU32(out, static_cast<std::uint32_t>(full + (rest > 0 ? 1 : 0)));
    Bytes leaf;
    km::appendF64(leaf, 0.0);
    km::appendF64(leaf, 0.125);
    for (int i = 0; i < 8; ++i)
        leaf.push_back(0);
    // A node is 24 bytes, two doubles and eight bytes of small fields. With only this flag set it
    // is a leaf, so its zero child indices are not checked.
    leaf[22] = 1;  // isLeaf
    const auto tree = [&](std::int64_t nodes) {
        km::appendU32(out, static_cast<std::uint32_t>(nodes));
        for (std::int64_t n = 0; n < nodes; ++n)
            out.insert(out.end(), leaf.begin(), leaf.end());
    };
    // About 96 MB of nodes at 24 bytes each; the extra 100,000 bytes leave room for the node
    // counts and the other nine ensembles. Reserving once avoids repeated copies of a buffer this
    // large.
    out.reserve(out.size() + static_cast<std::size_t>(total) * 24 + 100000);
    for (std::int64_t t = 0; t < full; ++t)
        tree(4096);
    if (rest > 0)
        tree(rest);
    // Ensembles 1 ... 9 as written.
    km::Model2 one = m;
    // Without ensemble 0 the writer puts ensemble 1 at the same offset, because nothing before
    // that point depends on the ensembles. The bytes from there on can be appended as they are.
    one.ensembles.erase(one.ensembles.begin());
    const Bytes tail = km::bytes(one);
    out.insert(out.end(), tail.begin() + static_cast<long>(ensembles), tail.end());
    return out;
}

TEST(KitModelSet, TheNodeLimitOfASection)
{
    {
        // The inner scope frees the buffer and the parsed set before the second buffer of the same
        // size is built.
        const Bytes b = withSectionNodes(4000000);
        KitModelSet set;
        ASSERT_EQ(km::thrownCode([&] { set.parse(b.data(), b.size()); }), 0);
        EXPECT_EQ(set.nodes.size(), 4000000u);
        // 976 trees of 4,096 leaves and one of 2,268.
        EXPECT_EQ(set.ensembles[0].treeCount, 977);
    }
    // The extra leaf goes into the smaller tree, now 2,269 nodes, so the tree and node counts stay
    // within their own limits and only the section total is exceeded.
    EXPECT_EQ(parseCode(withSectionNodes(4000001)), 7430);
}

}  // namespace
