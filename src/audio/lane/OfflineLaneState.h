#pragma once
// What the offline export needs of a lane's live render state: keeping it aside
// in the pending hand-over (audio/lane/PendingRenderState.h) while the render
// runs over the lane, putting it back afterwards, and starting the lane's output
// gains and smoothing where the render begins.
#include "audio/engine/LaneEngine.h"

namespace kv6::render {

// Copies the lane's live render state and its two output gains (and each entry
// render state's running fields) into the pending hand-over, unless one is
// already pending (that one wins), then reinitialises the live running fields
// from the state's template and preparation with every counter from 0. False
// when the lane's own state was not copied because one was pending. Any thread
// holding the callback lock (the audio thread is then out); wait-free.
bool keepLaneStateForOfflineRender(LaneEngine& lane) noexcept;

// Applies each pending hand-over of the lane (its own and its entry render
// states') to the live state and clears its flag; nothing where none is
// pending. Any thread holding the callback lock; wait-free.
void applyPendingLaneState(LaneEngine& lane) noexcept;

// Sets the lane's two output gains (current and target, no ramp) and recomputes
// its smoothing coefficients from the rate they follow. Any thread holding the
// callback lock; wait-free.
void snapLaneForOfflineRender(LaneEngine& lane, float leftGain, float rightGain) noexcept;

// Stops every sample voice of the lane (its inline layer engine and each stacked
// slot engine) at once and zeroes its delay rings, so that nothing played before
// the render sounds in it. Any thread holding the callback lock; wait-free.
void silenceLaneForOfflineRender(LaneEngine& lane) noexcept;

}  // namespace kv6::render
