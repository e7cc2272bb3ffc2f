/*
 * Writes one lane's kit pass result into the map session and returns the lane's detections.
 * Detections and hits both pass through laneList, which orders and stamps them, then through
 * moveProfile, which swaps their profile ids for ids of the session's own store. The hits then
 * take the measured values of matching detections and are spliced in over the whole track. A
 * redetection, when it is switched on, is requested last, once the map holds the new hits.
 */
#include "audio/kitpass/KitPassCommit.h"

#include "analysis/map/LaneRedetection.h"
#include "analysis/map/MapSession.h"
#include "analysis/map/SpanSets.h"

#include <algorithm>

namespace kv6::kitpass {

namespace {

// Sorted by frame (stable), later records of an equal frame dropped, each
// stamped with the lane and the serial; only frames on the track.
std::vector<map::MapHit> laneList(const std::vector<map::MapHit>& records, int lane, std::int32_t serial,
                                  std::int64_t trackLength)
{
    std::vector<map::MapHit> out;
    out.reserve(records.size());
    for (const map::MapHit& h : records)
        if (h.frame >= 0 && h.frame < trackLength)
            out.push_back(h);
    // std::unique keeps the first record of each run, so the stable order decides which duplicate
    // survives: frames 100 (A), 50, 100 (B) become 50, 100 (A).
    std::stable_sort(out.begin(), out.end(), [](const map::MapHit& a, const map::MapHit& b) { return a.frame < b.frame; });
    out.erase(std::unique(out.begin(), out.end(), [](const map::MapHit& a, const map::MapHit& b) { return a.frame == b.frame; }),
              out.end());
    for (map::MapHit& h : out) {
        h.lane = static_cast<std::uint8_t>(lane);
        h.revision = serial;
    }
    return out;
}

}  // namespace

std::vector<map::MapHit> commitKitPassLane(map::MapSession& session, int lane, const KitPassLaneResult& result,
                                           std::int64_t trackLength, const map::ProfileStore* profiles,
                                           std::int32_t serial)
{
    // A lane out of range returns an empty list before the session is touched.
    if (lane < 0 || lane >= map::kLaneCount)
        return {};
    const auto l = static_cast<std::size_t>(lane);
    map::MapStateRecord& map = session.mapStates[0];

    session.laneSettings[l] = result.settings;
    if (result.analysed.end > result.analysed.start) {
        const map::FrameSpan f = map::featureFrames(result.analysed.start, result.analysed.end, map.factor());
        map::addLaneSpan(session.featureSets[0], lane, f.start, f.end);
    }

    // A record's profile moves into the session's store only when the profile
    // list holds it under the same id, lane and frame.
    auto moveProfile = [&](map::MapHit& h) {
        if (h.profileId == 0)
            return;
        // The lookup needs the id the kit pass gave, so it comes before h.profileId is
        // overwritten. Without a match the id becomes 0 and the record is flagged stale, so no id
        // of the other store enters the session.
        const float* samples = profiles != nullptr ? profiles->samplesOf(h.profileId, lane, h.frame) : nullptr;
        if (samples != nullptr) {
            h.profileId = session.profileStore.add(lane, h.frame, samples);
        } else {
            h.profileId = 0;
            h.flags |= map::kHitProfileStale;
        }
    };

    std::vector<map::MapHit> detections = laneList(result.detections, lane, serial, trackLength);
    for (map::MapHit& d : detections)
        moveProfile(d);

    std::vector<map::MapHit> hits = laneList(result.run.hits, lane, serial, trackLength);
    for (map::MapHit& h : hits) {
        moveProfile(h);
        // With unusable detections a hit keeps the level, peak and classes the run gave it; so
        // does a hit whose frame has no detection.
        if (result.detectionsUsable == 0)
            continue;
        if (const map::MapHit* d = map::findHit(detections, h.frame)) {
            h.level = d->level;
            h.peak = d->peak;
            h.class1 = d->class1;
            h.class2 = d->class2;
            h.class3 = d->class3;
        }
    }

    for (const map::LaneProfile& p : result.hitProfiles) {
        if (p.key < 0 || p.key >= trackLength)
            continue;
        map::LaneProfile entry = p;
        entry.lane = static_cast<std::uint8_t>(lane);
        map::storeLaneProfile(session.laneProfiles, std::move(entry));
    }
    if (result.betterMarker >= 0)
        session.logLaneEvent(lane, 0, result.betterMarker);
    // The loop above stores only keys on the track, but entries from before this commit can lie
    // past its end. Other lanes' entries stay.
    auto& entries = session.laneProfiles.entries;
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const map::LaneProfile& e) { return e.lane == lane && e.key >= trackLength; }),
                  entries.end());

    map::spliceLaneHits(map, lane, hits.data(), hits.size(), serial, 0, trackLength);

    if (map::autoRedetectionOn(session) && trackLength > 0)
        map::requestLaneRedetection(session, lane, 0, trackLength);
    return detections;
}

}  // namespace kv6::kitpass
