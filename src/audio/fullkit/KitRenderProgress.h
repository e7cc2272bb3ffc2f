#pragma once
// What the block render publishes about the kit path for the message-thread
// poll: running totals of the frames the real-time model covered and of the
// kit input frames, the count of blocks rendered while the model worker runs,
// and the render's two kit request flags.
//
// Threads: the audio thread writes, the poll reads; all wait-free.
#include <array>
#include <atomic>
#include <cstdint>

namespace kv6::render {

struct KitRenderProgress {
    std::atomic<std::int64_t> modelledFrames{0};
    std::atomic<std::int64_t> kitInputFrames{0};
    std::atomic<std::uint64_t> workerBlocks{0};
    std::array<std::atomic<std::uint8_t>, 2> kitRequests{};
};

}  // namespace kv6::render
