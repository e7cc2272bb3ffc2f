/*
 * Computes exponential, logarithm, square root, sine and cosine by shrinking the argument to a
 * small range and summing a series of fixed length there. The square root builds on the
 * exponential and logarithm, the cosine on the sine. No state is kept between calls.
 */
#include "analysis/dsp/PortableMath.h"

#include <cmath>
#include <limits>

namespace kv6::dsp {

namespace {
constexpr double kLn2 = 0.6931471805599453;
constexpr double kPi = 3.141592653589793;
constexpr double kSqrtHalf = 0.7071067811865476;
constexpr double kSqrt2 = 1.4142135623730951;
}  // namespace

double portableExp(double x) noexcept
{
    // k is the nearest whole number of ln 2 steps, which keeps r within about 0.347 of zero, where
    // 14 terms suffice. For x = 1, k = 1 and r = 0.307; the sum 1.359 doubled gives 2.718.
    const double k = std::floor(x / kLn2 + 0.5);
    const double r = x - k * kLn2;
    double term = 1.0;
    double sum = 1.0;
    for (int n = 1; n <= 14; ++n) {
        term *= r / n;
        sum += term;
    }
    const int e = static_cast<int>(k);
    return e >= 0 ? std::ldexp(sum, e) : sum / std::ldexp(1.0, -e);
}

double portableLog(double x) noexcept
{
    if (std::isnan(x) || x < 0.0)
        return std::numeric_limits<double>::quiet_NaN();
    if (x == 0.0)
        return -std::numeric_limits<double>::infinity();
    if (std::isinf(x))
        return x;
    double m = x;
    int j = 0;
    // Each halving is paid back as one ln 2 at the end: 8 becomes m = 1 with j = 3, giving 3 ln 2
    // = 2.079.
    while (m >= kSqrt2) {
        m *= 0.5;
        ++j;
    }
    while (m < kSqrtHalf) {
        m *= 2.0;
        --j;
    }
    const double u = (m - 1.0) / (m + 1.0);
    const double u2 = u * u;
    double power = u;
    double sum = 0.0;
    for (int k = 1; k <= 29; k += 2) {
        sum += power / k;
        power *= u2;
    }
    return 2.0 * sum + j * kLn2;
}

double portableSqrt(double x) noexcept
{
    // Written as a negation so that NaN also ends here.
    if (!(x > 0.0))
        return 0.0;
    if (std::isinf(x))
        return x;
    double s = portableExp(portableLog(x) / 2.0);
    for (int i = 0; i < 3; ++i)
        s = (x / s + s) / 2.0;
    return s;
}

double portableSin(double x) noexcept
{
    if (!std::isfinite(x))
        return std::numeric_limits<double>::quiet_NaN();
    constexpr double twoPi = 2.0 * kPi;
    x = x - twoPi * std::floor(x / twoPi + 0.5);
    // Mirroring about pi/2 keeps the sine and shortens the series' argument: 2.5 becomes 0.642.
    if (x > kPi / 2.0)
        x = kPi - x;
    else if (x < -kPi / 2.0)
        x = -kPi - x;
    const double x2 = x * x;
    double term = x;
    double sum = x;
    for (int n = 3; n <= 21; n += 2) {
        term *= -x2 / static_cast<double>((n - 1) * n);
        sum += term;
    }
    return sum;
}

double portableCos(double x) noexcept
{
    return portableSin(x + kPi / 2.0);
}

}  // namespace kv6::dsp
