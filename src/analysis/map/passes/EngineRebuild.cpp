// The session's half of the lane engine rebuild: edit-batch deferral, the
// call of the processor's half, and the pending-rebuild check of a lane's
// front group with its window re-aim.
#include "analysis/map/session/MapSession.h"

#include <algorithm>

namespace kv6::map {
namespace {

std::uint8_t bit(bool on) noexcept { return on ? 1 : 0; }

}  // namespace

void MapSession::rebuildEngine(std::uint8_t postJobs, std::uint8_t playing, std::uint8_t useProfiles)
{
    ++engineRebuildRequests;
    if (batchDepth != 0) {
        rebuildPending = 1;
        pendingPlaying = bit(pendingPlaying != 0 && playing != 0);
        pendingPostJobs = bit(pendingPostJobs != 0 || postJobs != 0);
        return;
    }
    if (!engineRebuildHook)
        return;  // no processor prepared this session: there are no lanes to build for
    engineRebuildHook(bit(postJobs != 0), bit(playing != 0), bit(useProfiles != 0));
}

void MapSession::openEditBatch() noexcept
{
    if (batchDepth++ == 0) {
        pendingPostJobs = 0;
        pendingPlaying = 1;
    }
}

void MapSession::closeEditBatch()
{
    if (batchDepth == 0)
        return;
    if (--batchDepth != 0 || rebuildPending == 0)
        return;
    rebuildPending = 0;
    rebuildEngine(pendingPostJobs, pendingPlaying, 1);
}

void MapSession::dropStoredResults(int lane)
{
    if (lane < 0 || lane >= kLaneCount)
        return;
    const auto l = static_cast<std::size_t>(lane);
    LaneStoredResults& r = storedResults[l];
    r.entries.clear();
    if (!r.references.empty())
        ++profilesDropped;
    r.references.clear();
    r.pending.clear();
    std::erase_if(laneProfiles.entries, [lane](const LaneProfile& p) { return p.lane == lane; });
    laneProfiles.current[l] = {};
    laneProfiles.pinned[l] = {};
}

void MapSession::applyPendingRebuild(int lane, const LaneDetectionSettings& g, std::int64_t position,
                                     std::int64_t loopStart, std::int64_t loopEnd)
{
    if (lane < 0 || lane >= kLaneCount)
        return;
    LaneDetectionSettings& stored = laneSettings[static_cast<std::size_t>(lane)];
    const bool full = g.detectPhaseFlip != stored.detectPhaseFlip || g.simpleAlign != stored.simpleAlign;
    // A NaN setting that stays a NaN is no change: compared by value alone it
    // would drop the lane's results and rebuild on every poll tick.
    if (sameLaneDetectionSettings(g, stored, FloatMatch::valueOrSameBits))
        return;
    // New settings: what the lane captured and stored with the old ones goes.
    dropLaneCaptures(lane);
    dropStoredResults(lane);
    stored = g;
    // The running re-analysis: a changed polarity or alignment makes its
    // results useless (abort), anything else only asks for a fresh pass.
    if (const std::shared_ptr<std::atomic<bool>>& flag = full ? abortFlag : restartFlag; flag != nullptr)
        flag->store(true);
    const bool playing = transportPlayingHook && transportPlayingHook();
    if (playing && fullKit == 0) {
        requestPosition = position;
        rangeStart = loopStart;
        rangeEnd = loopEnd;
        computeLiveWindows();
    }
    rebuildEngine(1, bit(playing), 1);
}

}  // namespace kv6::map
