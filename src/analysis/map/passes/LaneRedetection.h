#pragma once
// The session's automatic re-detection of a lane after a whole-track commit:
// whether it is on, and the request for a range, which the next apply pass
// takes up: the lane's settled spans there become due again.
#include <cstdint>

namespace kv6::map {

class MapSession;

// Whether the session re-detects a lane by itself after a commit. Message thread, wait-free.
bool autoRedetectionOn(const MapSession& session) noexcept;
// Queues a re-detection of the lane over [start, end); a lane outside 0..5, an
// empty range or one already queued is dropped. Message thread; allocates.
void requestLaneRedetection(MapSession& session, int lane, std::int64_t start, std::int64_t end);

}  // namespace kv6::map
