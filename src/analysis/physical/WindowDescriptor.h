#pragma once
// The descriptor of a sample measured by the library: the analysis window at
// the sample's own rate, capped at the class window plus 100 ms.
#include <cstddef>

#include "analysis/physical/Descriptor.h"

namespace kv6::lib {

// Zeros when the window is empty (silence, no samples, a rate <= 0). Rates other
// than 44,100 Hz need the installed shared resampler (see prepareAnalysisWindow).
// Any thread; allocates.
physical::PhysicalDescriptor windowDescriptor(const float* samples, std::size_t count, int rate,
                                              physical::DescriptorParams params);

}  // namespace kv6::lib
