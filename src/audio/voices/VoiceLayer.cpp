/*
 * Maps categories to representative levels and levels to layer numbers, using plain arithmetic
 * without shared state.
 */
#include "audio/voices/VoiceLayer.h"

#include <algorithm>

namespace kv6::render {

namespace {

inline float clamp01(float x) noexcept
{
    return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
}

}  // namespace

float categoryLevel(std::int32_t category, float a, float b) noexcept
{
    if (category <= 0)
        return 0.0f;
    if (category >= 2)
        return 1.0f;
    const float lower = clamp01(a);
    // Raising b to at least the lower bound keeps a reversed span from pulling the result down:
    // 0.2 and 0.6 give 0.4, while 0.6 and 0.2 give 0.6.
    return (lower + clamp01(std::max(lower, b))) / 2.0f;
}

std::int32_t voiceLayerForLevel(float v, std::int32_t n, float levelA, float levelB,
                                const std::array<std::uint8_t, 15>& positionPercents) noexcept
{
    v = std::min(v, 1.0f);
    if (n <= 1) {
        if (v < 0.0f)
            return -1;
        if (v < levelA)
            return 0;
        return v >= levelB ? 2 : 1;
    }
    std::int32_t layer = 0;
    for (std::int32_t i = 0; i <= n - 2; ++i) {
        const std::uint8_t percent = i <= 14 ? positionPercents[static_cast<std::size_t>(i)] : 0;
        const float t = percent >= 1 && percent <= 99
                            ? static_cast<float>(percent) / 100.0f
                            : (static_cast<float>(i) + 0.5f) / static_cast<float>(n - 1);
        // No early exit, so unsorted thresholds work: the last one passed wins. With n = 5 and no
        // percents, 0.4 passes 0.125 and 0.375, giving 2.
        if (v >= t)
            layer = i + 1;
    }
    return layer;
}

}  // namespace kv6::render
