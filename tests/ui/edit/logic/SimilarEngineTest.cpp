// The similar-hit engine on handcrafted feature matrices: the clusterer's chain, its
// block-B pair rules, whitening, cache modes and budget slicing; the classifier's
// set-up refusals, median rules, tom review, level and "other" refinements.
#include "ui/edit/logic/HitClusterer.h"
#include "ui/edit/logic/SimilarClassifier.h"
#include "runtime/Fnv1a.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace kv6::test {

namespace similar_engine_test {

using edit::logic::HitClusterer;
using edit::logic::SimilarClassifier;
using namespace edit::logic;

constexpr std::uint64_t kUnbounded = std::numeric_limits<std::uint64_t>::max();

// A feature matrix built row by row.
struct Matrix {
    std::vector<float> values;
    std::size_t rows() const { return values.size() / kFeatureWidth; }
    float* row(std::size_t r) { return &values[r * kFeatureWidth]; }
    // A row whose spectrum is one bin, embedding (e0, e1), profile (p0, p1) and class
    // probabilities all 1/7 unless given.
    std::size_t add(std::size_t bin, float e0 = 1.0f, float e1 = 0.0f, float p0 = 1.0f, float p1 = 0.0f)
    {
        values.resize(values.size() + kFeatureWidth, 0.0f);
        float* r = row(rows() - 1);
        r[bin] = 1.0f;
        r[kEmbeddingColumn] = e0;
        r[kEmbeddingColumn + 1] = e1;
        r[kProfileColumn] = p0;
        r[kProfileColumn + 1] = p1;
        for (std::size_t k = 0; k < kClassCount; ++k)
            r[kClassColumn + k] = 1.0f / 7.0f;
        return rows() - 1;
    }
    void confident(std::size_t r, std::size_t cls, float p = 0.9f)
    {
        for (std::size_t k = 0; k < kClassCount; ++k)
            row(r)[kClassColumn + k] = k == cls ? p : (1.0f - p) / 6.0f;
    }
};

// Unit prototypes on embedding dimensions no test row uses: unsure rows stay unsure.
std::vector<float> quietPrototypes()
{
    std::vector<float> p(kClassCount * kEmbeddingWidth, 0.0f);
    for (std::size_t k = 0; k < kClassCount; ++k)
        p[k * kEmbeddingWidth + 89 + k] = 1.0f;
    return p;
}

std::uint32_t levelWord(float level) { return std::bit_cast<std::uint32_t>(level); }

void run(HitClusterer& c, std::uint64_t budget = kUnbounded)
{
    for (int guard = 0; !c.finished() && guard < 10'000'000; ++guard)
        c.step(budget);
    ASSERT_TRUE(c.finished());
}

void setUpSpectral(HitClusterer& c, const Matrix& m, std::size_t seed, bool all, double scale)
{
    c.setUp(m.values, seed, all, 0, 0, scale, 1.0, 0, nullptr);
}

void setUpJoint(HitClusterer& c, const Matrix& m, std::size_t seed, bool all, const std::vector<std::uint8_t>* mask = nullptr)
{
    c.setUp(m.values, seed, all, kEmbeddingColumn, kEmbeddingWidth, 0.18, 1.5, kClassColumn, mask);
}

// --- clusterer ------------------------------------------------------------------------------

TEST(HitClustererChain, TwoCloseRowsMergeOnceThenTheirClusterIsFinal)
{
    Matrix m;
    m.add(10);
    m.add(10);
    m.row(1)[11] = 0.05f;
    HitClusterer c;
    setUpSpectral(c, m, 0, true, 0.08);
    run(c);
    ASSERT_EQ(c.merges().size(), 1u);
    EXPECT_EQ(c.merges()[0].a, 1u);
    EXPECT_EQ(c.merges()[0].b, 0u);
    EXPECT_LT(c.merges()[0].distance, 0.08);
    EXPECT_EQ(c.labels(), (std::vector<std::uint32_t>{0, 0}));
    EXPECT_EQ(c.stepCount(), 2u);  // one merge, one finalised cluster
}

TEST(HitClustererChain, EqualDistancesPreferTheClusterBelowSoTheChainEnds)
{
    // Three orthogonal rows, every pair at distance 1 (below the threshold 1.5): from the
    // seed 2 the chain reaches 0, whose tie between 1 and 2 must go to 2 below it.
    Matrix m;
    m.add(10);
    m.add(20);
    m.add(30);
    HitClusterer c;
    setUpSpectral(c, m, 2, true, 1.5);
    run(c, 1);
    ASSERT_EQ(c.merges().size(), 2u);
    EXPECT_EQ(c.merges()[0], (HitClusterer::Merge{0, 2, 1.0}));
    EXPECT_EQ(c.labels(), (std::vector<std::uint32_t>{2, 2, 2}));
}

TEST(HitClustererChain, WithoutClusterAllThePassStopsAtTheSeedsCluster)
{
    Matrix m;
    m.add(10);
    m.add(10);
    m.add(40);
    m.add(40);
    HitClusterer c;
    setUpSpectral(c, m, 2, false, 0.08);
    run(c);
    const std::uint32_t none = 4;
    ASSERT_EQ(c.merges().size(), 1u);
    EXPECT_EQ(c.labels()[0], none);
    EXPECT_EQ(c.labels()[1], none);
    EXPECT_EQ(c.labels()[2], c.labels()[3]);
    EXPECT_EQ(c.inSeedCluster(), (std::vector<std::uint8_t>{0, 0, 1, 1}));
}

TEST(HitClustererChain, AMaskedPassWithOnlyTheSeedLeftFinalisesTheSeedAlone)
{
    Matrix m;
    for (int i = 0; i < 5; ++i)
        m.add(10);
    std::vector<std::uint8_t> mask(5, 0);
    HitClusterer c;
    setUpJoint(c, m, 3, false, &mask);
    run(c);
    EXPECT_TRUE(c.merges().empty());
    EXPECT_EQ(c.stepCount(), 5u);  // four masked out, the seed finalised
    EXPECT_EQ(c.labels(), (std::vector<std::uint32_t>{5, 5, 5, 3, 5}));
    EXPECT_EQ(c.inSeedCluster(), (std::vector<std::uint8_t>{0, 0, 0, 1, 0}));

    // A mask of another length is ignored: everything merges.
    std::vector<std::uint8_t> shortMask(4, 0);
    setUpJoint(c, m, 3, true, &shortMask);
    run(c);
    EXPECT_EQ(c.merges().size(), 4u);
}

TEST(HitClustererPairs, ClassRulesCapSameClassPairsAndScaleCrossClassPairs)
{
    // Orthogonal spectra and embeddings: the plain pair value is min(1 / 0.18, 1 / 0.2) = 5.
    Matrix m;
    const auto snareA = m.add(10, 1.0f, 0.0f), snareB = m.add(20, 0.0f, 1.0f), hat = m.add(30, 0.0f, 1.0f);
    const auto unsure = m.add(40, 1.0f, 0.0f);
    m.confident(snareA, 1);
    m.confident(snareB, 1);
    m.confident(hat, 2);
    HitClusterer c;
    setUpJoint(c, m, 0, true);
    EXPECT_EQ(c.rowClass(snareA), 1);
    EXPECT_EQ(c.rowClass(unsure), -1);
    EXPECT_FLOAT_EQ(c.pairDistance(snareA, snareB), 0.5f);
    EXPECT_FLOAT_EQ(c.pairDistance(snareA, hat), 7.5f);
    EXPECT_FLOAT_EQ(c.pairDistance(snareA, unsure), std::min(1.0f / 0.18f, 0.0f / 0.2f));
    EXPECT_FLOAT_EQ(c.pairDistance(hat, unsure), 5.0f);
    EXPECT_DOUBLE_EQ(c.threshold(), 1.0);

    // The capped pair merges at 0.5; the others stay apart.
    HitClusterer two;
    Matrix pair;
    const auto a = pair.add(10, 1.0f, 0.0f), b = pair.add(20, 0.0f, 1.0f);
    pair.confident(a, 1);
    pair.confident(b, 1);
    setUpJoint(two, pair, 0, true);
    run(two);
    ASSERT_EQ(two.merges().size(), 1u);
    EXPECT_DOUBLE_EQ(two.merges()[0].distance, 0.5);
}

// A row's class is its most probable one when that is more than 0.8 sure,
// over the first and the last real class; the "other" column never is a class.
TEST(HitClustererPairs, AClassIsTakenAboveFourFifthsAndNeverForOther)
{
    const struct {
        std::size_t cls;
        float p;
        int want;
    } rows[] = {{0, 0.9f, 0}, {5, 0.9f, 5}, {5, 0.81f, 5}, {5, 0.8f, -1}, {6, 0.9f, -1}, {6, 0.99f, -1}};
    Matrix m;
    for (const auto& r : rows)
        m.confident(m.add(10), r.cls, r.p);
    HitClusterer c;
    setUpJoint(c, m, 0, true);
    for (std::size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(c.rowClass(i), rows[i].want) << "class " << rows[i].cls << " at " << rows[i].p;
}

TEST(HitClustererWhitening, QuietColumnsAreLiftedNoMoreThanTheFloorAllows)
{
    // Column 0 carries nearly all energy, column 1 a trace: mean_1 is far below
    // 0.05 x mean_0, so column 1 is divided by sqrt(0.05 x mean_0), not sqrt(mean_1).
    Matrix m;
    m.add(0);
    m.add(0);
    m.row(1)[1] = 0.001f;
    HitClusterer c;
    setUpSpectral(c, m, 0, true, 0.08);
    const double trace = static_cast<double>(0.001f);
    const double norm = std::sqrt(1.0 + trace * trace);
    const double x0 = 1.0 / norm, x1 = trace / norm;
    const double mean0 = (1.0 + x0) / 2.0;
    const double floor = 0.05 * mean0;
    const double w0 = x0 / std::sqrt(mean0), w1 = x1 / std::sqrt(floor);
    const double len = std::sqrt(w0 * w0 + w1 * w1);
    EXPECT_NEAR(c.vectorA(1)[0], w0 / len, 1e-12);
    EXPECT_NEAR(c.vectorA(1)[1], w1 / len, 1e-12);

    // All-zero spectra: the floor 1e-20 keeps every value finite and the rows at zero.
    Matrix zeros;
    zeros.add(0);
    zeros.add(0);
    zeros.row(0)[0] = zeros.row(1)[0] = 0.0f;
    setUpSpectral(c, zeros, 0, true, 0.08);
    for (double v : c.vectorA(0))
        EXPECT_EQ(v, 0.0);
    run(c);
    EXPECT_EQ(c.labels(), (std::vector<std::uint32_t>{0, 1}));
}

// Four noisy groups of rows, some with confident classes.
Matrix clusteredMatrix(std::size_t rows, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(0.0f, 0.08f);
    Matrix m;
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t g = r % 4;
        m.add(10 + 30 * g, g == 0 ? 1.0f : 0.2f, g == 1 ? 1.0f : 0.3f);
        float* row = m.row(r);
        for (std::size_t b = 0; b < 40; ++b)
            row[10 + 30 * g + b] += noise(rng) * 0.5f;
        for (std::size_t e = 0; e < 8; ++e)
            row[kEmbeddingColumn + e] += noise(rng) * (g == 2 ? 6.0f : 1.0f);
        if (g == 3 && r % 8 == 3)
            m.confident(r, 1);
    }
    return m;
}

struct PassResult {
    std::vector<std::uint32_t> labels;
    std::vector<HitClusterer::Merge> merges;
    std::uint64_t steps = 0;
    std::uint64_t distances = 0;
};

PassResult runPass(const Matrix& m, bool joint, HitClusterer::CacheMode mode, std::size_t slots, std::uint64_t budget,
                   bool sliced = false)
{
    HitClusterer c;
    c.cacheOverride = mode;
    c.rowSlotsOverride = slots;
    c.slicedSetUp = sliced;
    if (joint)
        setUpJoint(c, m, 5, false);
    else
        setUpSpectral(c, m, 0, true, 0.08);
    run(c, budget);
    return {c.labels(), c.merges(), c.stepCount(), c.distanceCount()};
}

TEST(HitClustererCache, TriangleRowCacheAndNoCacheGiveTheSameClusters)
{
    const Matrix m = clusteredMatrix(48, 7);
    for (bool joint : {false, true}) {
        SCOPED_TRACE(joint ? "joint pass" : "spectral pass");
        const PassResult tri = runPass(m, joint, HitClusterer::CacheMode::triangle, 0, kUnbounded);
        ASSERT_GT(tri.merges.size(), 4u);
        for (const auto& [mode, slots] : {std::pair{HitClusterer::CacheMode::rows, std::size_t{3}},
                                          std::pair{HitClusterer::CacheMode::rows, std::size_t{17}},
                                          std::pair{HitClusterer::CacheMode::none, std::size_t{0}}}) {
            SCOPED_TRACE(static_cast<int>(mode) * 100 + static_cast<int>(slots));
            const PassResult other = runPass(m, joint, mode, slots, kUnbounded);
            EXPECT_EQ(other.labels, tri.labels);
            ASSERT_EQ(other.merges.size(), tri.merges.size());
            for (std::size_t i = 0; i < tri.merges.size(); ++i) {
                EXPECT_EQ(other.merges[i].a, tri.merges[i].a);
                EXPECT_EQ(other.merges[i].b, tri.merges[i].b);
                // Linkage updates and fresh averages round differently in the last bits.
                EXPECT_NEAR(other.merges[i].distance, tri.merges[i].distance, 1e-9);
            }
            EXPECT_EQ(other.steps, tri.steps);
        }
    }
    HitClusterer automatic;
    setUpSpectral(automatic, m, 0, true, 0.08);
    EXPECT_EQ(automatic.cacheMode(), HitClusterer::CacheMode::triangle);
    Matrix one;
    one.add(3);
    setUpSpectral(automatic, one, 0, true, 0.08);
    EXPECT_EQ(automatic.cacheMode(), HitClusterer::CacheMode::none);
    automatic.step(1);
    EXPECT_TRUE(automatic.finished());
    EXPECT_EQ(automatic.labels(), (std::vector<std::uint32_t>{0}));
}

TEST(HitClustererBudget, EveryBudgetGivesTheSameRowsMergesAndSteps)
{
    const Matrix m = clusteredMatrix(40, 11);
    for (bool joint : {false, true})
        for (auto mode : {HitClusterer::CacheMode::triangle, HitClusterer::CacheMode::rows}) {
            SCOPED_TRACE((joint ? 10 : 0) + static_cast<int>(mode));
            const PassResult whole = runPass(m, joint, mode, 4, kUnbounded);
            for (bool slicedSetUp : {false, true})
                for (std::uint64_t budget : std::initializer_list<std::uint64_t>{1, 7, 1024, 8192, kUnbounded}) {
                    SCOPED_TRACE(budget + (slicedSetUp ? 1000000 : 0));
                    const PassResult sliced = runPass(m, joint, mode, 4, budget, slicedSetUp);
                    EXPECT_EQ(sliced.labels, whole.labels);
                    EXPECT_EQ(sliced.merges, whole.merges);
                    EXPECT_EQ(sliced.steps, whole.steps);
                    EXPECT_EQ(sliced.distances, whole.distances);
                }
        }
}

TEST(HitClustererBudget, ASlicedSetUpPreparesAFewRowsPerStep)
{
    const Matrix m = clusteredMatrix(40, 3);
    HitClusterer c;
    c.slicedSetUp = true;
    setUpSpectral(c, m, 0, true, 0.08);
    EXPECT_TRUE(c.preparing());
    c.step(HitClusterer::kPrepareUnits * 10);  // ten of the forty rows' first pass
    EXPECT_TRUE(c.preparing());
    c.step(HitClusterer::kPrepareUnits * 70);  // the other thirty, and forty whitened
    EXPECT_FALSE(c.preparing());
    EXPECT_TRUE(c.merges().empty());
    run(c);
    EXPECT_EQ(c.labels(), runPass(m, false, HitClusterer::CacheMode::automatic, 0, kUnbounded).labels);
}

// --- classifier -----------------------------------------------------------------------------

TEST(SimilarClassifierSetUp, RefusesWhatItCannotJudgeAndStaysIdle)
{
    const auto prototypes = quietPrototypes();
    Matrix good;
    good.add(10);
    good.add(10);
    struct Case {
        const char* what;
        std::vector<float> matrix;
        std::size_t seed;
        bool withPrototypes;
    };
    std::vector<float> nan = good.values, inf = good.values, ragged = good.values;
    nan[kFeatureWidth + 500] = std::numeric_limits<float>::quiet_NaN();
    inf[kClassColumn] = -std::numeric_limits<float>::infinity();
    ragged.pop_back();
    const Case cases[] = {
        {"empty", {}, 0, true},
        {"length not a multiple of 1726", ragged, 0, true},
        {"seed out of range", good.values, 2, true},
        {"NaN", nan, 0, true},
        {"infinite", inf, 1, true},
        {"no prototype table", good.values, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimilarClassifier classifier(c.withPrototypes ? prototypes.data() : nullptr);
        EXPECT_FALSE(classifier.setUp(c.matrix, c.seed, {}));
        EXPECT_EQ(classifier.state(), SimilarClassifier::State::idle);
        EXPECT_FALSE(classifier.step(8192));
        EXPECT_TRUE(classifier.resultRows().empty());
        EXPECT_DOUBLE_EQ(classifier.progress(), 1.0);
    }
    SimilarClassifier ok(prototypes.data());
    EXPECT_TRUE(ok.setUp(good.values, 1, {}));
}

std::vector<std::uint32_t> classify(SimilarClassifier& c, const Matrix& m, std::size_t seed,
                                    const std::vector<std::uint32_t>& levels, std::uint64_t budget = 8192)
{
    EXPECT_TRUE(c.setUp(m.values, seed, levels));
    double last = c.progress();
    for (int guard = 0; c.step(budget) && guard < 1'000'000; ++guard) {
        EXPECT_GE(c.progress() + 1e-12, last);
        last = c.progress();
    }
    EXPECT_EQ(c.state(), SimilarClassifier::State::done);
    EXPECT_DOUBLE_EQ(c.progress(), 1.0);
    return c.resultRows();
}

TEST(SimilarClassifierMedians, StageTwoAveragesTheMiddlesStageFiveTakesTheUpperOne)
{
    std::vector<double> even{4.0, 1.0, 3.0, 2.0};
    std::vector<double> copy = even;
    EXPECT_DOUBLE_EQ(meanOfMiddles(even), 2.5);
    EXPECT_DOUBLE_EQ(upperMiddle(copy), 3.0);
    std::vector<double> odd{5.0, 1.0, 3.0}, odd2 = odd, none;
    EXPECT_DOUBLE_EQ(meanOfMiddles(odd), 3.0);
    EXPECT_DOUBLE_EQ(upperMiddle(odd2), 3.0);
    EXPECT_TRUE(std::isnan(upperMiddle(none)));

    // A two-row cluster's profile is the mean of the two values per dimension:
    // (1, 0) and (3, 4) give (2, 2), then unit length.
    const auto prototypes = quietPrototypes();
    Matrix m;
    m.add(10, 1.0f, 0.0f, 1.0f, 0.0f);
    m.add(10, 1.0f, 0.0f, 3.0f, 4.0f);
    SimilarClassifier c(prototypes.data());
    classify(c, m, 0, {});
    ASSERT_EQ(c.clusters().size(), 1u);
    EXPECT_NEAR(c.clusters()[0].profile[0], std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(c.clusters()[0].profile[1], std::sqrt(0.5), 1e-6);
}

TEST(SimilarClassifierMedians, LargeAndRepetitiveSetsGiveTheMiddlesOfTheirSortedValues)
{
    // The selection must match a full sort whatever the order and however many values
    // repeat: a cluster's profile dimension is often the same value for every member.
    struct Shape {
        const char* what;
        double (*value)(std::size_t i, std::size_t count, std::mt19937& rng);
    };
    const Shape shapes[] = {
        {"random", [](std::size_t, std::size_t, std::mt19937& rng) { return std::uniform_real_distribution<double>(-1, 1)(rng); }},
        {"all equal", [](std::size_t, std::size_t, std::mt19937&) { return 0.25; }},
        {"three values", [](std::size_t, std::size_t, std::mt19937& rng) { return static_cast<double>(rng() % 3); }},
        {"ascending", [](std::size_t i, std::size_t, std::mt19937&) { return static_cast<double>(i); }},
        {"descending", [](std::size_t i, std::size_t count, std::mt19937&) { return static_cast<double>(count - i); }},
        {"organ pipe", [](std::size_t i, std::size_t count, std::mt19937&) {
             return static_cast<double>(std::min(i, count - 1 - i));
         }},
    };
    std::mt19937 rng(5);
    for (const auto& shape : shapes)
        for (std::size_t count : {1u, 2u, 15u, 16u, 17u, 18u, 100u, 511u, 512u, 4097u}) {
            SCOPED_TRACE(std::string(shape.what) + " x " + std::to_string(count));
            std::vector<double> values(count);
            for (std::size_t i = 0; i < count; ++i)
                values[i] = shape.value(i, count, rng);
            std::vector<double> sorted = values, a = values, b = values;
            std::sort(sorted.begin(), sorted.end());
            const double upper = sorted[count / 2];
            const double middles = count % 2 == 1 ? upper : 0.5 * (upper + sorted[count / 2 - 1]);
            EXPECT_EQ(meanOfMiddles(a), middles);
            EXPECT_EQ(upperMiddle(b), upper);
            std::sort(a.begin(), a.end());
            EXPECT_EQ(a, sorted);  // the values are reordered, never changed
        }
}

TEST(SimilarClassifierStages, ASingleHitLaneAnswersTheReferenceAlone)
{
    const auto prototypes = quietPrototypes();
    Matrix m;
    m.add(10);
    SimilarClassifier c(prototypes.data());
    EXPECT_EQ(classify(c, m, 0, {levelWord(0.5f)}), (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(c.clusters().size(), 1u);
}

// Five seed-like rows S (embedding e0), four rows G at embedding distance 0.15 (pair
// value 0.75: merged with S in the second pass, but above the split cut 0.5), and
// optionally six loud rows Z unlike both.
struct Lane {
    Matrix m;
    std::vector<std::uint32_t> levels;
    std::vector<std::uint32_t> s, g;
};

Lane laneWithGroup(bool groupIsOther, float groupLevel, bool loudStrangers, float groupProfileCos = 1.0f)
{
    Lane lane;
    const float e1 = std::sqrt(1.0f - 0.85f * 0.85f);
    const float p1 = std::sqrt(1.0f - groupProfileCos * groupProfileCos);
    for (int i = 0; i < 5; ++i) {
        const auto r = lane.m.add(10 + i, 1.0f, 0.0f);
        lane.m.confident(r, 1);
        lane.s.push_back(static_cast<std::uint32_t>(r));
        lane.levels.push_back(levelWord(1.0f));
    }
    for (int i = 0; i < 4; ++i) {
        const auto r = lane.m.add(40 + i, 0.85f, e1, groupProfileCos, p1);
        if (groupIsOther)
            lane.m.confident(r, 6, 0.85f);
        lane.g.push_back(static_cast<std::uint32_t>(r));
        lane.levels.push_back(levelWord(groupLevel));
    }
    if (loudStrangers)
        for (int i = 0; i < 6; ++i) {
            const auto r = lane.m.add(80 + i, 0.0f, 0.0f);
            lane.m.row(r)[kEmbeddingColumn + 5] = 1.0f;
            lane.levels.push_back(levelWord(8.0f));
        }
    return lane;
}

std::vector<std::uint32_t> joined(std::vector<std::uint32_t> a, const std::vector<std::uint32_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(SimilarClassifierStages, RefinementCutsOrKeepsTheSubGroupByItsRules)
{
    const auto prototypes = quietPrototypes();
    struct Case {
        const char* what;
        Lane lane;
        std::size_t seed;
        bool cut;
    };
    std::vector<Case> cases;
    cases.push_back({"four 'other' rows are cut although loud as the rest", laneWithGroup(true, 1.0f, false), 0, true});
    cases.push_back({"an unsure group as loud as the rest stays", laneWithGroup(false, 1.0f, false), 0, false});
    cases.push_back({"a quieter group with another profile is cut (3 dB rule)", laneWithGroup(false, 0.5f, false, 0.8f), 0,
                     true});
    cases.push_back({"the same group with the seed's profile stays", laneWithGroup(false, 0.5f, false), 0, false});
    // Sure of the seed's class, the group merges with the seed's rows at the
    // same-class cap, exactly 0.5: one group, nothing to cut.
    Lane sameClass = laneWithGroup(false, 0.5f, false, 0.8f);
    for (const std::uint32_t r : sameClass.g)
        sameClass.m.confident(r, 1);
    cases.push_back({"a quieter group with another profile, sure of the seed's class, stays", sameClass, 0, false});
    cases.push_back({"loud hits mostly outside the cluster: nothing is cut", laneWithGroup(true, 1.0f, true), 0, false});
    Lane allNan = laneWithGroup(true, 1.0f, false);
    for (auto& w : allNan.levels)
        w = levelWord(std::numeric_limits<float>::quiet_NaN());
    cases.push_back({"no finite level: nothing is cut", allNan, 0, false});
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimilarClassifier classifier(prototypes.data());
        const auto rows = classify(classifier, c.lane.m, c.seed, c.lane.levels);
        EXPECT_EQ(rows, c.cut ? c.lane.s : joined(c.lane.s, c.lane.g));
    }

    // The seed inside the cut group: the refinement pass answers the seed's own group.
    Lane seeded = laneWithGroup(true, 1.0f, false);
    SimilarClassifier refining(prototypes.data());
    const auto rows = classify(refining, seeded.m, seeded.g[1], seeded.levels, 7);
    EXPECT_EQ(rows, seeded.g);
}

// A tom cluster U (two rows unless single), a confident snare cluster at profile
// distance dSnare, and a kick cluster far away; optionally a confident tom cluster at
// distance dTom from U whose own nearest snare is far.
struct TomCase {
    const char* what;
    bool single;
    float uToms;
    double dSnare;
    double dTom;  // negative: no other tom cluster
    bool relabelled;
};

TEST(SimilarClassifierStages, TomClustersNearAConfidentSnareTakeItsLabel)
{
    const auto prototypes = quietPrototypes();
    const TomCase cases[] = {
        {"two-hit tom within 0.08 of a snare", false, 0.9f, 0.07, -1.0, true},
        {"two-hit tom beyond 0.08", false, 0.9f, 0.09, -1.0, false},
        {"a closer confident tom cluster holds it", false, 0.9f, 0.07, 0.03, false},
        {"single-hit tom within 0.08", true, 0.9f, 0.07, -1.0, true},
        {"single-hit sure tom needs 0.06", true, 0.96f, 0.07, -1.0, false},
        {"single-hit sure tom within 0.06", true, 0.96f, 0.05, -1.0, true},
    };
    // Unit profiles at a chosen distance from (1, 0, 0) in the plane of dims 0 and k.
    const auto at = [](Matrix& m, std::size_t r, double d, std::size_t k) {
        float* p = m.row(r) + kProfileColumn;
        p[0] = static_cast<float>(1.0 - d);
        p[1] = 0.0f;
        p[k] = static_cast<float>(std::sqrt(1.0 - (1.0 - d) * (1.0 - d)));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Matrix m;
        std::vector<std::size_t> snare, toms, kick, other;
        for (int i = 0; i < 2; ++i) {
            snare.push_back(m.add(10));
            m.confident(snare.back(), 1);
        }
        for (int i = 0; i < (c.single ? 1 : 2); ++i) {
            toms.push_back(m.add(20));
            m.confident(toms.back(), 3, c.uToms);
            at(m, toms.back(), c.dSnare, 2);
        }
        for (int i = 0; i < 2; ++i) {
            kick.push_back(m.add(30));
            m.confident(kick.back(), 0);
            at(m, kick.back(), 0.5, 3);
        }
        if (c.dTom >= 0.0)
            for (int i = 0; i < 2; ++i) {
                other.push_back(m.add(40));
                m.confident(other.back(), 3);
                // Near U (in the plane of dims 0 and 2), far from the snare.
                float* p = m.row(other.back()) + kProfileColumn;
                const double a = std::acos(1.0 - c.dSnare) + std::acos(1.0 - c.dTom);
                p[0] = static_cast<float>(std::cos(a));
                p[1] = 0.0f;
                p[2] = static_cast<float>(std::sin(a));
            }
        SimilarClassifier classifier(prototypes.data());
        classify(classifier, m, 0, {});
        ASSERT_EQ(classifier.clusters().size(), c.dTom >= 0.0 ? 4u : 3u);
        const auto& u = classifier.clusters()[1];
        ASSERT_EQ(u.members.front(), toms.front());
        if (c.relabelled) {
            EXPECT_GT(u.classes[1], 0.8f);
            EXPECT_FLOAT_EQ(classifier.matrix()[toms.back() * kFeatureWidth + kClassColumn + 1], u.classes[1]);
        } else {
            EXPECT_GT(u.classes[3], 0.8f);
        }
    }
}

TEST(SimilarClassifierStages, UnsureRowsAreReestimatedFromThePrototypes)
{
    // The embedding points along prototype 4 (ride): 0.25 x 1/7 + 0.75 x softmax(14 e_4).
    std::vector<float> prototypes = quietPrototypes();
    Matrix m;
    const auto r = m.add(10, 0.0f, 0.0f);
    m.row(r)[kEmbeddingColumn + 89 + 4] = 1.0f;
    SimilarClassifier c(prototypes.data());
    classify(c, m, 0, {});
    const double e = std::exp(14.0);
    const double ride = 0.25 / 7.0 + 0.75 * e / (e + 6.0);
    const double rest = 0.25 / 7.0 + 0.75 / (e + 6.0);
    EXPECT_NEAR(c.matrix()[kClassColumn + 4], ride, 1e-6);
    EXPECT_NEAR(c.matrix()[kClassColumn + 0], rest, 1e-6);
    EXPECT_NEAR(c.clusters()[0].classes[4], ride, 1e-6);
}

// A generated lane: eight groups of hits whose spectra share one band each, with
// enough noise that the first pass splits some groups and merges near its threshold;
// half the groups unsure of their class, levels spread over 30 dB.
struct GeneratedLane {
    Matrix m;
    std::vector<std::uint32_t> levels;
};

GeneratedLane generatedLane(std::size_t rows, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(0.0f, 1.0f);
    GeneratedLane lane;
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t g = r % 8;
        lane.m.values.resize(lane.m.values.size() + kFeatureWidth, 0.0f);
        float* row = lane.m.row(r);
        // Every other hit of a group leans towards a neighbouring band.
        const float lean = (r / 8) % 2 == 0 ? 0.1f : 0.45f;
        for (std::size_t k = 0; k < 60; ++k)
            row[20 + 90 * g + k] = 0.5f + 0.9f * noise(rng);
        for (std::size_t k = 0; k < 30; ++k)
            row[20 + 90 * ((g + 1) % 8) + k] = lean * noise(rng);
        for (std::size_t k = 0; k < 1025; k += 7)
            row[k] += 0.05f * noise(rng);
        for (std::size_t k = 0; k < kProfileWidth; ++k)
            row[kProfileColumn + k] = (k % 8 == g ? 1.0f : 0.1f) + 0.3f * noise(rng);
        for (std::size_t k = 0; k < kEmbeddingWidth; ++k)
            row[kEmbeddingColumn + k] = (k % 8 == g ? 1.0f : 0.0f) + 0.4f * noise(rng);
        for (std::size_t k = 0; k < kClassCount; ++k)
            row[kClassColumn + k] = k == g % 7 ? (g < 4 ? 0.9f : 0.5f) : 0.05f;
        row[kOtherColumn] = g == 6 ? 0.6f : 0.05f;
        lane.levels.push_back(levelWord(0.03f + 0.97f * noise(rng)));
    }
    return lane;
}

// Prototypes along the generated embeddings' group dimensions.
std::vector<float> groupPrototypes()
{
    std::vector<float> p(kClassCount * kEmbeddingWidth, 0.0f);
    for (std::size_t k = 0; k < kClassCount; ++k)
        p[k * kEmbeddingWidth + k] = 1.0f;
    return p;
}

TEST(SimilarClassifierDecisions, AGeneratedLaneKeepsItsDecisionsWorkAndClusters)
{
    // Recorded decisions: a change to how distances are summed, cached or sliced must
    // leave every one of them, and the work it took, as it is.
    struct Case {
        std::size_t rows;
        unsigned seed;
        std::size_t reference;
        std::uint64_t budget;
        HitClusterer::CacheMode cache;
        std::size_t clusters;
        std::size_t similar;
        std::uint64_t work;
        std::uint64_t digest;
    };
    using Cache = HitClusterer::CacheMode;
    const Case cases[] = {
        {240, 5, 3, 8192, Cache::automatic, 22, 30, 35685, 0x4276406a75db9f9cull},
        {240, 5, 3, 5, Cache::automatic, 22, 30, 35685, 0x4276406a75db9f9cull},
        {240, 5, 3, 8192, Cache::rows, 22, 30, 49322, 0x4276406a75db9f9cull},
        // Without a cache, merged distances are fresh averages, not linkage updates.
        {240, 5, 3, 8192, Cache::none, 22, 30, 96248, 0xb67c3ff989c2b125ull},
        {320, 9, 12, 8192, Cache::automatic, 23, 40, 63380, 0x96b50efdb373976cull},
        {320, 9, 17, 4096, Cache::automatic, 23, 40, 63380, 0x698df87b82ff68b4ull},
        {320, 9, 14, 8192, Cache::automatic, 23, 40, 63380, 0x67e2321ab1f4d07aull},
        {320, 9, 14, 3, Cache::rows, 23, 40, 96638, 0x8682d4527d591833ull},
    };
    const auto prototypes = groupPrototypes();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows * 1000 + c.reference);
        const GeneratedLane lane = generatedLane(c.rows, c.seed);
        SimilarClassifier classifier(prototypes.data());
        for (HitClusterer* pass : {&classifier.first, &classifier.second, &classifier.refine}) {
            pass->cacheOverride = c.cache;
            pass->rowSlotsOverride = 5;
        }
        const auto rows = classify(classifier, lane.m, c.reference, lane.levels, c.budget);
        // Rows, clusters and second-pass merges folded into one number (FNV-1a).
        std::uint64_t h = 1469598103934665603ull;
        const auto fold = [&h](std::uint64_t v) { h = rt::fnv1a64Bytes(h, &v, sizeof v); };
        for (std::uint32_t r : rows)
            fold(r);
        for (const auto& cl : classifier.clusters())
            fold(cl.members.size() * 100000 + cl.members.front());
        for (const auto& mg : classifier.secondMerges())
            fold((std::uint64_t{mg.a} << 32 | mg.b) ^ std::bit_cast<std::uint64_t>(mg.distance));
        EXPECT_TRUE(std::find(rows.begin(), rows.end(), c.reference) != rows.end());
        EXPECT_EQ(classifier.clusters().size(), c.clusters);
        EXPECT_EQ(rows.size(), c.similar);
        EXPECT_EQ(classifier.workCount(), c.work);
        EXPECT_EQ(h, c.digest);
    }
}

}  // namespace similar_engine_test

}  // namespace kv6::test
