#pragma once
// Committing one lane of a completed kit pass to the map session: the lane's
// whole-track result replaces what map state 0 held for the lane over
// [0, track length).
#include "analysis/map/records/SpanSets.h"
#include "processor/kitpass/KitPassHost.h"
#include "standalone/Workflow.h"

#include <cstdint>
#include <vector>

namespace kv6::kitpass {

// Commits a lane's result over [0, trackLength) under the commit serial: the
// result's settings and analysed span, its detections and hits with their
// profiles moved into the session's profile store (an id the profile list
// does not hold for the record's lane and frame becomes 0 with the
// profile-missing flag), the hits' whole
// profiles kept in the lane profile list and those at or beyond the length
// dropped, the new hits spliced in. Returns the lane's detection list as
// recorded (sorted, one per frame, stamped with the lane and the serial). A
// lane outside 0..5 commits nothing. Message thread; allocates.
std::vector<map::MapHit> commitKitPassLane(map::MapSession& session, int lane, const KitPassLaneResult& result,
                                           std::int64_t trackLength, const map::ProfileStore* profiles,
                                           std::int32_t serial);

// The lane's candidates as the kit watch keeps them, taken after the lane's
// commit: the result's given-hit measurements on [0, trackLength), sorted by
// frame with later records of an equal frame dropped, each stamped with the
// lane and the serial, with its probability and threshold. A candidate the
// commit made a hit shares that hit's profile; the others have no profile
// (id 0, the profile-missing flag), since the run's store dies with the
// result. Valid only for a lane the scan analysed from given hits; it covers
// [0, trackLength) under the serial. Message thread; allocates.
standalone::LaneKitCandidates kitPassLaneCandidates(const map::MapSession& session, int lane,
                                                    const KitPassLaneResult& result, std::int64_t trackLength,
                                                    std::int32_t serial);

// The lanes of map state 0 that one input mode keeps while the other plays:
// Drum and Live mode analyse the input lane of the loaded track, the kit pass
// all six from their stems, and a visit to Kit mode must not take the other
// modes' hits and edits with it.
struct ParkedLanes {
    std::uint8_t present = 0;
    std::array<map::LaneHits, map::kLaneCount> lanes;
    std::vector<map::HitEditEvent> events;
    std::array<map::LaneDetectionSettings, map::kLaneCount> settings{};
    map::LaneFeatureSet features;
    map::LaneProfileList profiles;
};

// A copy of what a kit pass's commit replaces. Message thread; allocates.
ParkedLanes parkLanes(const map::MapSession& session);

// Exchanges the parked lanes with map state 0's and moves its revision and the
// session's change count on (the caller rebuilds the engines). Hits keep the
// serial they were committed under. Message thread; allocates.
void swapParkedLanes(map::MapSession& session, ParkedLanes& parked);

}  // namespace kv6::kitpass
