#pragma once
// The editor's scoring workers and the two request records the editor's tick fills:
// the lane worker ("kv6-t20") answers the lane match board, the first browse worker
// ("kv6-t21") the feed cache, the second browse worker waits for the library feed.
// The workers never call back: the tick hands requests over and takes results back.
#include "library/similarity/ScoringWorkers.h"
#include "ui/library/SessionFeed.h"

#include <array>
#include <cstdint>
#include <memory>

namespace kv6::ui::library {

class LibraryScoring {
public:
    // Starts the three threads (scorer empty: the library's class scoring). A thread
    // that cannot start throws std::system_error. Message thread; allocates.
    explicit LibraryScoring(lib::ClassScorer scorer = {});
    // Stops and joins the workers, the lane worker last. Message thread.
    ~LibraryScoring();
    LibraryScoring(const LibraryScoring&) = delete;
    LibraryScoring& operator=(const LibraryScoring&) = delete;

    // Gives the board's waiting lane jobs to the lane worker (the lane's kit is the
    // query) and the lane worker's new answers back to the board. True when a lane's
    // answer changed. Message thread; takes the board's and the worker's mutexes,
    // one at a time; allocates.
    bool serviceBoard(LaneMatchBoard& board);
    // Gives the cache's waiting request to the first browse worker and its answer for
    // that request back to the cache. True when the cache took a result. Message
    // thread; takes the cache's and the worker's mutexes, one at a time; allocates.
    bool serviceFeedCache(FeedCache& cache);
    // Forgets every lane answer and the browse results (the library locations changed).
    // Message thread; takes the workers' mutexes.
    void reset();

    // The lane's latest answer; null outside 0..5 or before one. Any thread; takes a mutex.
    std::shared_ptr<const lib::Psr6> laneMatches(int lane) const;
    // The first browse worker's latest answer (with the library's similarity map).
    // Any thread; takes its mutex.
    std::shared_ptr<const lib::Bpsr6> browseResult() const;
    // A request went to the first browse worker since the last reset. Message thread.
    bool browseStarted() const { return browsePosted; }
    // A lane's kit went to the lane worker since the last reset. Message thread.
    bool laneStarted() const;

    std::unique_ptr<lib::LaneScoringWorker> lane;
    std::unique_ptr<lib::BrowseScoringWorker> browse, feedBrowse;

private:
    struct LaneSeen {
        bool posted = false;
        std::uint64_t key = 0, baseKey = 0, resultCount = 0;
    };
    std::array<LaneSeen, 6> lanes{};
    bool browsePosted = false;
    std::uint64_t browseKey = 0, browseRowsId = 0, cacheRequestGeneration = 0;
    std::shared_ptr<const lib::Bpsr6> browseTaken;
};

}  // namespace kv6::ui::library
