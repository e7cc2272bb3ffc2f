#pragma once
// The two threads that score the library against queries, never on the message
// thread: the lane worker ("kv6-t20") keeps one request per drum lane, the browse
// worker ("kv6-t21") one library-wide request with the similarity map. Requesters
// post from the message thread and poll; results are immutable and shared.
#include "analysis/physical/ScoreTables.h"
#include "analysis/physical/ScoringResults.h"
#include "library/core/IndexSnapshot.h"
#include "library/similarity/Cd6Cache.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace kv6::lib {

// Stands in for scoreClass (tests, benchmarks): the same arguments.
using ClassScorer = std::function<void(Psr6& out, physical::Cd6Cache& cache, const IndexSnapshot& snapshot,
                                       std::uint8_t drumClass, const std::optional<physical::QueryAudio>& query,
                                       const std::string& queryPath, std::uint64_t querySampleId,
                                       const std::function<bool()>& cancel)>;

struct LaneRequest {
    std::int32_t lane = 0;
    std::uint64_t key = 0;
    std::uint64_t epoch = 0;
    IndexSnapshot snapshot;
    std::optional<physical::QueryAudio> query;
    std::string queryPath;
    std::uint64_t querySampleId = 0;
};

class LaneScoringWorker {
public:
    struct Slot {
        bool active = false;
        std::uint64_t requestKey = 0;
        std::uint64_t requestTag = 0;
        LaneRequest job;
        bool pending = false;
        std::shared_ptr<const Psr6> result;
        bool resultIsPlaceholder = false;
        std::uint64_t resultKey = 0;
        bool resultValid = false;
        double requestStartMs = 0.0;
        std::uint64_t resultCount = 0;
        double resultElapsedMs = 0.0;
        std::uint64_t resultTag = 0;
    };
    // What a requester reads of a slot to notice a new result.
    struct SlotCounters {
        std::uint64_t resultCount = 0;
        std::uint64_t resultTag = 0;
        double resultElapsedMs = 0.0;
        bool resultIsPlaceholder = false;
    };

    // Starts the thread. scorer empty: scoreClass. Message thread; allocates.
    explicit LaneScoringWorker(ClassScorer scorer = {});
    // Stops the thread at its next cancel poll and joins it. Message thread.
    ~LaneScoringWorker();
    LaneScoringWorker(const LaneScoringWorker&) = delete;
    LaneScoringWorker& operator=(const LaneScoringWorker&) = delete;

    // Registers lane's request; the same key again changes nothing. Without query
    // audio and path an empty result is stored at once and the thread is not woken.
    // Message thread; takes the mutex; allocates.
    void post(int lane, std::uint64_t key, std::uint64_t tag, const IndexSnapshot& snapshot,
              std::optional<physical::QueryAudio> query, const std::string& queryPath, std::uint64_t querySampleId);
    // Whether lane's stored result answers key. Any thread; takes the mutex.
    bool isCurrent(int lane, std::uint64_t key) const;
    // The lane's latest result (none outside 0..5). Any thread; takes the mutex.
    std::shared_ptr<const Psr6> resultFor(int lane) const;
    // Clears every slot; running jobs are then discarded. Message thread; takes the mutex.
    void reset();

    std::uint64_t publications() const;
    SlotCounters counters(int lane) const;
    // Waits until nothing is pending or running, or the timeout passes; true when
    // idle. Tests and benchmarks; takes the mutex, blocks.
    bool waitIdle(std::chrono::milliseconds timeout) const;

private:
    void run();
    bool superseded(const LaneRequest& job) const;  // under the mutex

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    mutable std::condition_variable idle_;
    std::array<Slot, 6> slots_{};
    bool stop_ = false;
    bool running_ = false;
    int resumeAfter_ = -1;  // lane of the last pass that stored nothing
    std::uint64_t publications_ = 0;
    std::uint64_t epoch_ = 0;
    ClassScorer scorer_;
    std::thread thread_;
};

struct BrowseRequest {
    std::uint64_t key = 0;
    std::uint64_t epoch = 0;
    std::uint64_t sequence = 0;
    IndexSnapshot snapshot;
    std::optional<physical::QueryAudio> query;
    std::int32_t lane = 0;
};

class BrowseScoringWorker {
public:
    // Starts the thread. scorer empty: scoreClass. Message thread; allocates.
    explicit BrowseScoringWorker(ClassScorer scorer = {});
    // Drops a pending job, stops the thread at its next cancel poll and joins it. Message thread.
    ~BrowseScoringWorker();
    BrowseScoringWorker(const BrowseScoringWorker&) = delete;
    BrowseScoringWorker& operator=(const BrowseScoringWorker&) = delete;

    // Queues a library-wide request unless key is already the active one.
    // Message thread; takes the mutex; allocates.
    void post(std::uint64_t key, const IndexSnapshot& snapshot, std::optional<physical::QueryAudio> query, int lane);
    // Forgets the request and the result; a running job is discarded. Message thread; takes the mutex.
    void clear();
    // The published result. Any thread; takes the mutex.
    std::shared_ptr<const Bpsr6> latest() const;

    std::uint64_t resultVersion() const;
    // As LaneScoringWorker::waitIdle.
    bool waitIdle(std::chrono::milliseconds timeout) const;

private:
    void run();
    bool superseded(const BrowseRequest& job) const;  // under the mutex

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    mutable std::condition_variable idle_;
    BrowseRequest job_;
    bool pending_ = false;
    bool running_ = false;
    std::shared_ptr<const Bpsr6> result_;
    bool stop_ = false;
    bool active_ = false;
    std::uint64_t currentKey_ = 0, epoch_ = 0, sequence_ = 0, resultVersion_ = 0;
    ClassScorer scorer_;
    std::thread thread_;
};

}  // namespace kv6::lib
