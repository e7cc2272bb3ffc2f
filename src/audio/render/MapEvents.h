#pragma once
// Committed-map hits due in a segment, turned into lane hits.
#include "audio/render/LaneRoutines.h"

#include <cstdint>

namespace kv6::map {

// A hit of the committed map as the map session publishes it.
struct CommittedHit {
    std::int64_t position = 0;
    std::int32_t lead = 0;  // delivered this many samples before its position
    std::int32_t sample = 0;
    float levelClamped = 0.0f;
    std::uint8_t lane = 0;
    float level = 0.0f;
    float subSampleOffset = 0.0f;
    std::uint8_t noMapFrame = 0;
    std::int32_t editValue = 0;
    float articulationLevel = -1.0f;
    std::uint16_t selectedLayer = 0;
    std::uint8_t levelMeasured = 0;
    float rawLevel = 0.0f;
    std::int64_t frame = -1;
    std::int32_t selection = 0;
    std::int32_t lateBy = 0;
    std::uint8_t relink = 0;
    std::uint8_t choicePosition = 255;
    std::int32_t requestId = 0;
};

}  // namespace kv6::map

namespace kv6::render {

struct MapEventRef {
    std::int32_t offset = 0;
    const map::CommittedHit* hit = nullptr;
};

// The trigger record of a map event at `offset` of the segment.
// Any thread, wait-free.
detect::HitEntry mapTrigger(const map::CommittedHit& h, std::int32_t offset, std::int64_t segmentStart,
                            std::int64_t timeline, std::uint8_t mapRelink) noexcept;

struct MapEventCounters {
    std::int64_t taken = 0;
    std::int64_t kitMismatches = 0;
    std::int64_t admitted = 0;
    std::int64_t refused = 0;
};

// Plays the segment's map events into the lanes' hit lists: kit test, attack
// start for hat and tom hits without a measure, then admission at the play
// position. `kits` holds the map's kit per lane (null entries name none);
// `slots` (may be null) the lanes' stacked engines.
// Audio thread, wait-free.
void playMapEvents(std::array<LanePassState, kPassLanes>& lanes, const std::array<const void*, kPassLanes>* kits,
                   const MapEventRef* events, std::int32_t count, std::int64_t segmentStart, std::int64_t timeline,
                   bool attackDecimated, LaneHandover* const* slots, MapEventCounters& counters) noexcept;

}  // namespace kv6::render
