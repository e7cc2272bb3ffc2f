#pragma once
// What the offline export needs of a lane's live render state: keeping it aside
// while the render runs over the lane, putting it back afterwards, and starting
// the lane's output gains and smoothing where the render begins. The lane has no
// hand-over block for its live state yet; these answer as if nothing was kept.
#include "audio/engine/LaneEngine.h"

namespace kv6::render {

// Copies the lane's live render state (and its slot engines') into its pending
// hand-over, unless one is already pending (that one wins). False when nothing
// was kept. Under the callback lock; wait-free.
bool keepLaneStateForOfflineRender(LaneEngine& lane) noexcept;

// Applies the lane's pending hand-over to its live render state, as the audio
// thread's hand-over does, and clears the pending flag. Under the callback lock; wait-free.
void applyPendingLaneState(LaneEngine& lane) noexcept;

// Sets the lane's two output gains (current and target, no ramp) and recomputes
// its smoothing coefficients from their stored values. Under the callback lock; wait-free.
void snapLaneForOfflineRender(LaneEngine& lane, float leftGain, float rightGain) noexcept;

}  // namespace kv6::render
