#pragma once
// The comparison features of a pair of fingerprints (a query and a library
// candidate) that the similarity trees read. A comparison that cannot be made
// is NaN; no feature is ever infinite.
#include "analysis/physical/Cd6.h"

#include <array>
#include <cstddef>

namespace kv6::physical {

inline constexpr std::size_t kPairFeatureCount = 528;
inline constexpr std::size_t kLayerComparisonCount = 92;

using PairFeatures = std::array<float, kPairFeatureCount>;

// Features of query a against candidate b at length mode 0..2 (the layer block
// compared); context goes into feature 199. Throws std::runtime_error "E8223"
// when a's class is above 4, the classes differ or either has no layer.
// Any thread; no lock. Each thread keeps the work of the last few layers it
// compared (about 1.6 MB, allocated on its first call), so a query compared with
// candidate after candidate is prepared once.
void compareFingerprints(PairFeatures& out, const Cd6& a, const Cd6& b, int lengthMode, float context);

// The 92 layer comparisons of p against q at length mode 0..2. Any thread; no lock;
// shares compareFingerprints' per-thread memory.
void compareLayers(float* out, const Cd6::Layer& p, const Cd6::Layer& q, int lengthMode);

// The 9 onset spectra smoothed along the bands (Gaussian, sigma 3, 25 taps, ends
// clamped): 864 values, row by row. Any thread; allocates the kernel.
void smoothOnsetSpectra(float* out, const std::array<std::array<float, 96>, 9>& rows);
// The 12 band-level rows smoothed the same way with sigma 5 and 41 taps: 1152 values.
// Any thread; allocates the kernel.
void smoothBandLevels(float* out, const std::array<std::array<float, 96>, 12>& rows);

// The blocked pairwise sum of pairwiseSum in single precision. Any thread; no allocation.
float pairwiseSumF(const float* values, std::size_t count) noexcept;

}  // namespace kv6::physical
