#pragma once
// The detectors' look-ahead length and the engine's total latency. A request
// for a new length is carried out with the audio callback held off and the
// engine mutex held; a warm-up in progress leaves it pending for later.
#include "analysis/map/session/MapSession.h"
#include "audio/engine/LaneEngine.h"

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>

namespace kv6::prepare {

// A lane detector's preparation state: its working length and whether it runs
// the short look-ahead. The detector itself comes with the hit detection work.
struct LaneDetectorState {
    std::int64_t length = 0;
    std::uint8_t primed = 0;
    std::uint8_t shortMode = 0;

    // Sets the working length (negative gives 0) and the short flag.
    void prepare(std::int64_t newLength, bool shortFlag) noexcept
    {
        length = newLength < 0 ? 0 : newLength;
        shortMode = shortFlag ? 1 : 0;
    }
};
using LaneDetectors = std::array<LaneDetectorState, 6>;

// The largest length among the enabled latency slots, and at least 0.
// Any thread, wait-free.
std::int64_t totalLatency(const std::array<render::LatencySlot, 12>& table) noexcept;

// How far the processed signal lags its input: totalLatency plus, while the kit
// classifier's latency counts, that latency (a negative one adds nothing).
// Any thread, wait-free.
std::int64_t totalLatencySamples(const std::array<render::LatencySlot, 12>& table, bool classifierLatencyActive,
                                 std::int64_t classifierLatencySamples) noexcept;

struct LookAheadEngine {
    LaneDetectors& detectors;
    const std::array<render::LatencySlot, 12>& latencyTable;
    bool enginesBuilt;
    bool shortMode;  // the engine's mode byte is 1
    const std::uint8_t& warmUp;
    std::function<void()> holdCallback;     // holds the audio callback off
    std::function<void()> releaseCallback;
    std::mutex& engineMutex;
    std::function<void()> prepareLaneDetectors;  // aligns the six lanes' detector timing
};

// Carries out a pending length request and reports whether the engine's total
// latency changed since the record last saw it.
bool serviceLanePending(map::PendingLookAhead& record, LookAheadEngine& engine);

}  // namespace kv6::prepare
