/*
 * Defines laneChain, the call that takes a lane engine, its stereo input and its output pair for
 * one block.
 */
#include "audio/render/LanePass.h"
#include "runtime/Pending.h"

namespace kv6::render {

// Until the lane chain lands the lanes render nothing.
void laneChain(kv6::LaneEngine& lane, std::int64_t blockStart, const float* inputLeft, const float* inputRight,
               std::int32_t inputFrames, float* outputLeft, float* outputRight, std::int32_t frames) noexcept {
    // The casts only mark the parameters as used; neither output buffer is written, so its
    // previous contents stay as the caller left them.
    static_cast<void>(lane);
    static_cast<void>(blockStart);
    static_cast<void>(inputLeft);
    static_cast<void>(inputRight);
    static_cast<void>(inputFrames);
    static_cast<void>(outputLeft);
    static_cast<void>(outputRight);
    static_cast<void>(frames);
    KV6_PENDING("audio/render");
}

}  // namespace kv6::render
