#pragma once
// Room audio/fullkit: the full-kit path of Kit mode: transition machine, model exchange and link.
//
// What the block render keeps for the full-kit path between blocks: the
// transition machine, the engine's input crossfade, the model exchange, the
// buffers of the model path and the worker they talk to, and what the block
// publishes for the message thread. The block room holds one.
//
// Threads: preparation writes the worker pointer, the buffers and the timing
// on the message thread under the callback lock; the poll sets pathActive;
// the audio thread owns the rest. The published record is read by the poll.
#include "analysis/rtworker/Rsc6.h"
#include "audio/fullkit/FullKitExchange.h"
#include "audio/fullkit/FullKitTransition.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>

namespace kv6::render {

// Published at the end of each full-kit block for the message thread.
struct FullKitPublished {
    std::atomic<std::int32_t> state{0};
    std::atomic<std::uint8_t> leaving{0};
    std::atomic<std::uint8_t> playing{0};
    std::atomic<std::uint8_t> modelLive{0};
    std::atomic<std::uint8_t> stemsInPlace{0};
    std::atomic<std::uint8_t> underrunNow{0};
    std::atomic<std::int32_t> sub{0};
    std::atomic<std::uint8_t> outputSilent{0};
    std::atomic<std::uint64_t> leaves{0};
    std::atomic<std::uint64_t> underrunEpisodes{0};
    std::atomic<std::uint64_t> underrunFrames{0};
    std::atomic<std::uint64_t> liveFrames{0};
    std::atomic<std::uint64_t> validBlocks{0};
    std::atomic<std::uint64_t> invalidBlocks{0};
    std::atomic<std::uint64_t> modelRestarts{0};      // restarts the machine asked for
    std::atomic<std::uint64_t> restartRequests{0};    // of either kind
};

// The stage driver's alignment record: a lane reset sets it back so the
// lanes' alignment starts afresh.
struct StageAlignmentRecord {
    std::int64_t start = std::numeric_limits<std::int64_t>::min();
    std::array<std::uint8_t, kFullKitLanes> flags{1, 1, 1, 1, 1, 1};
    std::array<float, kFullKitLanes> values{-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
    std::array<std::int64_t, kFullKitLanes> markers{-1, -1, -1, -1, -1, -1};
};

struct FullKitRoom {
    // The full-kit path with model latency alignment is in force (the poll and
    // preparation set it; the block reads it once).
    std::atomic<std::uint8_t> pathActive{0};
    Rsc6* worker = nullptr;  // the preparation room's worker, null without one
    // The standalone kit pass owns the worker's stream: the block neither feeds it, nor
    // reads its rows, nor asks it to resync (the worker's rings have one producer and one
    // consumer). Written under the callback lock, so the block reads it without one.
    std::uint8_t passHold = 0;
    FullKitBuffers buffers{};
    FullKitModelTiming timing{};
    bool preRenderReady = false;  // the pre-render buffer is sized (subBlockBufferReady)

    FullKitTransition transition{};
    EngineInputFade engineFade{};
    FullKitExchange exchange{};
    StageAlignmentRecord alignment{};

    // This block's: the requests, the flags and whether the stems were valid.
    FullKitRequests requests{};
    FullKitBlockFlags flags{};
    std::uint8_t stemsValid = 0;
    float inputPeak = 0.0f;

    // The output mute flag (read by the track map code).
    std::atomic<std::uint8_t> outputMute{0};
    FullKitPublished published;

    // The clock of the model waits (tests install their own) and the offline wait limit.
    ModelClock clock{};
    std::uint64_t offlineLimitNanos = 10000000000ull;
};

}  // namespace kv6::render
