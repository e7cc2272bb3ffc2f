// The packed matrix-multiply kernels against the one FMA chain every level must follow,
// the column-tile layout, and level 0 (BLAS) within tolerance.
#include "analysis/nnrt/CpuProbe.h"
#include "analysis/nnrt/Gemm.h"
#include "nnrt/NnrtTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using namespace kv6::nnrt;
using kv6::test::nn::chainReference;
using kv6::test::nn::levelAvailable;
using kv6::test::nn::packed;
using kv6::test::nn::noise;
using kv6::test::nn::sameBits;

// Reads the packed weights back through the layout's index formula and expects the original
// matrix. Full tiles of 16 columns come first, each holding k groups of 16 neighbouring values.
// The n mod 16 columns left over form one narrow tile, whose groups are only that wide.
TEST(ColumnTiles, PackPlacesEveryElementAndKeepsTheSize)
{
    for (int n : {1, 8, 9, 15, 16, 17, 31, 33})
        for (int k : {0, 1, 7, 64}) {
            std::vector<float> w(static_cast<std::size_t>(n) * k);
            // The values 1, 2, 3 and so on are all distinct and, at 33 x 64 = 2,112 at most, exact
            // in a float, so a swapped, lost or repeated element shows up. None equals the -1 that
            // back starts with.
            for (std::size_t i = 0; i < w.size(); ++i)
                w[i] = static_cast<float>(i + 1);
            const std::vector<float> p = packed(w, n, k);
            ASSERT_EQ(p.size(), w.size());
            const int full = n / 16;
            const int r = n - 16 * full;
            std::vector<float> back(w.size(), -1.0f);
            for (int j = 0; j < n; ++j)
                for (int kk = 0; kk < k; ++kk) {
                    const int t = j / 16;
                    const int c = j % 16;
                    // With n = 33 and k = 7, column 18 at kk = 3 has t = 1 and c = 2, so w[18 * 7
                    // + 3] = w[129] must sit at 16 * 7 * 1 + 16 * 3 + 2 = 162. Column 32 falls in
                    // the narrow tile, which starts after both full ones at 224.
                    const std::size_t at = t < full ? std::size_t(16) * k * t + 16 * kk + c
                                                    : std::size_t(16) * k * full + std::size_t(r) * kk + c;
                    back[static_cast<std::size_t>(j) * k + kk] = p[at];
                }
            EXPECT_EQ(back, w) << "n " << n << " k " << k;
        }
}

// The parameter is the kernel level, so a level this CPU lacks is reported as skipped while the
// others still run.
class PackedKernels : public ::testing::TestWithParam<int> {};

// Every 6/4/2/1 row-block combination (M 1..7), n mod 16 of 0, 1, 8, 9 and 15 (for the
// 8-lane kernel also a narrow tile of exactly 8 and of 9), with and without a bias.
TEST_P(PackedKernels, GiveTheBitsOfTheFmaChain)
{
    const int level = GetParam();
    if (!levelAvailable(level))
        GTEST_SKIP() << "this CPU has no level " << level;
    for (int m = 1; m <= 7; ++m)
        for (int n : {16, 32, 1, 17, 8, 24, 9, 25, 15, 31, 47})
            for (int k : {1, 5, 64})
                for (bool withBias : {false, true}) {
                    const auto a = noise(static_cast<std::size_t>(m) * k, 11 + m);
                    const auto w = noise(static_cast<std::size_t>(n) * k, 23 + n);
                    const auto bias = noise(static_cast<std::size_t>(n), 5);
                    const float* b = withBias ? bias.data() : nullptr;
                    const auto want = chainReference(a, w, b, m, k, n);
                    const auto wp = packed(w, n, k);
                    // C starts as NaN: an element the kernel leaves unwritten, or one whose old
                    // value enters the sum, cannot match the reference bits.
                    std::vector<float> c(want.size(), std::nanf(""));
                    const GemmArgs g{a.data(), k, k, n, wp.data(), b, c.data(), n};
                    // Both ranges are half-open and together cover the whole product. For n = 47
                    // the tiles are two full ones and a narrow one of 15 columns.
                    gemmKernelFor(level)(g, 0, m, 0, tileCount(n));
                    // Equality is on bits, with no tolerance, so a kernel that reorders the
                    // additions or rounds between a multiply and its add fails here.
                    ASSERT_TRUE(sameBits(c, want)) << "m " << m << " n " << n << " k " << k << " bias " << withBias;
                }
}

INSTANTIATE_TEST_SUITE_P(Levels, PackedKernels, ::testing::Values(1, 2, 3),
                         [](const auto& p) { return "Level" + std::to_string(p.param); });

// With k = 0 there are no products to add, yet C must still be written. A bias of -0 has to come
// out as +0, which is what adding it to a sum that starts at +0 gives.
TEST(PackedKernels, EmptyInnerDimensionGivesTheBiasWithPositiveZero)
{
    const std::vector<float> bias = {-0.0f, 1.5f, -2.0f};
    for (int level : {1, 2, 3}) {
        if (!levelAvailable(level))
            continue;
        // Two rows of three columns, filled with 9 so that a kernel returning early for k = 0 is
        // noticed.
        std::vector<float> c(6, 9.0f);
        const float a = 0.0f;
        const float w = 0.0f;
        const GemmArgs withBias{&a, 0, 0, 3, &w, bias.data(), c.data(), 3};
        gemmKernelFor(level)(withBias, 0, 2, 0, 1);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(c[i * 3], 0.0f);
            // EXPECT_EQ takes -0 and +0 as equal, so the sign needs a check of its own.
            EXPECT_FALSE(std::signbit(c[i * 3])) << "level " << level;
            EXPECT_EQ(c[i * 3 + 1], 1.5f);
            EXPECT_EQ(c[i * 3 + 2], -2.0f);
        }
        // C still holds the biases of the call before, so this also shows that a null bias means
        // overwriting with zero rather than keeping what is there.
        const GemmArgs noBias{&a, 0, 0, 3, &w, nullptr, c.data(), 3};
        gemmKernelFor(level)(noBias, 0, 2, 0, 1);
        for (float v : c) {
            EXPECT_EQ(v, 0.0f);
            EXPECT_FALSE(std::signbit(v));
        }
    }
}

// A tile range that starts at an odd tile, and rows from the middle: only those columns
// and rows are written, with the chain's bits (level 3 forms its pairs from tile 1 on).
TEST(PackedKernels, TileAndRowRangesWriteOnlyTheirColumns)
{
    const int m = 9;
    const int n = 70;  // four full tiles and a narrow one of 6
    const int k = 13;
    const auto a = noise(static_cast<std::size_t>(m) * k, 1);
    const auto w = noise(static_cast<std::size_t>(n) * k, 2);
    const auto bias = noise(n, 3);
    // The reference covers the full product once; each tile and row range below is compared with
    // its part of it.
    const auto want = chainReference(a, w, bias.data(), m, k, n);
    const auto wp = packed(w, n, k);
    for (int level : {1, 2, 3}) {
        if (!levelAvailable(level))
            continue;
        // Tiles 1 to 4 (end excluded) are columns 16 to 63, an odd number of full tiles. An end of
        // 5 adds the narrow tile, 3 to 5 takes one full tile with it, and 0 to 5 limits the rows
        // alone.
        for (auto [t0, t1] : {std::pair{1, 4}, std::pair{1, 5}, std::pair{3, 5}, std::pair{0, 5}}) {
            std::vector<float> c(want.size(), 123.0f);
            const GemmArgs g{a.data(), k, k, n, wp.data(), bias.data(), c.data(), n};
            // The pointers stay at the start of the whole matrices and the ranges count from
            // there: rows 2 to 7 of 9, which leaves untouched rows both above and below.
            gemmKernelFor(level)(g, 2, 8, t0, t1);
            for (int i = 0; i < m; ++i)
                for (int j = 0; j < n; ++j) {
                    // Tile 5 would start at column 80, so the end is cut to n = 70.
                    const bool inside = i >= 2 && i < 8 && j >= 16 * t0 && j < std::min(16 * t1, n);
                    const float expect = inside ? want[i * n + j] : 123.0f;
                    ASSERT_EQ(std::memcmp(&c[i * n + j], &expect, 4), 0)
                        << "level " << level << " tiles " << t0 << ".." << t1 << " row " << i << " col " << j;
                }
        }
    }
}

TEST(LinearInline, LevelZeroAgreesWithTheChainWithinTolerance)
{
    // The last shape has k = 0 and therefore empty inputs; its result is the bias, or zero without
    // one.
    for (auto [m, n, k] : {std::tuple{1, 1, 1}, std::tuple{5, 33, 64}, std::tuple{32, 96, 32}, std::tuple{3, 7, 0}}) {
        const auto a = noise(static_cast<std::size_t>(m) * k, 4);
        const auto w = noise(static_cast<std::size_t>(n) * k, 5);
        const auto bias = noise(n, 6);
        // The cast gives both list entries the same type, without which the braced list has no
        // deducible element type.
        for (const float* b : {static_cast<const float*>(nullptr), bias.data()}) {
            const auto want = chainReference(a, w, b, m, k, n);
            // Old contents of C do not matter, also without a bias (beta 0).
            std::vector<float> c(want.size(), std::nanf(""));
            // Level 0 takes w as plain rows of k values per output column, while the packed levels
            // take the tile layout. Passing one form to the other would multiply the wrong
            // weights.
            linearInline(kLevelBlas, c.data(), a.data(), w.data(), b, m, k, n);
            for (std::size_t i = 0; i < c.size(); ++i)
                ASSERT_NEAR(c[i], want[i], 1e-5f * (1.0f + std::fabs(want[i]))) << m << "x" << n << "x" << k;
        }
    }
}

TEST(LinearInline, PackedLevelsGiveEqualBits)
{
    // These sizes reach several paths at once: 11 rows split as 6 + 4 + 1, and 45 columns make two
    // full tiles and a narrow one of 13.
    const int m = 11, n = 45, k = 70;
    const auto a = noise(static_cast<std::size_t>(m) * k, 7);
    const auto wp = packed(noise(static_cast<std::size_t>(n) * k, 8), n, k);
    const auto bias = noise(n, 9);
    std::vector<float> first;
    for (int level : {1, 2, 3}) {
        if (!levelAvailable(level))
            continue;
        std::vector<float> c(static_cast<std::size_t>(m) * n);
        linearInline(level, c.data(), a.data(), wp.data(), bias.data(), m, k, n);
        // The first level this CPU runs sets the bits that the later ones must repeat.
        if (first.empty())
            first = c;
        EXPECT_TRUE(sameBits(c, first)) << "level " << level;
    }
}

}  // namespace
