/*
 * Checks how descriptor distances become percentages and how candidates are ordered, mostly under
 * a small hand-made table whose results can be worked out on paper. Each candidate points to a
 * descriptor and carries a key and a tag that settle ties. Ranking drops candidates without a
 * descriptor and reports the others by their position in the input list. The last test switches to
 * the built-in class models.
 */
#include "analysis/physical/SimilarityRanking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using namespace kv6::physical;

// A small table of the test's own: mean 0, scale 1, weight 1, tau per class.
ClassModelTable testTable()
{
    ClassModelTable t{};
    for (std::size_t c = 0; c < kClassCount; ++c) {
        for (std::size_t j = 0; j < kDescriptorValues; ++j) {
            t[c][kScaleAt + j] = 1.0;
            t[c][kWeightAt + j] = 1.0;
        }
        // Tau differs by class, 10 for class 0 up to 14 for class 4, so using the wrong row would
        // show in the percentages.
        t[c][kDistanceScaleAt] = 10.0 + double(c);
    }
    return t;
}

// Keeps only the address of the descriptor, so the caller's object must outlive the candidate and
// must not move. Every key byte gets the same value.
SimilarityCandidate candidate(const PhysicalDescriptor& d, std::uint8_t keyByte, std::uint64_t tag)
{
    SimilarityCandidate c;
    c.key.fill(keyByte);
    c.descriptor = &d;
    c.tag = tag;
    return c;
}

TEST(SimilarityRanking, DistanceAndPercentUnderOneRow)
{
    const ClassModelTable t = testTable();
    const double* row = t[1].data();  // tau 11
    PhysicalDescriptor q{}, c{};
    q[3] = 2.0;
    c[3] = 2.0;
    EXPECT_EQ(descriptorDistance(q, c, row), 0.0);
    EXPECT_EQ(similarityPercent(0.0, row), 100);
    struct Case {
        double distance;
        std::int32_t percent;
    };
    // The percentage is 100 * exp(-distance / tau), rounded and held within 0 to 100. With tau 11,
    // a distance of 11 gives 36.8, so 37, and 16.5 gives 22.3, so 22. A negative distance would
    // exceed 100 and is capped.
    for (const Case k : {Case{11.0, 37}, Case{16.5, 22}, Case{1e6, 0}, Case{-1.0, 100},
                         Case{std::numeric_limits<double>::infinity(), 0},
                         Case{std::numeric_limits<double>::max(), 0}})
        EXPECT_EQ(similarityPercent(k.distance, row), k.percent) << k.distance;

    // Standardised first, then subtracted: (3 - 1) / 2 * weight 3 = 3 on value 7.
    ClassModelTable u = t;
    // The mean of 100 drops out of the difference: (3 - 100) / 2 is -48.5 and (1 - 100) / 2 is
    // -49.5, which leaves 1 before weighting.
    u[1][kMeanAt + 7] = 100.0;
    u[1][kScaleAt + 7] = 2.0;
    u[1][kWeightAt + 7] = 3.0;
    PhysicalDescriptor a{}, b{};
    a[7] = 3.0;
    b[7] = 1.0;
    EXPECT_DOUBLE_EQ(descriptorDistance(a, b, u[1].data()), 3.0);
    // A scale at or below 1e-12 reads as 1; one just above it is used as it is.
    u[1][kScaleAt + 7] = 1e-12;
    u[1][kWeightAt + 7] = 1.0;
    EXPECT_DOUBLE_EQ(descriptorDistance(a, b, u[1].data()), 2.0);
    u[1][kScaleAt + 7] = 0.0;
    EXPECT_DOUBLE_EQ(descriptorDistance(a, b, u[1].data()), 2.0);
    u[1][kScaleAt + 7] = 2e-12;
    // 2 / 2e-12 = 1e12, which shows that the small scale was really divided by.
    EXPECT_DOUBLE_EQ(descriptorDistance(a, b, u[1].data()), 1e12);
    // A tau at or below 1e-12 reads as 1.
    u[1][kDistanceScaleAt] = 0.0;
    EXPECT_EQ(similarityPercent(1.5, u[1].data()), 22);
}

TEST(SimilarityRanking, OnePointFiveTauGives22AndUnknownTypesNothing)
{
    const ClassModelTable t = testTable();
    PhysicalDescriptor q{}, near{}, far{};
    far[0] = 1.5 * t[4][kDistanceScaleAt];
    // The distant candidate comes first, so the result has to be reordered while index still gives
    // the input position. Its distance is 1.5 * 14 = 21.
    const SimilarityCandidate list[] = {candidate(far, 1, 0), candidate(near, 2, 0)};
    const auto result = rankBySimilarity(t, q, 4, list, 2);
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0].percent, 100);
    EXPECT_EQ(result[0].index, 1u);
    EXPECT_EQ(result[1].percent, 22);
    EXPECT_DOUBLE_EQ(result[1].distance, 1.5 * t[4][kDistanceScaleAt]);
    for (std::uint8_t type : {5, 6, 255})
        EXPECT_TRUE(rankBySimilarity(t, q, type, list, 2).empty()) << int(type);
    EXPECT_TRUE(rankBySimilarity(t, q, 0, list, 0).empty());
}

TEST(SimilarityRanking, EqualDistancesOrderByKeyBytesThenTagThenPosition)
{
    const ClassModelTable t = testTable();
    PhysicalDescriptor q{}, d{};
    d[10] = 1.0;
    std::vector<SimilarityCandidate> list = {
        candidate(d, 0xFF, 0), candidate(d, 0x01, 9), candidate(d, 0x01, 3), candidate(d, 0x01, 3),
        candidate(d, 0x7F, 0),
    };
    list[0].key[0] = 0x01;  // 0x01 then 0xFF...: greater than 0x01 0x01...
    list.push_back({});      // no descriptor: left out, its position still counts
    list.push_back(candidate(d, 0x00, 1));
    const auto r = rankBySimilarity(t, q, 2, list.data(), list.size());
    std::vector<std::uint64_t> order;
    for (const auto& m : r)
        order.push_back(m.index);
    // All distances are 1, so keys decide: index 6 starts with 0x00. Indices 2, 3 and 1 share a
    // key; tag 3 precedes tag 9, and position separates 2 from 3. Index 0 follows with its larger
    // second byte, then 4 with 0x7F.
    EXPECT_EQ(order, (std::vector<std::uint64_t>{6, 2, 3, 1, 0, 4}));
    EXPECT_EQ(r[0].tag, 1u);
    EXPECT_EQ(r[0].key[0], 0x00);
}

TEST(SimilarityRanking, NonFiniteValuesGetTheLargestDistanceAndSortLast)
{
    // NaN and infinities in many candidates: every key is a number, the order is total.
    const ClassModelTable t = testTable();
    PhysicalDescriptor q{};
    // Sized once and never grown afterwards, because the candidates point at its elements.
    std::vector<PhysicalDescriptor> ds(200);
    std::mt19937 rng(7);
    for (std::size_t i = 0; i < ds.size(); ++i) {
        ds[i][i % 57] = double(rng() % 5);
        if (i % 3 == 0)
            ds[i][20] = std::numeric_limits<double>::quiet_NaN();
        if (i % 7 == 0)
            ds[i][30] = -std::numeric_limits<double>::infinity();
    }
    std::vector<SimilarityCandidate> list;
    // Only four keys and three tags over 200 candidates force many ties, so the later ordering
    // rules are put to use.
    for (std::size_t i = 0; i < ds.size(); ++i)
        list.push_back(candidate(ds[i], static_cast<std::uint8_t>(rng() % 4), rng() % 3));
    const auto r = rankBySimilarity(t, q, 0, list.data(), list.size());
    ASSERT_EQ(r.size(), ds.size());
    std::size_t bad = 0;
    for (std::size_t i = 0; i < r.size(); ++i) {
        EXPECT_TRUE(std::isfinite(r[i].distance));
        // A distance that isn't finite is replaced by the largest double. NaN compares false with
        // everything, which would break the strict ordering that sorting needs.
        if (r[i].distance == std::numeric_limits<double>::max()) {
            EXPECT_EQ(r[i].percent, 0);
            ++bad;
        } else {
            EXPECT_EQ(bad, 0u) << "a finite distance after a non-finite one at " << i;
        }
        if (i > 0) {
            const auto& a = r[i - 1];
            const auto& b = r[i];
            const bool ordered = a.distance < b.distance ||
                                 (a.distance == b.distance &&
                                  (a.key < b.key || (a.key == b.key && (a.tag < b.tag ||
                                                                        (a.tag == b.tag && a.index < b.index)))));
            EXPECT_TRUE(ordered) << i;
        }
    }
    // A candidate hit by both values counts once: 67 multiples of 3 plus 29 of 7, less 10 of 21,
    // gives 86.
    std::size_t expectedBad = 0;
    for (std::size_t i = 0; i < ds.size(); ++i)
        expectedBad += (i % 3 == 0 || i % 7 == 0) ? 1 : 0;
    EXPECT_EQ(bad, expectedBad);
}

TEST(SimilarityRanking, TheKickRowIgnoresHarmonicShare)
{
    PhysicalDescriptor a{}, b{};
    a[kHarmonicShare] = 0.1;
    b[kHarmonicShare] = 1.0;
    // In the kick row the harmonic share adds nothing to the distance, while the next row does
    // count it.
    EXPECT_EQ(descriptorDistance(a, b, kClassModels[0].data()), 0.0);
    EXPECT_GT(descriptorDistance(a, b, kClassModels[1].data()), 0.0);
    const SimilarityCandidate list[] = {candidate(b, 1, 0)};
    // This overload takes no table and uses the built-in models. The two descriptors differ only
    // in the ignored value, hence the full 100.
    EXPECT_EQ(rankBySimilarity(a, 0, list, 1).at(0).percent, 100);
}

}  // namespace
