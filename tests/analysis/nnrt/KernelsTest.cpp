// e^x, softmax, GELU and layer norm on the calling thread, and their fixed constants.
#include "analysis/nnrt/Kernels.h"
#include "nnrt/NnrtTestUtil.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace {

using namespace kv6::nnrt;
using kv6::test::nn::noise;
using kv6::test::nn::sameBits;

constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(KernelConstants, EpsilonAndMaskAreTheExactValues)
{
    // Widening a float to double is exact, so this pins the one float nearest to 1e-5.
    EXPECT_EQ(static_cast<double>(kLayerNormEpsilon), 9.999999747378752e-06);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(kAttentionMask), 0xF149F2CAu);
}

TEST(Exp, MatchesTheLibraryAndKeepsItsSpecialValues)
{
    std::vector<float> x;
    // The sweep crosses every result class: e^x rounds to zero in single precision below about
    // -104, is denormal up to about -87.3 and overflows above about 88.7.
    for (float v = -110.0f; v <= 90.0f; v += 0.0137f)
        x.push_back(v);
    std::vector<float> y = x;
    expInPlace(y.data(), static_cast<std::int64_t>(y.size()));
    for (std::size_t i = 0; i < x.size(); ++i) {
        // The double result picks the check. Past the largest float only infinity will do, normal
        // results get a relative bound of about three float epsilons, and denormal ones an
        // absolute bound, as they have too few digits for a relative one.
        const double want = std::exp(static_cast<double>(x[i]));
        if (want > std::numeric_limits<float>::max()) {
            EXPECT_EQ(y[i], kInf) << x[i];
        } else if (want >= std::numeric_limits<float>::min()) {
            ASSERT_NEAR(y[i] / want, 1.0, 4e-7) << x[i];
        } else {
            ASSERT_NEAR(y[i], want, 2e-45) << x[i];  // denormal results to about one step
        }
    }
    std::vector<float> special = {-kInf, kInf, std::nanf(""), -0.0f, 0.0f, -200.0f, 200.0f};
    expInPlace(special.data(), 7);
    EXPECT_EQ(special[0], 0.0f);
    EXPECT_EQ(special[1], kInf);
    // NaN compares unequal even to itself, hence isnan.
    EXPECT_TRUE(std::isnan(special[2]));
    EXPECT_EQ(special[3], 1.0f);
    EXPECT_EQ(special[4], 1.0f);
    EXPECT_EQ(special[5], 0.0f);
    EXPECT_EQ(special[6], kInf);
}

// The vector body and the tail give the same bits, so an element's result never depends
// on where it sits.
TEST(Exp, ResultDoesNotDependOnIndexOrAlignment)
{
    const auto base = noise(37, 3, 20.0f);
    std::vector<float> single(base.size());
    for (std::size_t i = 0; i < base.size(); ++i) {
        float v = base[i];
        // A call with one element gives the reference value for each input, free of any
        // neighbours.
        expInPlace(&v, 1);
        single[i] = v;
    }
    // Each offset moves the start by 4 bytes, so 0 to 8 covers every float position within a
    // 32-byte span, and each element also changes its distance from the buffer's start.
    for (std::size_t offset = 0; offset < 9; ++offset) {
        std::vector<float> buffer(offset + base.size());
        std::copy(base.begin(), base.end(), buffer.begin() + static_cast<std::ptrdiff_t>(offset));
        expInPlace(buffer.data() + offset, static_cast<std::int64_t>(base.size()));
        EXPECT_TRUE(sameBits(std::vector<float>(buffer.begin() + static_cast<std::ptrdiff_t>(offset), buffer.end()),
                             single))
            << "offset " << offset;
    }
}

TEST(Softmax, EqualRowsInfinitiesAndSums)
{
    for (int cols : {1, 3, 64, 100}) {
        std::vector<float> row(static_cast<std::size_t>(cols), 2.5f);
        // Exact equality holds because, once the maximum is subtracted, each exponential is 1 and
        // their sum is exactly cols.
        softmaxRows(row.data(), 1, cols);
        for (float v : row)
            EXPECT_EQ(v, 1.0f / static_cast<float>(cols));
    }
    // In the first row only the logits 1 and 3 count: their weights are about 0.119 and 0.881, a
    // ratio of e^2 = 7.39, and the infinities must give exactly 0 without turning the row into
    // NaN.
    std::vector<float> m = {1.0f, -kInf, 3.0f, -kInf, /* row 2 */ -1e30f, -1e30f, -1e30f, -1e30f};
    softmaxRows(m.data(), 2, 4);
    EXPECT_EQ(m[1], 0.0f);
    EXPECT_EQ(m[3], 0.0f);
    EXPECT_NEAR(m[0] + m[2], 1.0f, 1e-6f);
    EXPECT_NEAR(m[2] / m[0], std::exp(2.0f), 1e-4f);
    // An all-masked row weighs every key the same.
    for (int j = 4; j < 8; ++j)
        EXPECT_EQ(m[j], 0.25f);

    // The largest logit 100 above the rest, in the first, a middle and the
    // last column: the row's maximum is taken over every column, so the
    // exponentials stay finite and that column gets all the weight.
    std::vector<float> far = {100.0f, 0.0f, 1.0f, /* */ 0.0f, 100.0f, 1.0f, /* */ 0.0f, 1.0f, 100.0f};
    // The other weights are about e^-100 = 3.7e-44 and e^-99 = 1.0e-43. They vanish when added to
    // 1, so the peak's weight is exactly 1 while they stay below 1e-40.
    softmaxRows(far.data(), 3, 3);
    for (int r = 0; r < 3; ++r)
        for (int j = 0; j < 3; ++j) {
            const float v = far[static_cast<std::size_t>(r * 3 + j)];
            // Without the subtraction e^100 would overflow a float, and infinity divided by
            // infinity is NaN.
            EXPECT_FALSE(std::isnan(v)) << "row " << r << " column " << j;
            // Row r has its peak in column r.
            if (j == r)
                EXPECT_EQ(v, 1.0f) << "row " << r;
            else
                EXPECT_LT(v, 1e-40f) << "row " << r << " column " << j;
        }

    auto rows = noise(7 * 33, 4, 30.0f);
    softmaxRows(rows.data(), 7, 33);
    for (int r = 0; r < 7; ++r) {
        double sum = 0.0;
        for (int j = 0; j < 33; ++j)
            sum += rows[r * 33 + j];
        EXPECT_NEAR(sum, 1.0, 1e-5);
    }
}

double geluReference(double x)
{
    // The exact form, x times the normal distribution function: for x = 1 the erf term is 0.6827
    // and the result 0.8413.
    return 0.5 * x * (1.0 + std::erf(x / std::sqrt(2.0)));
}

TEST(Gelu, ZerosSignsTailsAndAccuracy)
{
    std::vector<float> in = {0.0f, -0.0f, 12.0f, -12.0f, 1e-30f, -1e-30f};
    std::vector<float> out(in.size());
    gelu(nullptr, out.data(), in.data(), 1, static_cast<std::int32_t>(in.size()));
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_FALSE(std::signbit(out[0]));
    EXPECT_EQ(out[1], 0.0f);
    // The factor beside x is positive, so a negative zero has to keep its sign; EXPECT_EQ alone
    // would not see the difference.
    EXPECT_TRUE(std::signbit(out[1]));
    EXPECT_EQ(out[2], 12.0f);
    // The true value at -12 is about -2e-32. The bounds accept that or a zero, but no positive
    // result and no visible remainder of the erf approximation.
    EXPECT_LE(out[3], 0.0f);
    EXPECT_GT(out[3], -1e-20f);

    // The erf approximation flips with the sign: GELU(x) - GELU(-x) = x.
    auto x = noise(5000, 8, 6.0f);
    std::vector<float> neg(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        neg[i] = -x[i];
    std::vector<float> gx(x.size());
    std::vector<float> gn(x.size());
    // The same 5,000 elements are passed as 50 x 100 here and as 100 x 50 below, since GELU works
    // element by element and the split into rows must not matter.
    gelu(nullptr, gx.data(), x.data(), 50, 100);
    gelu(nullptr, gn.data(), neg.data(), 100, 50);
    for (std::size_t i = 0; i < x.size(); ++i) {
        ASSERT_NEAR(gx[i] - gn[i], x[i], 4e-7f * (1.0f + std::fabs(x[i]))) << x[i];
        ASSERT_NEAR(gx[i], geluReference(x[i]), 1e-6 * (1.0 + std::fabs(x[i]))) << x[i];
    }
}

TEST(Gelu, InPlaceEqualsSeparateAndBlocksDoNotShowAtTheirEdges)
{
    // 6,145 is 3 x 2,048 + 1, so the last block holds a single element; it is also 5 x 1,229,
    // which lets the in-place call use another shape.
    const auto x = noise(6145, 9, 4.0f);
    std::vector<float> separate(x.size());
    gelu(nullptr, separate.data(), x.data(), 1, 6145);
    std::vector<float> inPlace = x;
    gelu(nullptr, inPlace.data(), inPlace.data(), 5, 1229);
    EXPECT_TRUE(sameBits(inPlace, separate));
    // Each element alone gives the same value as inside its block of 2,048.
    for (std::size_t i : {0, 1, 7, 8, 13, 2047, 2048, 2055, 6143, 6144}) {
        // The chosen indices include both sides of the first block edge (2,047 and 2,048) and of
        // the last (6,143 and 6,144).
        float one = 0.0f;
        gelu(nullptr, &one, &x[i], 1, 1);
        EXPECT_EQ(one, separate[i]) << i;
    }
}

// The double path: statistics in double precision, the output in single.
std::vector<float> doublePath(const std::vector<float>& x, const std::vector<float>& g, const std::vector<float>& b)
{
    const int c = static_cast<int>(x.size());
    double s = 0.0;
    for (float v : x)
        s += v;
    const double mean = s / c;
    double q = 0.0;
    for (float v : x)
        q += (v - mean) * (v - mean);
    // The variance divides by c, not c - 1. Epsilon is added under the root, so a constant row
    // gives a large finite factor instead of a division by zero.
    const auto inv = static_cast<float>(1.0 / std::sqrt(q / c + 9.999999747378752e-06));
    // Mean and factor are narrowed to float before they touch the row. The bit comparison below
    // relies on this and on the order subtract, scale, multiply by g, add b.
    const auto meanF = static_cast<float>(mean);
    std::vector<float> y(x.size());
    for (int j = 0; j < c; ++j)
        y[j] = ((x[j] - meanF) * inv) * g[j] + b[j];
    return y;
}

TEST(LayerNorm, ZeroRowGivesBetaAndTheWidePathStartsAt4097Columns)
{
    const std::vector<float> gamma = noise(8, 1, 2.0f);
    const std::vector<float> beta = noise(8, 2, 2.0f);
    // Two rows of zeros: the centred values are 0, gamma drops out, and each row must equal beta
    // exactly.
    std::vector<float> zeros(16, 0.0f);
    std::vector<float> out(16);
    layerNormRows(out.data(), zeros.data(), gamma.data(), beta.data(), 2, 8);
    for (int j = 0; j < 16; ++j)
        EXPECT_EQ(out[j], beta[j % 8]);

    // 4,096 is the last width with single-precision statistics, so the sizes lie on both sides of
    // the switch.
    for (int cols : {4095, 4096, 4097, 4100}) {
        // A large offset makes the single- and double-precision statistics differ.
        auto x = noise(static_cast<std::size_t>(cols), 3, 0.01f);
        for (float& v : x)
            v += 1000.0f;
        const auto g = noise(static_cast<std::size_t>(cols), 4);
        const auto b = noise(static_cast<std::size_t>(cols), 5);
        std::vector<float> y(x.size());
        layerNormRows(y.data(), x.data(), g.data(), b.data(), 1, cols);
        const auto wide = doublePath(x, g, b);
        if (cols > 4096) {
            EXPECT_TRUE(sameBits(y, wide)) << cols << " columns";
        } else {
            // The float statistics of values near 1000 lose digits the double path keeps,
            // yet stay a layer norm.
            EXPECT_FALSE(sameBits(y, wide)) << cols << " columns";
            // Narrow rows are held against an all-double layer norm with a loose bound, because
            // floats just below 1,000 are already 6.1e-5 apart.
            const double mean = std::accumulate(x.begin(), x.end(), 0.0) / cols;
            double var = 0.0;
            for (float v : x)
                var += (v - mean) * (v - mean);
            const double inv = 1.0 / std::sqrt(var / cols + 1e-5);
            for (int j = 0; j < cols; ++j)
                ASSERT_NEAR(y[j], (x[j] - mean) * inv * g[j] + b[j], 0.05) << cols << " columns, " << j;
        }
        // In place gives the same.
        std::vector<float> inPlace = x;
        // Source and target are the same buffer, so the statistics must be complete before the
        // first write. The call also ties layerNorm to the bits of layerNormRows.
        layerNorm(nullptr, inPlace.data(), inPlace.data(), g.data(), b.data(), 1, cols);
        EXPECT_TRUE(sameBits(inPlace, y));
    }
}

}  // namespace
