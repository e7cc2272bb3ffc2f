/*
 * Maps an event's timeline link back to a frame, turns a hit's onset index into a refined
 * position, and empties the kit bank's analysis. The lookups only read what they are given and
 * report a miss as null, -1 or an empty result. The reset is the one function here that changes
 * the session; it clears hits, features and trigger records together so they cannot describe
 * different scans.
 */
#include "analysis/map/session/EditState.h"

#include "analysis/map/session/MapSession.h"

#include <algorithm>
#include <cmath>

namespace kv6::map {

LinkResolver::LinkResolver(const std::vector<LinkSegment>& segments)
{
    segments_.reserve(segments.size());
    for (const LinkSegment& s : segments)
        if (s.linkId != 0 && s.scale > 0.0)
            segments_.push_back(s);
}

LinkResolution LinkResolver::resolve(std::int32_t linkId, double linkPos, std::int64_t eventKey,
                                     std::int64_t eventFrame) const noexcept
{
    LinkResolution out;
    if (!std::isfinite(linkPos))
        return out;
    for (const LinkSegment& s : segments_) {
        if (s.linkId != linkId)
            continue;
        // Inverts position = frame x scale + offset: position 205 with offset 100 and scale 2
        // gives 52.5, which rounds to frame 53. The constructor dropped scales not above 0, so the
        // divisor is positive.
        const double f = std::round((linkPos - s.offset) / s.scale);
        if (!(f >= static_cast<double>(s.start) && f < static_cast<double>(s.end)))
            continue;
        const auto frame = static_cast<std::int64_t>(f);
        if (out.byKey == nullptr && eventKey != 0 && s.linkKey == eventKey) {
            // Points into this resolver's own copy of the segments, so the result must not outlive
            // the resolver.
            out.byKey = &s;
            out.frame = frame;
        }
        if (out.byFrame == nullptr && frame == eventFrame)
            out.byFrame = &s;
    }
    return out;
}

const LinkSegment* findLinkSegment(const std::vector<LinkSegment>& segments, std::int64_t frame) noexcept
{
    auto it = std::upper_bound(segments.begin(), segments.end(), frame,
                               [](std::int64_t f, const LinkSegment& s) { return f < s.start; });
    if (it == segments.begin())
        return nullptr;
    --it;
    return frame >= it->start && frame < it->end ? &*it : nullptr;
}

std::int64_t refinedPositionOf(const MapStateRecord& map, int lane, std::int64_t frame) noexcept
{
    if (lane < 0 || lane >= kLaneCount)
        return -1;
    const LaneHits& l = map.lanes[static_cast<std::size_t>(lane)];
    std::int32_t onset = -1;
    if (const MapHit* h = findHit(l.hits, frame); h != nullptr && knownOnset(h->onsetIndex))
        onset = h->onsetIndex;
    else if (const auto it = l.onsets.find(frame); it != l.onsets.end() && knownOnset(it->second))
        onset = it->second;
    if (onset < 0)
        return -1;
    // Onset 2203 at factor 2 puts the position (2303 - 2203) x 2 = 200 frames before the hit.
    return frame - static_cast<std::int64_t>(kProfileLength - 1 - onset) * map.factor();
}

void MapSession::resetLaneAnalysis()
{
    MapStateRecord& kit = mapStates[1];
    for (LaneHits& lane : kit.lanes) {
        lane.hits.clear();
        lane.onsets.clear();
    }
    LaneFeatureSet& frames = featureSets[1];
    for (std::size_t lane = 0; lane < kLaneCount; ++lane) {
        frames.features[lane].clear();
        frames.levels[lane].clear();
        frames.covered[lane].clear();
        editState.kitTriggers[lane].clear();
        editState.kitTriggerMap[lane].clear();
        editState.kitModeFrames[lane].clear();
    }
    resetSpanSet(spanSets[1], kit.length);
    ++kit.revision;
    ++analysisRevision;
    ++changeCounter;
}

}  // namespace kv6::map
