#pragma once
// The physical descriptor of one drum sample: 57 doubles in a fixed order,
// stored as 456 bytes in fingerprint records, index records and kit summaries.
#include <array>
#include <cstddef>

namespace kv6::physical {

inline constexpr std::size_t kDescriptorValues = 57;

// A value that cannot be computed for a sample is 0.
using PhysicalDescriptor = std::array<double, kDescriptorValues>;

}  // namespace kv6::physical
