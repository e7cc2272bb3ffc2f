#pragma once
// A render state's pending hand-over: a copy of its running fields that the
// next application of hand-overs puts back. The offline export parks a lane's
// live state here while it renders the loaded file through the lane, so the
// live session continues afterwards from where it stood (the same random
// draws, counters, markers and ramps). Voices, queued MIDI triggers and the
// detector history are not kept: the export's lane reset silences them, and a
// voice cannot be copied without allocating.
// Included by audio/engine/LaneEngine.h after the records it names; include that header.
#include "audio/voices/LayerRenderStates.h"

#include <array>
#include <cstdint>

namespace kv6::render {

// The running fields of a render state, plain data of fixed size.
struct RenderStateRunning {
    kv6::voices::RandomStream3 random{};
    std::int64_t randomDraws = 0;
    std::array<kv6::voices::SmoothingRecord, kv6::voices::kSmoothingRecords> smoothing{};
    std::array<std::int64_t, 6> counters{};
    std::array<std::uint8_t, 8> stageFlags{};
    std::uint8_t stateFlags = 0;
    std::array<double, 2> lowPassState{};
    std::array<std::int64_t, 4> scratchPositions{};
    std::array<std::int64_t, 2> markers{-1, -1};
    float level = -1.0f;
    double peak = 0.0;
    std::uint64_t tailA = 0;
    std::uint64_t tailB = 0;
    std::array<CandidateRecord, 8> candidates{};
    std::array<std::int64_t, 2> candidateCounters{};
    std::array<ChannelGainSlot, kChannelGainSlots> channelSlots{};
    std::int64_t playbackClock = 0;
    std::uint8_t restart = 0;
    std::int64_t resetTime = 0;
};

// Written and read only under the processor's callback lock.
struct PendingRenderState {
    std::uint8_t pending = 0;
    RenderStateRunning state{};
};

}  // namespace kv6::render
