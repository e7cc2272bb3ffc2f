#pragma once
// The session's automatic re-detection of a lane after a whole-track commit:
// whether it is on, and the request for a range. The re-detection itself
// comes with the standalone workflow's analysis.
#include <cstdint>

namespace kv6::map {

class MapSession;

// Whether the session re-detects a lane by itself after a commit. Message thread, wait-free.
bool autoRedetectionOn(const MapSession& session) noexcept;
// Queues a re-detection of the lane over [start, end). Message thread; allocates.
void requestLaneRedetection(MapSession& session, int lane, std::int64_t start, std::int64_t end);

}  // namespace kv6::map
