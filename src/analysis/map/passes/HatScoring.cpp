// The hat rescoring job: queued hat hits go to the scorer chunk by chunk on the
// executor, and each chunk's values are written into the hits on the message
// thread. Every call of a callable of the job is guarded: whatever fails, the
// run ends with a last result (or is marked lost when not even that can reach
// the message thread), so scoreRunning never stays 1.
#include "analysis/map/session/MapSession.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kv6::map {
namespace {

using Handle = std::weak_ptr<MapSession*>;
using JobPtr = std::shared_ptr<HatScoreJob>;
using Values = std::shared_ptr<std::vector<float>>;

void runScoreChunk(const Handle& handle, const JobPtr& job, std::uint64_t index) noexcept;

// Message thread: writes one chunk's values into the hat hits.
void applyScoreChunk(const Handle& handle, const JobPtr& job, std::uint64_t index, const Values& values, bool last)
{
    const auto s = handle.lock();
    if (s == nullptr)
        return;
    MapSession& session = **s;
    if (job->generation == session.scoreGeneration && values != nullptr) {
        std::vector<MapHit>& hits = session.mapStates[1].lanes[2].hits;
        const std::uint64_t n = job->items.size();
        for (std::uint64_t i = 0; i < values->size() && index + i < n; ++i) {
            const float v = (*values)[i];
            if (v < 0.0f)
                continue;
            MapHit* hit = findHit(hits, job->items[index + i].first);
            if (hit == nullptr)
                continue;
            if (hit->measure != v || std::isnan(hit->measure) || std::isnan(v)) {
                hit->measure = v;
                ++session.scoreChanges;
                session.scoreChanged = 1;
            }
        }
    }
    // A run that was given up for lost and replaced must not end its successor.
    if (last && session.scoreJob == job) {
        session.scoreRunning = 0;
        session.scoreJob.reset();
        if (session.blockActivity == 0)
            session.startHatScoring();
    }
}

// Any thread: hands a chunk's result to the poster; false when it could not.
bool deliverScoreChunk(const Handle& handle, const JobPtr& job, std::uint64_t index, Values values, bool last) noexcept
{
    try {
        job->poster(
            [handle, job, index, values = std::move(values), last] { applyScoreChunk(handle, job, index, values, last); });
        return true;
    } catch (...) {
        return false;
    }
}

// Hands the chunk from `index` on to the executor; throws what the executor throws.
void postScoreChunk(const Handle& handle, const JobPtr& job, std::uint64_t index)
{
    job->executor([handle, job, index] { runScoreChunk(handle, job, index); });
}

// The executor's thread: never touches the session.
void runScoreChunk(const Handle& handle, const JobPtr& job, std::uint64_t index) noexcept
{
    const std::uint64_t n = job->items.size();
    const std::uint64_t end = job->cancel->load() ? index : std::min(index + job->chunkSize, n);
    Values values;
    bool failed = false;
    try {
        values = std::make_shared<std::vector<float>>();
        if (index < end) {
            std::vector<long long> onsets;
            onsets.reserve(end - index);
            for (std::uint64_t i = index; i < end; ++i)
                onsets.push_back(job->items[i].second);
            job->scorer(onsets, *values, *job->cancel);
        }
    } catch (...) {
        // What the scorer appended before it failed still counts; the run ends here.
        failed = true;
    }
    const bool last = end >= n || job->cancel->load() || failed || handle.expired();
    if (!deliverScoreChunk(handle, job, index, std::move(values), last)) {
        // This chunk's values are lost; the run still has to end.
        if (last || !deliverScoreChunk(handle, job, end, nullptr, true))
            job->lost.store(true);
        return;
    }
    if (last)
        return;
    try {
        postScoreChunk(handle, job, end);
    } catch (...) {
        if (!deliverScoreChunk(handle, job, end, nullptr, true))
            job->lost.store(true);
    }
}

}  // namespace

void MapSession::startHatScoring()
{
    // A run whose worker could not report back is over.
    if (scoreRunning == 1 && scoreJob != nullptr && scoreJob->lost.load()) {
        scoreRunning = 0;
        scoreJob.reset();
    }
    if (!laneKernelProvider || hatScoreQueue.empty() || scoreRunning == 1 || !finishHook || !messageHook)
        return;
    try {
        HatScorer scorer = laneKernelProvider();
        auto job = std::make_shared<HatScoreJob>();
        job->items.reserve(hatScoreQueue.size());
        for (const HatItem& item : hatScoreQueue)
            job->items.emplace_back(item.frame, item.onsetFrame);
        hatScoreQueue.clear();
        if (!scorer)
            return;
        job->scorer = std::move(scorer);
        job->executor = finishHook;
        job->poster = messageHook;
        job->generation = scoreGeneration;
        job->chunkSize = std::max<std::uint64_t>(scoreChunkSize, 1);
        scoreCancel = job->cancel;
        scoreJob = job;
        scoreRunning = 1;
        const Handle handle = this->handle();
        postScoreChunk(handle, job, 0);
    } catch (...) {
        // Nothing was handed to a worker (or the executor refused it): idle again.
        scoreRunning = 0;
        scoreJob.reset();
        scoreCancel.reset();
    }
}

}  // namespace kv6::map
