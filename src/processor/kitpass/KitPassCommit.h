#pragma once
// Committing one lane of a completed kit pass to the map session: the lane's
// whole-track result replaces what map state 0 held for the lane over
// [0, track length).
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

}  // namespace kv6::kitpass
