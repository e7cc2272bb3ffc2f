#pragma once
#include <cstdint>

namespace kv6::render {

// The stretch engine seed of a voice of sample t started at absolute position P:
// (t x 0x9E3779B1 + (P x 40503 in 32 bits) + 1) mod (2^31 - 1) in unsigned 32-bit arithmetic,
// 1 instead of 0. Any thread, wait-free.
std::uint32_t voiceSeed(std::int32_t sample, std::int64_t position) noexcept;

}  // namespace kv6::render
