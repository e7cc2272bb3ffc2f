#pragma once
// The per-class statistics that descriptor distances, the similarity map's axes
// and the character tags read. The weights, the distance scales and a few means,
// scales and rule thresholds are the system's fixed values; every other mean,
// scale, axis and threshold is this project's own fit from real and synthesised
// drum samples (tools/physical-models), not values of any other product.
#include <array>
#include <cstddef>
#include <cstdint>

#include "analysis/physical/Descriptor.h"

namespace kv6::physical {

inline constexpr std::size_t kClassModelRowSize = 304;
inline constexpr std::size_t kPooledModelRowSize = 285;
inline constexpr std::size_t kClassCount = 5;

// Positions within a row.
inline constexpr std::size_t kMeanAt = 0;
inline constexpr std::size_t kScaleAt = 57;
inline constexpr std::size_t kWeightAt = 114;
inline constexpr std::size_t kAxisXAt = 171;
inline constexpr std::size_t kAxisYAt = 228;
inline constexpr std::size_t kDistanceScaleAt = 285;
inline constexpr std::size_t kRuleThresholdsAt = 286;
inline constexpr std::size_t kRuleThresholdCount = 18;

using ClassModelRow = std::array<double, kClassModelRowSize>;
using ClassModelTable = std::array<ClassModelRow, kClassCount>;
using PooledModelRow = std::array<double, kPooledModelRowSize>;

// Rows by drum type 0 kick, 1 snare, 2 hat, 3 toms, 4 cymbals.
extern const ClassModelTable kClassModels;
// The similarity map's projection row (means, scales, weights, axisX, axisY).
extern const PooledModelRow kPooledModel;

// A row's scale j as the distance reads it: values at or below 1e-12 count as 1. Any thread.
inline double effectiveScale(const double* row, std::size_t j) noexcept
{
    const double s = row[kScaleAt + j];
    return s > 1e-12 ? s : 1.0;
}

}  // namespace kv6::physical
