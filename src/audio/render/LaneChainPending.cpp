#include "audio/render/LanePass.h"
#include "runtime/Pending.h"

namespace kv6::render {

// The lane chain renders the lane's audio from its hit list; until it lands
// the lanes render nothing.
void laneChain(LanePass& pass, std::int32_t lane, std::int64_t segmentStart, LaneInputPair input,
               std::int32_t n) noexcept {
    static_cast<void>(pass);
    static_cast<void>(lane);
    static_cast<void>(segmentStart);
    static_cast<void>(input);
    static_cast<void>(n);
    KV6_PENDING("audio/render");
}

}  // namespace kv6::render
