/*
 * Computes tables of windowed sinc weights for reading a signal between its samples, one row per
 * fractional position. Each row is built in double, divided by its sum and then stored as float.
 * The shared 32-tap and 64-tap tables come from the same builder and are both made on the first
 * request, whichever is asked for.
 */
#include "analysis/dsp/InterpolationKernel.h"

#include <cmath>

namespace kv6::dsp {

namespace {

// I0 by its power series in (z/2)^2: terms until one falls below 1e-18 of the
// running sum, at most 59 after the first.
double besselI0(double z) noexcept
{
    const double q = (z / 2.0) * (z / 2.0);
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; k <= 59; ++k) {
        // Multiplying by q/k^2 turns each term into the next, q^k/(k!)^2, without computing a
        // factorial.
        term *= q / (static_cast<double>(k) * k);
        sum += term;
        if (term < 1e-18 * sum)
            break;
    }
    return sum;
}

}  // namespace

// Needs at least 2 taps; with fewer the half width is 0 and no weight is left to divide by.
InterpolationKernel buildInterpolationKernel(std::int32_t taps)
{
    constexpr double kPi = 3.141592653589793;
    InterpolationKernel t;
    t.taps = taps;
    t.half = taps / 2;
    t.coefficients.assign(static_cast<std::size_t>(kKernelPhases) * static_cast<std::size_t>(taps), 0.0f);
    const double norm = besselI0(9.0);
    const double c = t.half;
    std::vector<double> raw(static_cast<std::size_t>(taps));
    for (int j = 0; j < kKernelPhases; ++j) {
        // The fraction runs from 0 to 1 inclusive. The last row equals the first moved by one tap,
        // so row j + 1 exists for each j up to 511.
        const double f = j / 512.0;
        double sum = 0.0;
        for (int k = 0; k < taps; ++k) {
            // With 32 taps and phase 0, x runs from -15 to 16 and is 0 at k = 15. At 16 the window
            // test fails, which also keeps the square root's argument positive.
            const double x = k - c + 1.0 - f;
            const double r = x / c;
            const double window = std::fabs(x) < c ? besselI0(9.0 * std::sqrt(1.0 - r * r)) / norm : 0.0;
            const double sinc = std::fabs(x) < 1e-12 ? 1.0 : std::sin(kPi * x) / (kPi * x);
            raw[static_cast<std::size_t>(k)] = window * sinc;
            sum += window * sinc;
        }
        float* out = t.coefficients.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(taps);
        // Dividing by the row's sum keeps a constant signal at the same level in every phase.
        for (int k = 0; k < taps; ++k)
            out[k] = static_cast<float>(raw[static_cast<std::size_t>(k)] / sum);
    }
    return t;
}

const InterpolationKernel& interpolationKernel(bool longTable)
{
    // Function-local statics: built once each, thread-safe, released at exit.
    static const InterpolationKernel shortTable = buildInterpolationKernel(32);
    static const InterpolationKernel longOne = buildInterpolationKernel(64);
    return longTable ? longOne : shortTable;
}

}  // namespace kv6::dsp
