#pragma once
// The processor's side of the real-time model worker at preparation: whether
// an instance keeps a worker, creating it, sizing its rings for the rate and
// block, reusing or reconfiguring it, and the worker bits of the processor's
// status word.
#include "analysis/rtworker/Rsc6.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace kv6::prepare {

// The roles that decide whether an instance keeps a model worker.
struct WorkerRoles {
    bool bound = false;
    bool playbackRenderer = false;
    bool editorRenderer = false;
    bool editorView = false;
    bool trackBoundHost = false;  // the ARA host flag
};
// True when the instance needs no worker and hands its worker off.
bool workerHandedOff(const WorkerRoles& roles) noexcept;

struct WorkerSizing {
    bool created = false;
    bool reused = false;
    bool stoppedInTime = false;
    std::int32_t capacity = 0;
    std::int64_t latencyBefore = 0;
    std::int64_t latencyAfter = 0;
    bool changed() const noexcept { return !reused; }
};

// Creates the worker when the slot is empty (rings of 176,400 samples, not
// started), then under its configuration mutex either keeps it (running or
// starting, within 1 Hz of r, same latency, rings large enough, configured
// block at least B: only the rate is stored) or stops it with stop (250 ms)
// and reconfigures it. A worker that did not stop keeps running with the new
// parameters and gets its larger rings at its next start.
WorkerSizing sizeRtWorker(std::unique_ptr<Rsc6>& slot, double rate, std::int32_t block,
                          const std::function<bool(Rsc6&)>& stop);

// Stores the activation flag; on a rise from false to true wakes the worker.
// Returns whether it rose.
bool activateRtWorker(Rsc6& worker, bool active);

// What the worker status word is made of.
struct WorkerStatusInputs {
    bool worker = false;
    std::int32_t state = 0;
    bool resyncRequested = false;
    bool kitMode = false;
    bool standaloneIdle = false;  // standalone with no file, no analysis and no live input seen
    bool kitRoutingEngaged = false;
    // Second word.
    bool renderFlag = false;
    bool araRole3 = false;
    bool renderKitRoutingEngaged = false;
    std::int64_t araWindowStart = -1;
    std::int64_t araWindowEnd = -1;
    std::int64_t maxLatency = 0;  // largest enabled entry of the engine's latency table
    std::int64_t renderKitModelLatency = 0;
    bool araStampsEqual = false;
    bool kitActive = false;
    bool nonRealtime = false;
    bool standaloneExporting = false;
    bool blocksStalled = false;  // no audio block returned within the last second
};

namespace statusbit {
inline constexpr std::uint64_t worker = 1ull << 0;
inline constexpr std::uint64_t kitMode = 1ull << 8;
inline constexpr std::uint64_t always = 1ull << 16;
inline constexpr std::uint64_t standaloneIdle = 1ull << 24;
inline constexpr std::uint64_t failed = 1ull << 32;
inline constexpr std::uint64_t running = 1ull << 40;
inline constexpr std::uint64_t starting = 1ull << 48;
inline constexpr int routingShift = 56;
inline constexpr std::uint64_t renderReady = 1ull << 0;  // second word
inline constexpr std::uint64_t kitActive = 1ull << 8;    // second word
inline constexpr std::uint64_t blocksStalled = 1ull << 16;  // second word: no audio block lately
}  // namespace statusbit

std::pair<std::uint64_t, std::uint64_t> composeWorkerStatus(const WorkerStatusInputs& in) noexcept;

// Whether kit routing holds for the worker: only with kit mode, a worker, and
// neither the standalone-idle nor the failed bit. An existing hold, or ARA
// role 3, keeps holding outside role 3; otherwise it holds unless rendered-ahead
// audio or the kit feed's own hold is in the way.
bool kitRoutingHolds(std::uint64_t statusWord, bool holdBefore, std::uint8_t araRole, bool warmUp,
                     bool feedHold) noexcept;

}  // namespace kv6::prepare
