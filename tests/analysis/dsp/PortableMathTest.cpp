/*
 * Compares the portable exponential, logarithm, square root, sine and cosine with the standard
 * library within a few rounding errors, and pins their exact results at zero, negative, infinite
 * and NaN arguments. A last test checks how error codes are written as text.
 */
#include "analysis/dsp/PortableMath.h"
#include "format/ErrorCode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace kv6::dsp {
namespace {

TEST(PortableExp, ZeroIsExactlyOneAndTheSeriesMatchesLibm)
{
    EXPECT_EQ(portableExp(0.0), 1.0);
    for (double x : {-700.0, -50.0, -3.5, -1.0, -1e-9, 1e-9, 0.5, 1.0, 2.302585092994046, 10.0, 88.0, 700.0}) {
        // The reduction by ln 2 costs about |x| ulps.
        const double tolerance = 4e-15 + 1.2e-16 * std::fabs(x);
        // The quotient makes the bound relative; at x = 700 the tolerance is about 8.8e-14.
        EXPECT_NEAR(portableExp(x) / std::exp(x), 1.0, tolerance) << x;
        EXPECT_NEAR(portableExp(-x) * portableExp(x), 1.0, 2 * tolerance) << x;
    }
}

TEST(PortableSeries, LogSqrtSinCosAgainstLibm)
{
    // Relative for the logarithm and square root, absolute for sine and cosine.
    for (double x : {1e-300, 1e-20, 0.001, 0.5, 0.7071, 1.0, 1.4142, 2.0, 3.0, 10.0, 12345.678, 1e20, 1e300}) {
        // The bound never drops below 4e-15, since log(1) is 0 and a purely relative one would
        // allow no error there.
        EXPECT_NEAR(portableLog(x), std::log(x), 4e-15 * std::max(1.0, std::fabs(std::log(x)))) << x;
        EXPECT_NEAR(portableSqrt(x) / std::sqrt(x), 1.0, 2e-16 * 4) << x;
    }
    for (double x = -20.0; x <= 20.0; x += 0.37) {
        EXPECT_NEAR(portableSin(x), std::sin(x), 4e-15) << x;
        EXPECT_NEAR(portableCos(x), std::cos(x), 4e-15) << x;
    }
    EXPECT_EQ(portableSin(0.0), 0.0);
    // The double nearest to pi / 2 has a cosine of about 6e-17, not 0.
    EXPECT_NEAR(portableCos(3.141592653589793 / 2.0), 0.0, 1e-16);
}

TEST(PortableSeries, EdgeValues)
{
    EXPECT_EQ(portableLog(0.0), -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(portableLog(-1.0)));
    EXPECT_TRUE(std::isnan(portableLog(std::nan(""))));
    EXPECT_EQ(portableLog(std::numeric_limits<double>::infinity()), std::numeric_limits<double>::infinity());
    EXPECT_EQ(portableSqrt(0.0), 0.0);
    // Unlike std::sqrt, which gives NaN, a negative argument gives 0.
    EXPECT_EQ(portableSqrt(-4.0), 0.0);
    EXPECT_TRUE(std::isnan(portableSin(std::numeric_limits<double>::infinity())));
}

TEST(FormatErrorCode, LetterAndDecimalWithoutLeadingZeros)
{
    const struct {
        int code;
        const char* text;
    } cases[] = {{7412, "E7412"}, {8130, "E8130"}, {5, "E5"}, {-5, "E-5"}, {0, "E0"}};
    for (const auto& c : cases)
        EXPECT_EQ(kv6::fmt::formatErrorCode(c.code), c.text);
}

}  // namespace
}  // namespace kv6::dsp
