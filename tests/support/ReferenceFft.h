#pragma once
// A plain radix-2 complex FFT in double precision, the reference the spectrum tests compare
// float transforms with. Test code only.
#include <complex>
#include <cstddef>
#include <utility>
#include <vector>

namespace kv6::test {

// In place, forward (e^-i...), unscaled; a.size() a power of two.
inline void referenceFft(std::vector<std::complex<double>>& a)
{
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1)
        for (std::size_t i = 0; i < n; i += len)
            for (std::size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> w = std::polar(1.0, -2.0 * M_PI * double(k) / double(len));
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
}

}  // namespace kv6::test
