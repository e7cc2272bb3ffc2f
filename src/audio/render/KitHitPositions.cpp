#include "audio/render/KitHitPositions.h"

#include "runtime/Pending.h"

namespace kv6::render {

void recordKitHitPositions(LanePassState& lane, std::int64_t segmentStart, std::int64_t kitStart,
                           std::int32_t factor) noexcept {
    static_cast<void>(lane);
    static_cast<void>(segmentStart);
    static_cast<void>(kitStart);
    static_cast<void>(factor);
    // The hit position rings come with kit-mode intake.
    KV6_PENDING("audio/render");
}

}  // namespace kv6::render
