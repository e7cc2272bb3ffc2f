#pragma once
// The voice layer of a hit: where its level ranks among the kit's layers (soft to hard,
// closed to open). Chokes release the voices of higher layers.
#include <array>
#include <cstdint>

namespace kv6::render {

// A representative level of category c, where category 1 spans levels a to b: 0 for c <= 0,
// 1 for c >= 2, else (A + clamp01(max(A, b))) / 2 with A = clamp01(a). Any thread, wait-free.
float categoryLevel(std::int32_t category, float a, float b) noexcept;

// The position of level v among n layers. With at most one layer: -1 below 0, 0 below
// levelA, 2 from levelB on, else 1. With n >= 2: the largest i + 1 with v >= t(i), or 0,
// where t(i) = positionPercents[i] / 100 when i <= 14 and that byte is 1..99, else
// (i + 0.5) / (n - 1). v above 1 counts as 1. Any thread, wait-free.
std::int32_t voiceLayerForLevel(float v, std::int32_t n, float levelA, float levelB,
                                const std::array<std::uint8_t, 15>& positionPercents) noexcept;

}  // namespace kv6::render
