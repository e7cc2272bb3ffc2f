#include "audio/render/CoverageQuery.h"

#include "runtime/Pending.h"

namespace kv6::render {

bool planLacksRange(const map::LaneAnalysis* analysis, const TransportRecord& transport, std::int64_t frames,
                    const std::array<std::uint8_t, 6>* lanePolarity) noexcept
{
    static_cast<void>(analysis);
    static_cast<void>(transport);
    static_cast<void>(frames);
    static_cast<void>(lanePolarity);
    // The coverage answer comes with the analysis query; until then nothing is lacking.
    KV6_PENDING("audio/render");
    return false;
}

}  // namespace kv6::render
