/*
 * Derives a lane's gain entry from its arguments alone, starting from unit gains and overwriting
 * just what the kit supplies.
 */
#include "audio/prepare/LayerGains.h"

#include <algorithm>
#include <cmath>

namespace kv6::prepare {

LayerGainEntry computeLayerGains(const LaneKitDescription* kit, const LaneLayerState& layers) noexcept
{
    LayerGainEntry e;
    e.continuousLevel = layers.levelMode == 1 ? 1 : 0;
    if (kit == nullptr)
        return e;
    // Count 3 gives 4, count 9 gives 6 and count -1 gives 0; taking the minimum before adding 1
    // avoids overflow.
    if (!kit->name.empty())
        e.layerCount = static_cast<std::uint8_t>(std::clamp(std::min(kit->count, 5) + 1, 0, 6));
    const auto atLeastOne = [](float f) { return std::isfinite(f) && f >= 1.0f; };
    e.gains[0] = atLeastOne(kit->baseFactor) ? kit->baseFactor : 1.0f;
    // Keeps both array indexes in range.
    const int n = std::clamp(kit->count, 0, 12);
    for (int i = 1; i <= n; ++i) {
        const float f = kit->factors[static_cast<std::size_t>(i - 1)];
        if (i <= 5)
            e.gains[static_cast<std::size_t>(i)] = atLeastOne(f) ? f : 1.0f;
        else
            e.gains[static_cast<std::size_t>(i)] = std::isfinite(f) && f > 0.0f ? f : 0.0f;
    }
    return e;
}

}  // namespace kv6::prepare
