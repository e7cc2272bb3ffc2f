#pragma once
// What a lane takes over from the input lane when a kit is loaded into it
// outside Kit mode, and the store of a lane's detection settings that follows
// a settings change.
#include "analysis/map/lane/LaneDetectionSettings.h"

namespace kv6::map {
class MapSession;
}

namespace kv6::state {

// Stores the lane's new detection settings in the session when they differ
// from the stored ones; the lane's hit sources, captures (counted in
// captureRevision when there were any) and attached captures go with the old
// settings. False when nothing changed or the lane is outside 0..5.
// Message thread; allocates.
bool storeLaneDetectionSettings(map::MapSession& session, int lane, const map::LaneDetectionSettings& settings);

}  // namespace kv6::state
