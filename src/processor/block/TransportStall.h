#pragma once
// The transport stall check of the message-thread poll: the host says it plays
// but no audio block has come for too long (the longer of three blocks and
// 500 ms), so the processor takes the transport as stopped.
#include <cstdint>

namespace kv6::render {
class RenderEngine;
}

namespace kv6::block {

struct BlockState;

struct StallCheck {
    std::uint8_t enabled = 0;  // the check's switch (the processor's warm-up byte)
    bool nonRealtime = false;  // the host renders offline: never a stall
    std::int64_t nowMicros = 0;  // the steady clock
    // The render gate held around the check, so no block arrives half-way.
    void (*lock)(void*) = nullptr;
    void (*unlock)(void*) = nullptr;
    void* context = nullptr;
};

// On a stall: resets the analysis feed, clears the block transport record and
// its pending override, sets its source to 3, clears the engine's playing byte
// and raises the transport generation; true. Message thread, under the render
// gate it takes itself; no allocation.
bool checkTransportStall(render::RenderEngine& engine, BlockState& blocks, const StallCheck& check) noexcept;

}  // namespace kv6::block
