/*
 * Writes one lane's pass result into map state 0 and the session's lane lists, derives the lane's
 * candidate record from the same result, and parks or exchanges whole sets of lanes. Both the
 * commit and the candidate record pass their hits through laneRecords, so they follow the same
 * rules on range, order and duplicates. The candidates look up the hits already in the session, so
 * commitKitPassLane has to run first for the lane.
 */
#include "processor/kitpass/KitPassCommit.h"

#include "analysis/map/passes/AnalysisRuns.h"

#include "analysis/map/passes/LaneRedetection.h"
#include "analysis/map/records/SpanSets.h"
#include "analysis/map/session/MapSession.h"

#include <algorithm>
#include <utility>

namespace kv6::kitpass {

namespace {

// These overloads let laneRecords reach the MapHit inside any record type. The const ones serve
// filtering and sorting, the mutable ones the stamping of output records; MeasuredHit is input
// only and has no mutable one.
map::MapHit& hitOf(map::MapHit& h) noexcept { return h; }
map::MapHit& hitOf(standalone::KitPassCandidate& c) noexcept { return c.hit; }
const map::MapHit& hitOf(const map::MapHit& h) noexcept { return h; }
const map::MapHit& hitOf(const map::MeasuredHit& m) noexcept { return m.hit; }
const map::MapHit& hitOf(const standalone::KitPassCandidate& c) noexcept { return c.hit; }

// Sorted by frame (stable), later records of an equal frame dropped, each
// stamped with the lane and the serial; only frames on the track.
template <typename Out, typename In, typename Convert>
std::vector<Out> laneRecords(const std::vector<In>& records, int lane, std::int32_t serial, std::int64_t trackLength,
                             Convert convert)
{
    std::vector<Out> out;
    out.reserve(records.size());
    for (const In& r : records)
        if (const map::MapHit& h = hitOf(r); h.frame >= 0 && h.frame < trackLength)
            out.push_back(convert(r));
    const auto frameLess = [](const Out& a, const Out& b) { return hitOf(a).frame < hitOf(b).frame; };
    const auto sameFrame = [](const Out& a, const Out& b) { return hitOf(a).frame == hitOf(b).frame; };
    // Stability decides which duplicate survives: unique keeps the first of each run of equal
    // frames, which is then the earliest in the input. Frames 480, 120, 480 become 120, 480, with
    // the first 480 kept.
    std::stable_sort(out.begin(), out.end(), frameLess);
    out.erase(std::unique(out.begin(), out.end(), sameFrame), out.end());
    for (Out& r : out) {
        hitOf(r).lane = static_cast<std::uint8_t>(lane);
        hitOf(r).revision = serial;
    }
    return out;
}

std::vector<map::MapHit> laneList(const std::vector<map::MapHit>& records, int lane, std::int32_t serial,
                                  std::int64_t trackLength)
{
    return laneRecords<map::MapHit>(records, lane, serial, trackLength, [](const map::MapHit& h) { return h; });
}

}  // namespace

std::vector<map::MapHit> commitKitPassLane(map::MapSession& session, int lane, const KitPassLaneResult& result,
                                           std::int64_t trackLength, const map::ProfileStore* profiles,
                                           std::int32_t serial)
{
    if (lane < 0 || lane >= map::kLaneCount)
        return {};
    const auto l = static_cast<std::size_t>(lane);
    map::MapStateRecord& map = session.mapStates[0];

    session.laneSettings[l] = result.settings;
    map::copyRunCurve(session, lane, result.curve);
    // An empty analysed span adds nothing to the lane's feature set.
    if (result.analysed.end > result.analysed.start) {
        const map::FrameSpan f = map::featureFrames(result.analysed.start, result.analysed.end, map.factor());
        map::addLaneSpan(session.featureSets[0], lane, f.start, f.end);
    }

    // A record's profile moves into the session's store only when the profile
    // list holds it under the same id, lane and frame.
    auto moveProfile = [&](map::MapHit& h) {
        // Id 0 means the hit never had a profile, so it is left without the stale flag.
        if (h.profileId == 0)
            return;
        const float* samples = profiles != nullptr ? profiles->samplesOf(h.profileId, lane, h.frame) : nullptr;
        if (samples != nullptr) {
            // Ids are local to a store, so the hit must take the id the session's store returns;
            // the old one would name an entry of the run's list.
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
        // Without usable detections the hit keeps the values the run gave it; its profile has
        // already been moved.
        if (result.detectionsUsable == 0)
            continue;
        // Only an equal frame matches, and only level, peak and the three classes are taken over.
        // The hit keeps its own profile id and flags.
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
        // The result is const, so a copy is stamped with the committed lane, whatever lane the
        // entry carried.
        map::LaneProfile entry = p;
        entry.lane = static_cast<std::uint8_t>(lane);
        map::storeLaneProfile(session.laneProfiles, std::move(entry));
    }
    if (result.betterMarker >= 0)
        session.logLaneEvent(lane, 0, result.betterMarker);
    auto& entries = session.laneProfiles.entries;
    // The loop above already refuses new keys past the end, so this removes entries the session
    // held before, such as key 1200 when the track length is 1000. Other lanes' entries stay.
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const map::LaneProfile& e) { return e.lane == lane && e.key >= trackLength; }),
                  entries.end());

    // The range is the whole track even when hits is empty, so a pass that found nothing still
    // replaces the lane's earlier hits there.
    map::spliceLaneHits(map, lane, hits.data(), hits.size(), serial, 0, trackLength);

    if (map::autoRedetectionOn(session) && trackLength > 0)
        map::requestLaneRedetection(session, lane, 0, trackLength);
    return detections;
}

standalone::LaneKitCandidates kitPassLaneCandidates(const map::MapSession& session, int lane,
                                                    const KitPassLaneResult& result, std::int64_t trackLength,
                                                    std::int32_t serial)
{
    standalone::LaneKitCandidates record;
    // A lane out of range or a scan that detected on its own returns the record as constructed,
    // without valid being set here.
    if (lane < 0 || lane >= map::kLaneCount || result.hitsGiven == 0)
        return record;
    const std::vector<map::MapHit>& committed = session.mapStates[0].lanes[static_cast<std::size_t>(lane)].hits;
    record.candidates = laneRecords<standalone::KitPassCandidate>(
        result.measured, lane, serial, trackLength, [](const map::MeasuredHit& m) {
            return standalone::KitPassCandidate{m.hit, m.score, m.prior};
        });
    for (standalone::KitPassCandidate& c : record.candidates) {
        // The measured hit's id names an entry of the run's store, so it is never kept: a
        // committed hit at the same frame supplies the session's id, and otherwise a nonzero id is
        // cleared and flagged stale.
        if (const map::MapHit* h = map::findHit(committed, c.hit.frame)) {
            c.hit.profileId = h->profileId;
        } else if (c.hit.profileId != 0) {
            c.hit.profileId = 0;
            c.hit.flags |= map::kHitProfileStale;
        }
    }
    // The record is marked valid even with no candidates left, since the lane was still judged
    // over the whole track.
    record.valid = 1;
    record.first = 0;
    record.second = trackLength;
    record.passNumber = serial;
    return record;
}

ParkedLanes parkLanes(const map::MapSession& session)
{
    ParkedLanes p;
    p.present = 1;
    p.lanes = session.mapStates[0].lanes;
    p.events = session.mapStates[0].events;
    p.settings = session.laneSettings;
    p.features = session.featureSets[0];
    p.profiles = session.laneProfiles;
    return p;
}

// The exchange is symmetric, so a second call with the same object brings the first lanes back.
// The session's profile store is not exchanged, so it must keep the entries that parked hits name.
// The present mark is neither read nor changed.
void swapParkedLanes(map::MapSession& session, ParkedLanes& parked)
{
    map::MapStateRecord& map = session.mapStates[0];
    std::swap(map.lanes, parked.lanes);
    std::swap(map.events, parked.events);
    std::swap(session.laneSettings, parked.settings);
    std::swap(session.featureSets[0], parked.features);
    std::swap(session.laneProfiles, parked.profiles);
    // Both counters only move forward and are not swapped: revision 7 becomes 8, and 9 after
    // swapping back, so a reader comparing revisions notices each exchange.
    ++map.revision;
    ++session.changeCounter;
}

}  // namespace kv6::kitpass
