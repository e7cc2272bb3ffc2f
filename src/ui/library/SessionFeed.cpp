/*
 * Derives keys for recorded hits and keeps the state through which requests for library feeds and
 * lane matches wait for their workers. The post and laneMatchesReady functions go by keys: equal
 * keys mean the work is already asked for, or the matches belong to the current capture. The feed,
 * the board and the cache each have their own mutex, held for the whole of an update, so a reader
 * under that lock never sees a half-written request.
 */
#include "ui/library/SessionFeed.h"


#include <algorithm>

namespace kv6::ui::library {

CaptureKey sessionCaptureKey(const SessionCaptureSource& source, int lane, std::uint8_t modeClass)
{
    CaptureKey result;
    // The unsigned cast folds both bounds into one test: lane -1 becomes a huge number and fails
    // just as lane 6 does.
    if (static_cast<unsigned>(lane) > 5u)
        return result;
    const std::size_t c = modeClass != 0 ? 1 : 0;
    std::uint64_t h = kFeedKeyStart;
    h = rt::fnv1a64Mix(h, modeClass);
    h = rt::fnv1a64Mix(h, static_cast<std::uint64_t>(static_cast<std::int64_t>(source.generation[c])));
    const auto& slot = source.slots[static_cast<std::size_t>(lane)][c];
    // The search runs from the back, so the last matching recording in the list wins if several
    // share the lane, id and class.
    if (slot.valid)
        for (auto it = source.recordings.rbegin(); it != source.recordings.rend(); ++it)
            if (it->lane == lane && it->captureId == slot.captureId && it->modeClass == modeClass) {
                h = rt::fnv1a64Mix(rt::fnv1a64Mix(rt::fnv1a64Mix(h, 1), slot.captureId), slot.revision);
                result.key = h;
                result.hits = it->hits;
                result.tag = it->tag;
                return result;
            }
    // The 0 mixed in here, against the 1 above, keeps a lane without a matching recording apart
    // from a recorded one; hits stays unset.
    result.key = rt::fnv1a64Mix(h, 0);
    return result;
}

void LibrarySessionFeed::post(std::uint64_t key, const lib::IndexSnapshot& snapshot, std::optional<CapturedHits> hits,
                              int lane)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // The key alone decides, so a repeat with another snapshot or lane is dropped too.
        if (hasRequest && requestKey == key)
            return;
        hasRequest = true;
        requestKey = key;
        ++requestSerial;
        // There is one job slot: a job still waiting in it is replaced by the newer one.
        job.key = key;
        job.resultCount = resultCount;
        job.serial = requestSerial;
        job.snapshot = snapshot;
        job.hits = std::move(hits);
        job.lane = std::clamp(lane, 0, 5);
        job.pending = true;
    }
    wake.notify_one();
}

std::shared_ptr<const lib::Psr6> LaneMatchBoard::matchesOf(int lane)
{
    if (lane < 0 || lane > 5)
        return nullptr;
    const std::lock_guard<std::mutex> lock(mutex);
    return lanes[static_cast<std::size_t>(lane)].matches;
}

bool laneMatchesReady(LaneMatchBoard& board, int lane, std::uint64_t key)
{
    if (lane < 0 || lane > 5)
        return false;
    const std::lock_guard<std::mutex> lock(board.mutex);
    const auto& l = board.lanes[static_cast<std::size_t>(lane)];
    return l.hasCaptureKey && l.captureKey == key && l.matches != nullptr && l.matchesReady && l.matchesKey == key;
}

void resetSharedCache(FeedCache& cache)
{
    const std::lock_guard<std::mutex> lock(cache.mutex);
    // Generations count up even on a reset, so whoever remembers an earlier number sees that
    // something changed.
    ++cache.requestGeneration;
    cache.requestPending = false;
    cache.pendingHits.reset();
    cache.pendingRows.reset();
    cache.hasResultKey = false;
    cache.resultKey = 0;
    cache.result.reset();
    ++cache.resultGeneration;
}

}  // namespace kv6::ui::library

namespace kv6::ui::library {

void requestFeedRebuild(FeedCache& cache, std::uint64_t key, std::shared_ptr<const std::vector<lib::IndexRecord>> rows,
                        std::optional<CapturedHits> hits, int lane, std::uint64_t rowsId)
{
    const std::lock_guard<std::mutex> lock(cache.mutex);
    ++cache.requestGeneration;
    cache.requestPending = true;
    cache.requestKey = key;
    cache.requestLane = std::clamp(lane, 0, 5);
    cache.pendingRows = std::move(rows);
    cache.pendingHits = std::move(hits);
    cache.requestRowsId = rowsId;
}

}  // namespace kv6::ui::library
