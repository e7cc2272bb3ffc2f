#pragma once
// A lane bound to a committed map replays the map's hits into its inline
// engine as lane events, and replays edited hits again when the map's
// polarity for the lane no longer matches the engine's. The same sorted lists
// tell the stacked hand-over which live hits the map already plays.
// Lookups are bisections over the map's sorted lists; nothing allocates.
#include "audio/render/MapCover.h"

#include <cstdint>

namespace kv6::map {
struct CommittedMap;
}

namespace kv6::detect {
struct HitRecord;
}

namespace kv6::render {

// A lane's binding to the committed map for one segment.
struct LaneMapBinding {
    const map::CommittedMap* map = nullptr;  // null: the lane is not bound
    std::int32_t lane = -1;                  // the map lane, 0..5
    std::int64_t fingerprints[2] = {0, 0};   // the lane's two settings fingerprints
};

// Whether the map already plays a live hit: its position (the onset's when
// the map relinks) inside a covered span; or, with the fingerprints matching,
// its host position at a removed frame or its onset within the map offset of
// a relinked frame. Not for a hit without a host position or an unbound lane.
// Audio thread, wait-free.
bool mapPlaysLiveHit(const LaneMapBinding* binding, const detect::HitRecord& hit) noexcept;

// A map frame on the timeline: frame x den / num (floor), the frame itself
// when the two are equal or the ratio is unusable. Any thread, wait-free.
std::int64_t scaleMapFrame(std::int64_t frame, std::int64_t num, std::int64_t den) noexcept;

// Whether a position lies in one of the spans [start, end), sorted by start
// and not overlapping. Any thread, wait-free.
bool insideSpans(const MapSpan* spans, std::int32_t count, std::int64_t position) noexcept;

// Whether the ascending list holds a value within `tolerance` of v (inclusive;
// tolerance 0: v itself). Any thread, wait-free.
bool holdsNear(const std::int64_t* values, std::int32_t count, std::int64_t v, std::int64_t tolerance) noexcept;

}  // namespace kv6::render
