// A lane's detection settings as the map session keeps them: new settings make
// the lane's live captures, which were made with the old ones, go.
#include "analysis/map/session/MapSession.h"

namespace kv6::map {

bool MapSession::setLaneSettings(int lane, const LaneDetectionSettings& settings, std::int64_t count,
                                 std::int64_t first, std::int64_t second)
{
    if (static_cast<unsigned>(lane) > 5u)
        return false;
    const auto l = static_cast<std::size_t>(lane);
    const LaneDetectionSettings& old = laneSettings[l];
    if (sameLaneDetectionSettings(settings, old))
        return false;
    dropLaneCaptures(lane);
    // The phase flip and the alignment change what the hits are; anything else
    // only how they are measured.
    const bool reanalyse = settings.detectPhaseFlip != old.detectPhaseFlip || settings.simpleAlign != old.simpleAlign;
    laneSettings[l] = settings;
    (reanalyse ? laneSettingsChange.reanalyse : laneSettingsChange.refresh) = 1;
    laneSettingsChange.pending = 1;
    laneSettingsChange.count = count;
    laneSettingsChange.first = first;
    laneSettingsChange.second = second;
    return true;
}

void MapSession::dropLaneCaptures(int lane) noexcept
{
    if (static_cast<unsigned>(lane) > 5u)
        return;
    const auto l = static_cast<std::size_t>(lane);
    hitSources[l].clear();
    attachedCaptures[l].clear();
    if (!captures[l].empty()) {
        captures[l].clear();
        ++captureRevision;
    }
}

std::pair<std::int64_t, std::int64_t> MapSession::currentSourcePair() const noexcept
{
    if (!sourcePairReader)
        return {0, 0};
    return sourcePairReader();
}

}  // namespace kv6::map
