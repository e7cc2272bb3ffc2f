#include "analysis/dsp/PortableMath.h"

#include <cmath>

namespace kv6::dsp {

double portableExp(double x) noexcept
{
    constexpr double ln2 = 0.6931471805599453;
    const double k = std::floor(x / ln2 + 0.5);
    const double r = x - k * ln2;
    double term = 1.0;
    double sum = 1.0;
    for (int n = 1; n <= 14; ++n) {
        term *= r / n;
        sum += term;
    }
    const int e = static_cast<int>(k);
    return e >= 0 ? std::ldexp(sum, e) : sum / std::ldexp(1.0, -e);
}

}  // namespace kv6::dsp
