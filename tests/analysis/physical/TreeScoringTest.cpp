// Tree ensembles on small hand-made models, the model file's checks, and the
// score tables' formulas over stub model outputs.
#include "analysis/physical/ScoreTables.h"
#include "analysis/physical/TreeModels.h"
#include "runtime/Checksums.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <vector>

namespace {

using namespace kv6::physical;

constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

// One split on feature 3 at `threshold`: left leaf +2, right leaf -2.
TreeModel oneSplit(std::uint8_t missingMode, std::uint8_t defaultLeft, double threshold)
{
    // Nodes read as feature, left child, right child, missing mode, default-left flag, then one
    // number that is the threshold on a split and the output on a leaf. A feature of -1 marks a
    // leaf. Children are indices into the same node array.
    TreeModel m;
    m.nodes = {{3, 1, 2, missingMode, defaultLeft, threshold}, {-1, 0, 0, 0, 0, 2.0}, {-1, 0, 0, 0, 0, -2.0}};
    m.roots = {0};
    m.treeCount = 1;
    return m;
}

// The score expected for a leaf sum s is ln(1 + e^-s), so a higher sum means a smaller distance: s
// = 2 gives about 0.127 and s = -2 about 2.127. Written directly like this it overflows for s near
// -710 and below, so it only serves tests with small sums.
double softplusOfMinus(double s) { return std::log1p(std::exp(-s)); }

TEST(TreeModels, SplitRules)
{
    // Below the 1e-35 limit of mode 2 but still a normal float. With threshold -0.5 and default
    // left, comparing it would go right, so arriving left proves it was taken as missing.
    const float tiny = 1e-36f;
    struct Case {
        std::uint8_t mode, defaultLeft;
        double threshold;
        float v;
        bool left;
        const char* why;
    } cases[] = {
        {0, 0, -0.5, kNaNf, false, "mode 0: NaN reads 0, above -0.5"},
        {0, 1, 0.5, kNaNf, true, "mode 0: NaN reads 0, at most 0.5"},
        {1, 0, 0.5, kNaNf, false, "mode 1: NaN missing, default right"},
        {1, 1, -0.5, kNaNf, true, "mode 1: NaN missing, default left"},
        {1, 1, -0.5, tiny, false, "mode 1: a tiny value is compared"},
        {2, 1, -0.5, tiny, true, "mode 2: a tiny value is missing"},
        {2, 1, -0.5, -tiny, true, "mode 2: a tiny negative value is missing"},
        {2, 0, 0.5, kNaNf, false, "mode 2: NaN missing"},
        {2, 1, -0.5, 1e-30f, false, "mode 2: above 1e-35 is compared"},
        {0, 0, 0.25, 0.25f, true, "equal goes left"},
        {0, 1, 0.25, std::nextafter(0.25f, 1.0f), false, "above goes right"},
    };
    // Only slot 3 is ever read by the split, so the zeros elsewhere just give the scorer a
    // full-length row.
    std::vector<float> x(kPairFeatureCount, 0.0f);
    for (const Case& c : cases) {
        x[3] = c.v;
        const float got = scoreTreeModel(x.data(), oneSplit(c.mode, c.defaultLeft, c.threshold));
        EXPECT_FLOAT_EQ(got, static_cast<float>(softplusOfMinus(c.left ? 2.0 : -2.0))) << c.why;
    }
}

TEST(TreeModels, SumsTreesAndStaysFiniteAtLargeMargins)
{
    // Builds one single-leaf tree per value: each root index is taken before its node is pushed,
    // so it points at that very leaf. The walk is trivial and the tests below see only the summing
    // and the final formula.
    const auto leafModel = [](std::vector<double> leaves) {
        TreeModel m;
        for (double v : leaves) {
            m.roots.push_back(static_cast<std::int32_t>(m.nodes.size()));
            m.nodes.push_back({-1, 0, 0, 0, 0, v});
        }
        m.treeCount = static_cast<std::int32_t>(leaves.size());
        return m;
    };
    std::vector<float> x(kPairFeatureCount, 0.0f);
    EXPECT_NEAR(scoreTreeModel(x.data(), leafModel({1000.0})), 0.0f, 1e-30f);
    // e^1000 does not fit a double, so the plain formula would answer infinity. For a large
    // negative sum the score must approach -s, here 1000.
    EXPECT_FLOAT_EQ(scoreTreeModel(x.data(), leafModel({-1000.0})), 1000.0f);
    // The trees are added before the formula is applied: 0.5 - 1.5 + 0.25 = -0.75.
    EXPECT_FLOAT_EQ(scoreTreeModel(x.data(), leafModel({0.5, -1.5, 0.25})), static_cast<float>(softplusOfMinus(-0.75)));
    // No trees means a sum of 0 and so ln 2, about 0.693, the answer that stands for no evidence
    // throughout these tests.
    EXPECT_FLOAT_EQ(scoreTreeModel(x.data(), TreeModel{}), static_cast<float>(std::log(2.0)));
}

// Two models of 2 trees: depth 1 and depth 2.
std::vector<TreeModel> smallSet()
{
    TreeModel a;
    // Both trees share one array and child indices count from its start, not from the tree's root:
    // the second tree has root 3 and children 4 and 5.
    a.nodes = {{0, 1, 2, 1, 1, 0.5}, {-1, 0, 0, 0, 0, 0.3}, {-1, 0, 0, 0, 0, -0.3},
               {527, 4, 5, 2, 0, 1.0}, {-1, 0, 0, 0, 0, 0.1}, {-1, 0, 0, 0, 0, -0.1}};
    a.roots = {0, 3};
    a.treeCount = 2;
    TreeModel b;
    b.nodes = {{5, 1, 4, 0, 0, 0.0}, {6, 2, 3, 1, 1, 2.0}, {-1, 0, 0, 0, 0, 1.0}, {-1, 0, 0, 0, 0, 2.0},
               {-1, 0, 0, 0, 0, 3.0}, {-1, 0, 0, 0, 0, 4.0}};
    b.roots = {0, 5};
    b.treeCount = 2;
    return {a, b};
}
// Tree count, depth and highest feature of each model in smallSet. The parser holds a file against
// these, so a change to the models there has to be matched here.
const TreeModelShape kSmallShapes[2] = {{2, 1, 527}, {2, 2, 6}};

TEST(TreeModelFile, ReadsWhatItWrites)
{
    const auto set = smallSet();
    std::array<std::uint8_t, 32> hash{};
    // A non-zero byte, so a hash that was never read back cannot pass as equal.
    hash[0] = 0xAB;
    const auto bytes = encodeTreeModels(set.data(), set.size(), kSmallShapes, hash);
    const TreeModelTable t = parseTreeModels(bytes.data(), bytes.size(), kSmallShapes, 2);
    ASSERT_TRUE(t.loaded) << t.problem;
    EXPECT_EQ(t.manifestHash, hash);
    std::vector<float> x(kPairFeatureCount, 0.0f);
    // Sends the second model right at its first split (1 is above 0) to leaf 3, and its lone leaf
    // adds 4, a sum of 7. With all zeros it would end in leaf 1 instead.
    x[5] = 1.0f;
    for (std::size_t k = 0; k < 2; ++k)
        EXPECT_EQ(scoreTreeModel(x.data(), t.models[k]), scoreTreeModel(x.data(), set[k])) << k;
}

TEST(TreeModelFile, AnyDamagedByteLeavesTheModelsEmpty)
{
    const auto set = smallSet();
    const auto bytes = encodeTreeModels(set.data(), set.size(), kSmallShapes, {});
    std::vector<float> x(kPairFeatureCount, 0.0f);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        auto copy = bytes;
        // Flips one bit in a fresh copy, so each pass has exactly one damaged byte, whichever part
        // of the file it falls in.
        copy[i] ^= 0x10;
        const TreeModelTable t = parseTreeModels(copy.data(), copy.size(), kSmallShapes, 2);
        ASSERT_FALSE(t.loaded) << "byte " << i;
        EXPECT_FALSE(t.problem.empty());
        for (const TreeModel& m : t.models) {
            EXPECT_TRUE(m.nodes.empty());
            EXPECT_FLOAT_EQ(scoreTreeModel(x.data(), m), static_cast<float>(std::log(2.0)));
        }
    }
    const TreeModelTable cut = parseTreeModels(bytes.data(), bytes.size() - 5, kSmallShapes, 2);
    EXPECT_FALSE(cut.loaded);
}

TEST(TreeModelFile, RefusesModelsItCouldNotWalk)
{
    struct Case {
        const char* what;
        // Captureless lambdas convert to this plain function pointer. Each edit breaks one rule on
        // its own copy of smallSet, and `problem` is a piece of the message that must name that
        // rule.
        void (*edit)(std::vector<TreeModel>&);
        const char* problem;
    } cases[] = {
        {"a child behind its parent", [](std::vector<TreeModel>& s) { s[1].nodes[1].left = 0; }, "child index"},
        {"a child pointing at itself", [](std::vector<TreeModel>& s) { s[1].nodes[1].right = 1; }, "child index"},
        {"a child past the end", [](std::vector<TreeModel>& s) { s[0].nodes[3].right = 6; }, "child index"},
        {"a root past the end", [](std::vector<TreeModel>& s) { s[0].roots[1] = 9; }, "root"},
        {"feature 528", [](std::vector<TreeModel>& s) { s[0].nodes[0].feature = 528; }, "feature"},
        {"missing mode 3", [](std::vector<TreeModel>& s) { s[1].nodes[0].missingMode = 3; }, "missing mode"},
        {"a tree count off the table", [](std::vector<TreeModel>& s) { s[1].roots.push_back(5); }, "tree count"},
        {"a tree deeper than its model", [](std::vector<TreeModel>& s) {
             // Node 1 becomes a split over nodes 4 and 5, giving the first tree depth 2 where its
             // shape allows 1. The child indices still point forward, so only the depth rule is
             // broken.
             s[0].nodes[1] = {7, 4, 5, 0, 0, 0.0};
             // The second tree's root turns into a leaf, so nodes 4 and 5 do not belong to two
             // trees.
             s[0].nodes[3] = {-1, 0, 0, 0, 0, 0.0};
         }, "deeper"},
    };
    for (const Case& c : cases) {
        auto set = smallSet();
        c.edit(set);
        // Encoded after the edit, so the bytes are undamaged and the refusal has to come from the
        // check on the models themselves.
        const auto bytes = encodeTreeModels(set.data(), set.size(), kSmallShapes, {});
        const TreeModelTable t = parseTreeModels(bytes.data(), bytes.size(), kSmallShapes, 2);
        EXPECT_FALSE(t.loaded) << c.what;
        EXPECT_NE(t.problem.find(c.problem), std::string::npos) << c.what << ": " << t.problem;
    }
}

TEST(TreeModelFile, TheProgramsModelsMatchTheTableOrAnswerNoEvidence)
{
    // Two outcomes pass: a table that loaded and agrees with the shapes and the manifest, or one
    // that did not, gives a reason and scores ln 2 for every model.
    const TreeModelTable& t = kTreeModels();
    PairFeatures x{};
    if (!t.loaded) {
        EXPECT_FALSE(t.problem.empty());
        for (int m = 0; m < kTreeModelCount; ++m)
            EXPECT_FLOAT_EQ(scoreTreeModel(x, m), static_cast<float>(std::log(2.0))) << m;
        return;
    }
    // Trained on the committed corpus manifest.
    std::ifstream in(std::string(KV6_REPO_DIR) + "/tools/physical-models/manifest.tsv", std::ios::binary);
    const std::string manifest{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(t.manifestHash, kv6::core::sha256(manifest.data(), manifest.size()));
    for (int m = 0; m < kTreeModelCount; ++m) {
        EXPECT_EQ(t.models[static_cast<std::size_t>(m)].treeCount, kTreeModelShapes[static_cast<std::size_t>(m)].trees);
        // Leaves carry feature -1 and meet this bound without a special case.
        for (const TreeNode& n : t.models[static_cast<std::size_t>(m)].nodes)
            EXPECT_LE(n.feature, kTreeModelShapes[static_cast<std::size_t>(m)].highestFeature) << "model " << m;
    }
}

TEST(ScoreTables, RowShapesOverStubModels)
{
    // Model k answers 0.1 * (k + 1), so model 9 gives 1.0 and model 4 gives 0.5, and the expected
    // sums can be read off. The set notes which models were asked but not how often. It is held by
    // reference and must outlive the returned function.
    const auto stub = [](std::set<int>& asked) {
        return [&asked](int k) {
            asked.insert(k);
            return 0.1f * static_cast<float>(k + 1);
        };
    };
    struct Case {
        int row;
        float want;
        std::set<int> models;
        const char* shape;
    } cases[] = {
        // Outer -1 with blend 0: the inner blend of 9 and 4, rescaled.
        {0, ((1.0f * (1.0f - 0.75f)) / 4.550017f + (0.75f * 0.5f) / 3.9965932f) / 0.99821794f, {9, 4}, "outer takes the inner value"},
        // Inner blend 0 (model 7 alone).
        {8, (0.8f / 6.4005594f) / 1.0f, {7}, "inner blend 0"},
        // Outer blends the inner value with its own model 0.
        {1,
         (((1.3f * 0.25f) / 4.166314f + (0.75f * 0.6f) / 4.618554f) * 0.75f) / 1.0008507f + (0.25f * 0.1f) / 4.4227543f,
         {12, 5, 0},
         "outer blends inner with model 0"},
        // Outer with models of its own: the inner row is never evaluated.
        {13, (0.1f * 0.5f) / 6.485651f + (0.5f * 0.4f) / 6.366065f, {0, 3}, "outer with its own models"},
    };
    for (const Case& c : cases) {
        std::set<int> asked;
        // Row 0 traced: 1.0 * 0.25 / 4.550017 + 0.5 * 0.75 / 3.9965932 is about 0.1488, and
        // dividing by 0.99821794 gives about 0.1490.
        const float d = specDistance(kInnerSpecs[static_cast<std::size_t>(c.row)], kOuterSpecs[static_cast<std::size_t>(c.row)], stub(asked));
        EXPECT_FLOAT_EQ(d, c.want) << c.shape;
        EXPECT_EQ(asked, c.models) << c.shape;
    }
    // No evidence from any model still gives every row a finite positive distance.
    for (std::size_t row = 0; row < 15; ++row) {
        const float d = specDistance(kInnerSpecs[row], kOuterSpecs[row], [](int) { return static_cast<float>(std::log(2.0)); });
        EXPECT_TRUE(std::isfinite(d) && d > 0.0f) << row;
        // Inner rows must name both models, even where a blend of 0 leaves the second unasked.
        // Only an outer row may use -1, to take over the inner value.
        EXPECT_NE(kInnerSpecs[row].modelA, -1);
        EXPECT_NE(kInnerSpecs[row].modelB, -1);
    }
}

TEST(ScoreTables, ScorePercent)
{
    const float inf = std::numeric_limits<float>::infinity();
    // The percentage is 100 * e^-v rounded: 1.0 gives 36.8, so 37, and 1.5 gives 22.3, so 22.
    // Anything below zero, infinite or NaN answers -1, even -1e-30, which would round to 100.
    // Negative zero counts as zero, and a huge finite distance is a valid 0.
    struct Case {
        float v;
        int want;
    } cases[] = {{0.0f, 100}, {-0.0f, 100}, {std::numeric_limits<float>::denorm_min(), 100}, {1.0f, 37}, {1.5f, 22},
                 {1e30f, 0}, {-1e-30f, -1}, {-1.0f, -1}, {inf, -1}, {-inf, -1}, {kNaNf, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(scorePercent(c.v), c.want) << c.v;
}

}  // namespace
