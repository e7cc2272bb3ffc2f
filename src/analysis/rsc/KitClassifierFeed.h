#pragma once
// The kit classifier's audio-thread block step: what the six-lane pass hands
// it once per kit-mode segment, and the mono mix of the other modes.
#include "analysis/rsc/KitClassifier.h"

#include <cstdint>

namespace kv6::kitsense {

// Collects the block (the input pair, six stem pairs as left and right
// channel pointers) into the classifier's buffers, runs its real-time step
// and advances its expected block position. Audio thread; no lock, no
// allocation.
void feedClassifier(KitClassifier& classifier, const float* inputLeft, const float* inputRight,
                    const float* const* stemsLeft, const float* const* stemsRight, std::int32_t length,
                    std::int64_t segmentStart, float* outputLeft, float* outputRight) noexcept;

// Writes the average of the two channels into the classifier's analysis
// buffer. Audio thread; no lock, no allocation.
void mixToMono(KitClassifier& classifier, const float* left, const float* right, std::int32_t length) noexcept;

}  // namespace kv6::kitsense
