#pragma once
// Room audio/stage: the stage driver, its segment loop and feeds, the block's hit events.
//
// The stage driver: one block (or one segment of the full-kit path) of the
// render engine after the block render prepared the lane inputs. The first
// half hands the published snapshot to the lanes, follows the transport and
// queues MIDI triggers; the second half runs the lanes segment by segment.
#include "audio/block/BlockTransport.h"
#include "audio/block/LaneInputSet.h"
#include "audio/engine/RenderEngine.h"

#include <cstdint>

namespace kv6::render {

struct StageOutput {
    float* left = nullptr;
    float* right = nullptr;
    std::int32_t frames = 0;
};

// One call per block or segment. Audio thread; no allocation, no lock.
void stageDriver(RenderEngine& engine, const LaneInputSet* inputs, const TransportRecord* transport, StageOutput output) noexcept;

// The second half: the transport segments of the call with the six-lane pass,
// the analysis feeds, the hit events and the epoch increments. Called by
// stageDriver once its first half is done. Audio thread; no allocation, no lock.
void processSegments(RenderEngine& engine, const LaneInputSet& inputs, const TransportRecord& transport, StageOutput output) noexcept;

// Retargets each lane's mute/solo gain ramp from the taken globals' mute
// and solo (a lane plays when it is not muted and it is soloed or no lane is).
// Audio thread, wait-free.
void updateLaneMuteRamps(RenderEngine& engine) noexcept;

// What the engine rebuild resets of the driver: no hand-over yet, the engine
// clock at 0, no transport seen, ramp lengths for the new rate. Message
// thread (the rebuild), while no block runs.
void restartStageDriver(RenderEngine& engine) noexcept;

}  // namespace kv6::render
