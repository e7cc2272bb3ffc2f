/*
 * Carries work between the request records and the scoring workers by polling: each service call
 * copies waiting jobs out under the record's mutex, posts them unlocked, then looks for finished
 * answers and writes them back. An answer is written only if its key is still the one the record
 * asks for, so a late result cannot replace a newer request's. The keys and counters noted at
 * posting decide what is new; reset drops them together with the workers' results.
 */
#include "ui/library/LibraryScoring.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace kv6::ui::library {

// The workers are built in the order the header declares them, so the scorer is copied twice and
// moved only into the last one; declaring feedBrowse earlier would hand the others a moved-from
// scorer.
LibraryScoring::LibraryScoring(lib::ClassScorer scorer)
    : lane(std::make_unique<lib::LaneScoringWorker>(scorer)),
      browse(std::make_unique<lib::BrowseScoringWorker>(scorer)),
      feedBrowse(std::make_unique<lib::BrowseScoringWorker>(std::move(scorer)))
{
}

LibraryScoring::~LibraryScoring()
{
    feedBrowse.reset();
    browse.reset();
    lane.reset();
}

bool LibraryScoring::serviceBoard(LaneMatchBoard& board)
{
    // Jobs are taken out under the lock and posted after it is released, so the board's mutex and
    // the worker's are not held together.
    std::array<std::optional<LaneMatchBoard::Job>, 6> jobs;
    std::array<std::uint64_t, 6> baseKeys{};
    {
        const std::lock_guard<std::mutex> lock(board.mutex);
        for (std::size_t i = 0; i < 6; ++i) {
            auto& request = board.requests[i];
            baseKeys[i] = request.baseKey;
            if (request.job.has_value()) {
                jobs[i] = std::move(request.job);
                // Moving from an optional leaves it engaged, so without this reset the emptied job
                // would be posted again on the next call.
                request.job.reset();
            }
        }
    }
    // The lane's kit is the query: its own fingerprint in the index, articulation 1.
    // Captured hits carry no audio, so they add nothing the worker could score.
    for (std::size_t i = 0; i < 6; ++i)
        if (jobs[i].has_value()) {
            const LaneMatchBoard::Job& job = *jobs[i];
            LaneSeen& seen = lanes[i];
            seen.posted = true;
            seen.key = job.key;
            seen.baseKey = baseKeys[i];
            lane->post(static_cast<int>(i), job.key, baseKeys[i], job.snapshot, std::nullopt, job.kitPath, 1);
        }
    bool changed = false;
    for (std::size_t i = 0; i < 6; ++i) {
        LaneSeen& seen = lanes[i];
        if (!seen.posted)
            continue;
        const int l = static_cast<int>(i);
        const auto counters = lane->counters(l);
        // An unchanged count means this answer was already handled; the key check holds back an
        // answer that does not belong to the job last posted for the lane.
        if (counters.resultCount == seen.resultCount || !lane->isCurrent(l, seen.key))
            continue;
        // The count is noted before the board is asked, so an answer the board no longer wants is
        // skipped once and not looked at again.
        seen.resultCount = counters.resultCount;
        std::shared_ptr<const lib::Psr6> result = lane->resultFor(l);
        const std::lock_guard<std::mutex> lock(board.mutex);
        auto& request = board.requests[i];
        if (!request.hasKey || request.key != seen.key)
            continue;  // the tick asked for something newer meanwhile
        request.result = result;
        request.resultKey = seen.key;
        request.lastCounter = counters.resultCount;
        ++request.resultGeneration;
        ++board.resultGeneration;
        // The base key stored is the one read together with the job, not the request's present
        // one, so the lane entry describes the kit that was scored.
        board.lanes[i] = {true, seen.baseKey, std::move(result), true, seen.baseKey};
        changed = true;
    }
    // Lanes the tick answered itself (nothing to score) show that empty answer.
    const std::lock_guard<std::mutex> lock(board.mutex);
    for (std::size_t i = 0; i < 6; ++i) {
        auto& request = board.requests[i];
        // A request still holding a job is passed over, and comparing the pointers keeps an entry
        // that already shows this answer from being rewritten on each call.
        if (request.hasKey && !request.job && request.result != nullptr && request.resultKey == request.key &&
            board.lanes[i].matches != request.result)
            board.lanes[i] = {true, request.baseKey, request.result, true, request.baseKey};
    }
    return changed;
}

bool LibraryScoring::serviceFeedCache(FeedCache& cache)
{
    bool post = false;
    std::uint64_t key = 0, rowsId = 0;
    int requestLane = 0;
    lib::IndexSnapshot snapshot;
    {
        const std::lock_guard<std::mutex> lock(cache.mutex);
        // A new request or a reset since the last look: the answer taken before is
        // not the cache's any more, even when the same key comes back.
        if (cache.requestGeneration != cacheRequestGeneration) {
            cacheRequestGeneration = cache.requestGeneration;
            browseTaken.reset();
        }
        if (cache.requestPending) {
            cache.requestPending = false;
            post = true;
            key = cache.requestKey;
            rowsId = cache.requestRowsId;
            requestLane = cache.requestLane;
            // The cast only drops the const, so the snapshot shares the cache's row vector instead
            // of copying the library's rows.
            snapshot.records = std::const_pointer_cast<std::vector<lib::IndexRecord>>(std::move(cache.pendingRows));
            cache.pendingRows.reset();
            cache.pendingHits.reset();
        }
    }
    if (post) {
        browsePosted = true;
        browseKey = key;
        browseRowsId = rowsId;
        // No query audio: the worker places the whole library on the similarity map.
        browse->post(key, snapshot, std::nullopt, requestLane);
    }
    if (!browsePosted)
        return false;
    std::shared_ptr<const lib::Bpsr6> latest = browse->latest();
    // Three cases give nothing to hand over: no answer yet, the answer already taken, or one for
    // an earlier request. With key 8 posted while the worker still shows key 7's result, the call
    // returns false until key 8's arrives.
    if (latest == nullptr || latest == browseTaken || latest->requestKey != browseKey)
        return false;
    const std::lock_guard<std::mutex> lock(cache.mutex);
    // The mutex was released after the request was read, so the key is compared again; browseTaken
    // stays unset on a mismatch because the cache did not take the answer.
    if (cache.requestKey != browseKey)
        return false;
    browseTaken = latest;
    cache.result = std::move(latest);
    cache.hasResultKey = true;
    cache.resultKey = browseKey;
    cache.resultRowsId = browseRowsId;
    ++cache.resultGeneration;
    return true;
}

void LibraryScoring::reset()
{
    lane->reset();
    browse->clear();
    feedBrowse->clear();
    // Clearing the posted flags makes both service calls ignore the workers until a new job is
    // posted.
    lanes = {};
    browsePosted = false;
    browseKey = browseRowsId = cacheRequestGeneration = 0;
    browseTaken.reset();
}

bool LibraryScoring::laneStarted() const
{
    return std::any_of(lanes.begin(), lanes.end(), [](const LaneSeen& seen) { return seen.posted; });
}

std::shared_ptr<const lib::Psr6> LibraryScoring::laneMatches(int l) const
{
    return lane->resultFor(l);
}

std::shared_ptr<const lib::Bpsr6> LibraryScoring::browseResult() const
{
    return browse->latest();
}

}  // namespace kv6::ui::library
