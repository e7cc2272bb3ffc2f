#pragma once
// Reference hits: per lane one hit picked from the live hits (variant 0) and
// one from the committed map (variant 1), each a hit that stands alone in time
// and has a stored profile. The rules shared by the pick, the map candidates
// and the stop picks live here; the operations themselves are map session
// members. Message thread; nothing here locks.
#include "analysis/map/records/MapRecords.h"

#include <cstdint>
#include <vector>

namespace kv6::map {

inline constexpr std::uint16_t kLanePickEvent = 0x0350;
inline constexpr int kTomsLane = 3;

// The pick rules' spacing at a hit set's frame rate (below 1 counts as 1):
// 150 ms between neighbours, 40 ms to match a frame to a hit.
struct PickSpacing {
    std::int64_t gap = 0;
    std::int64_t tolerance = 0;
};
// Any thread, wait-free.
PickSpacing pickSpacing(std::int32_t frameRate) noexcept;

// The isolation test of a frame against a lane's sorted hits: a hit exactly at
// `frame` must have no neighbour closer than `gap`; otherwise the nearest hit
// within `tolerance` stands for the frame and no other hit may lie in
// (frame - gap, frame + gap). Any thread, wait-free.
bool isIsolatedHit(const std::vector<MapHit>& hits, std::int64_t frame, std::int64_t gap,
                   std::int64_t tolerance) noexcept;

// The pitch bit of a hit: 0 without the pitch check; with it 1, except a toms
// hit whose pitch and the reference pitch are both above 0 and lie within a
// semitone and a half of each other. Any thread, wait-free.
std::uint8_t pitchBit(bool pitchCheck, int lane, float pitch, float referencePitch) noexcept;

}  // namespace kv6::map
