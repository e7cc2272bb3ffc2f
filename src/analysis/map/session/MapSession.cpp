#include "analysis/map/session/MapSession.h"
#include "runtime/DiagLog.h"

#include <algorithm>
#include <chrono>

namespace kv6::map {

void resetLaneRanges(LaneRanges& ranges, std::int64_t length)
{
    const std::int64_t end = length > 0 ? length : kUnknownLength;
    for (auto& lane : ranges)
        lane.assign(1, LaneRange{0, end});
}

// The span sets start with an unknown length and no spans: whoever learns the
// track's length (a loaded file, a restored state) lays the lanes out.
MapSession::MapSession() : anchor_(std::make_shared<MapSession*>(this)) {}

bool MapSession::tomsLaneAnalysis() const noexcept
{
    constexpr std::size_t toms = 3;
    const MapStateRecord& set = tomFitHits();
    if (set.lanePresent[toms] != 1)
        return false;
    if (!set.lanes[toms].hits.empty())
        return true;
    for (const HitEditEvent& e : set.events)
        if (e.lane == toms && e.kind == 1 && e.marked == 0)
            return true;
    return false;
}

MapSession::~MapSession()
{
    // This session's key and cached results leave the process-wide cache; the other
    // sessions' stay.
    if (stageCache_ != nullptr)
        stageCache_->unregisterOwner(cacheOwner_);
    // "kv6-t04": queued hit jobs are dropped; a running one finishes and publishes nothing.
    stopAnalysisQueue(analysisQueue);
    for (auto& job : currentJob)
        if (job != nullptr && job->cancel != nullptr)
            job->cancel->store(true);
    // Background jobs of the live side stop at their next item.
    if (scoreCancel != nullptr)
        scoreCancel->store(true);
    if (abortFlag != nullptr)
        abortFlag->store(true);
    // Work still queued on the executor or the poster holds only the weak
    // handle: from here on it finds the session gone and does nothing.
    anchor_.reset();
}

void MapSession::cancelForTeardown()
{
    if (abortFlag != nullptr)
        abortFlag->store(true);
    cancelLaneJobs(false);
    if (scoreCancel != nullptr)
        scoreCancel->store(true);
}

void MapSession::cancelLaneJobs(bool)
{
    // Results still on their way are dropped when they arrive: their job is no
    // longer current.
    for (auto& job : currentJob) {
        if (job != nullptr && job->cancel != nullptr)
            job->cancel->store(true);
        job.reset();
    }
}

void MapSession::resetLaneIndexes()
{
    bool held = false;
    for (std::size_t lane = 0; lane < laneIndexes.size(); ++lane) {
        held = held || !laneIndexes[lane].empty();
        laneIndexes[lane].clear();
        laneFeedValues[lane].clear();
        laneIndexCounters[lane] = 0;
    }
    if (held) {
        ++laneIndexResets;
        ++analysisRevision;
    }
}

void MapSession::clearLaneIndexMaps()
{
    for (auto& m : laneIndexMaps)
        m.clear();
}

void MapSession::lowerBoundHit(int lane, std::int64_t from, std::int64_t to, std::vector<std::int64_t>& out) const
{
    if (lane < 0 || lane >= kLaneCount)
        return;
    const std::vector<MapHit>& hits = mapStates[0].lanes[static_cast<std::size_t>(lane)].hits;
    for (std::size_t i = map::lowerBoundHit(hits, from); i < hits.size() && hits[i].frame < to; ++i)
        if (!profileStore.isValid(hits[i].profileId, lane, hits[i].frame))
            out.push_back(hits[i].frame);
}

void MapSession::attachStageCache(std::shared_ptr<Fkp6> cache, std::uint64_t owner)
{
    stageCache_ = std::move(cache);
    cacheOwner_ = owner;
    if (stageCache_ != nullptr)
        stageCache_->generationOf(owner);
}

const std::shared_ptr<MapSession::Fkp6>& MapSession::stageCache()
{
    if (stageCache_ == nullptr) {
        stageCache_ = processStageCache();
        cacheOwner_ = stageCache_->registerOwner();
    }
    return stageCache_;
}

double MapSession::clockSeconds() const
{
    if (clock)
        return clock();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::size_t MapSession::remapEntryIds(const std::pair<std::int32_t, std::int32_t>* begin,
                                      const std::pair<std::int32_t, std::int32_t>* end) noexcept
{
    std::size_t changed = 0;
    for (MapStateRecord& record : mapStates)
        for (HitEditEvent& e : record.events) {
            if (e.linkId == 0)
                continue;
            for (auto* p = begin; p != end; ++p)
                if (p->first == e.linkId && p->second != 0 && p->second != e.linkId) {
                    e.linkId = p->second;
                    ++changed;
                    break;
                }
        }
    return changed;
}

std::size_t MapSession::livePendingCount() const noexcept
{
    std::size_t n = 0;
    for (int lane = 0; lane < kLaneCount; ++lane) {
        const auto k = static_cast<std::size_t>(lane);
        n += captures[k].size() + attachedCaptures[k].size() + parkedCaptures[k].size() + liveCandidates[k].size()
             + pendingProfiles[k].size();
    }
    if (std::all_of(laneFeedValues.begin(), laneFeedValues.end(), [](const auto& v) { return v.empty(); }))
        for (const auto& m : laneIndexMaps)
            n += m.size();
    for (const std::uint8_t flag : {windowRequest, secondRequest, focusOff, pendingWindowRequest, inlineAnalysisRequest,
                                    playSeen, windowsActive})
        n += flag != 0 ? 1 : 0;
    return n;
}

bool MapSession::resetLiveInput()
{
    if (livePendingCount() == 0)
        return false;
    bool hadCaptures = false;
    for (int lane = 0; lane < kLaneCount; ++lane) {
        const auto k = static_cast<std::size_t>(lane);
        hadCaptures = hadCaptures || !captures[k].empty() || !attachedCaptures[k].empty();
        captures[k].clear();
        attachedCaptures[k].clear();
        parkedCaptures[k].clear();
        liveCandidates[k].clear();
        pendingProfiles[k].clear();
    }
    liveProfileIndex.clear();
    if (hadCaptures)
        ++captureRevision;
    windowRequest = secondRequest = focusOff = pendingWindowRequest = inlineAnalysisRequest = playSeen = 0;
    rangeStart = 0;
    rangeEnd = 1;
    windowsActive = 0;
    // The index maps link the feed's values: they go once the feed is empty.
    if (std::all_of(laneFeedValues.begin(), laneFeedValues.end(), [](const auto& v) { return v.empty(); }))
        for (auto& m : laneIndexMaps)
            m.clear();
    ++liveInputResets;
    if (analysisLogSink)
        analysisLogSink(diag::formatEvent(0x0313, diag::EventValues().add(1)));
    return true;
}

}  // namespace kv6::map
