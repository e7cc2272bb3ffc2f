#pragma once
// Shared bits of the inference runtime's tests.
#include "analysis/nnrt/CpuProbe.h"
#include "analysis/nnrt/Gemm.h"

#include <cmath>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace kv6::test::nn {

inline std::vector<float> noise(std::size_t n, unsigned seed, float scale = 1.0f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-scale, scale);
    std::vector<float> v(n);
    for (float& x : v)
        x = u(rng);
    return v;
}

inline bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Whether this CPU runs a kernel level (0 and 1 run everywhere).
inline bool levelAvailable(int level)
{
    const int probe = kv6::nnrt::cpuProbe();
    return level <= 1 || (level == 2 && probe >= 2) || (level == 3 && probe == 3);
}

// The levels this CPU runs, 0 first.
inline std::vector<int> availableLevels()
{
    std::vector<int> levels;
    for (int l = 0; l <= 3; ++l)
        if (levelAvailable(l))
            levels.push_back(l);
    return levels;
}

// C = A W^T + bias as the packed kernels must compute it: per output one fmaf chain over k
// from +0.0, then + bias with one rounding.
inline std::vector<float> chainReference(const std::vector<float>& a, const std::vector<float>& w, const float* bias,
                                         int m, int k, int n)
{
    std::vector<float> c(static_cast<std::size_t>(m) * n);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) {
            float acc = 0.0f;
            for (int kk = 0; kk < k; ++kk)
                acc = std::fmaf(a[static_cast<std::size_t>(i) * k + kk], w[static_cast<std::size_t>(j) * k + kk], acc);
            c[static_cast<std::size_t>(i) * n + j] = bias != nullptr ? acc + bias[j] : acc;
        }
    return c;
}

// A row-major rows x cols matrix in the column-tile layout.
inline std::vector<float> packed(std::vector<float> w, int rows, int cols)
{
    std::vector<float> scratch(w.size() + 1);
    kv6::nnrt::packColumnTiles(w.data(), rows, cols, scratch.data());
    return w;
}

}  // namespace kv6::test::nn
