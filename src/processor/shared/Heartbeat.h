#pragma once
// The message-thread heartbeat: the telemetry thread posts a message; its
// delivery stamps the time and counts. While a posted heartbeat stays
// undelivered the message thread counts as stalled.
#include <atomic>
#include <cstdint>

namespace kv6::telem {

struct HeartbeatState {
    std::atomic<std::int64_t> lastMs{0};  // wall clock of the last delivery
    std::atomic<std::uint32_t> count{0};
    std::atomic<std::uint8_t> pending{0};
};

HeartbeatState& heartbeat();

// Posts one heartbeat message; false when there is no message manager or it no
// longer takes messages (the message is destroyed then).
bool postHeartbeat();

// The telemetry thread's step: posts only when none is pending, and clears the
// pending flag again when posting failed. Returns whether a heartbeat was posted.
bool requestHeartbeat();

}  // namespace kv6::telem
