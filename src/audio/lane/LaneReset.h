#pragma once
// Lane resets: one lane back to silence, the lanes' reaction to availability
// changes, all six lanes, and every lane's detector and playback clock.
#include "audio/engine/LaneEngine.h"

namespace kv6::render {

class RenderEngine;

// Throws away everything the lane plays and tracks. Audio thread, wait-free.
void resetLane(LaneEngine& lane) noexcept;

// Stops at once every layer voice of the lane's own kit and of its stack
// entries; with dropQueuedHits also the hits their engines queued ahead.
// Audio thread or under the callback lock; wait-free.
void silenceLaneVoices(LaneEngine& lane, bool dropQueuedHits) noexcept;

// Reacts when the lanes become unavailable or available again; nothing when
// `available` equals what the lane last saw. Audio thread, wait-free.
void updateLaneAvailability(LaneEngine& lane, bool available) noexcept;

// resetLane on lanes 0..5, the lanes' live front ends reset, the feed arming
// cleared, the real-time classifier feed reset, the lane-reset counter raised. Audio thread, wait-free.
void resetAllLanes(RenderEngine& engine) noexcept;

// Per lane: the detector's running state cleared by its kind, the playback
// clock restarted at `clock`, the feature model's state reset; the lanes'
// live front ends reset; then the playback-reset counter raised. Audio thread, wait-free.
void resetLanePlayback(RenderEngine& engine, std::int64_t clock) noexcept;

}  // namespace kv6::render
