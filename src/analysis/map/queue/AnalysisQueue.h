#pragma once
// Room analysis/map/queue: the single-hit analysis queue and the hit classifier its
// worker runs. Owner: the analysis worker thread "kv6-t04"; the message thread submits
// and reads results. Includes the analysis' dsp folder, runtime and platform, no other
// room of the map (the session holds the queue).
//
// The map session's single-hit analysis queue, its worker thread "kv6-t04"
// and the cache of finished results the hit editor and the saved state read.
//
// Lock order: the queue's mutex is a leaf; nothing else is locked while it
// is held (the classification runs unlocked).
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kv6::map {

struct HitClassifierTables;
// HitClassifierModel.h: the tables built into the program, or null.
const HitClassifierTables* installedHitClassifierTables();

inline constexpr std::size_t kHitPayloadFloats = 1726;

// What a producer passes to submitAnalysisJob; the samples are borrowed for
// the call only.
struct AnalysisRequest {
    std::uint8_t lane = 0;
    std::uint8_t laneKeyed = 0;  // bit 0: the key uses the lane itself, not its identity tag
    std::int64_t hitFrame = 0;
    std::int64_t onsetFrame = 0;
    std::int32_t rate = 0;
    std::int32_t onsetIndex = 0;
    const float* samples = nullptr;
    std::uint64_t count = 0;
};

struct AnalysisKey {
    std::uint8_t lane = 0;
    std::uint8_t laneKeyed = 0;
    std::int64_t hitFrame = 0;
    std::int64_t onsetFrame = 0;
    std::int32_t rate = 0;
    auto operator<=>(const AnalysisKey&) const = default;
};

// One queued job (the profile jobs of the lane build are AnalysisJob).
struct HitAnalysisJob {
    std::uint8_t lane = 0;
    std::uint8_t laneKeyed = 0;
    std::int64_t hitFrame = 0;
    std::int64_t onsetFrame = 0;
    std::int32_t rate = 0;
    std::int32_t onsetIndex = 0;
    std::uint64_t generation = 0;
    std::uint64_t sequence = 0;
    std::uint8_t laneTag = 0;
    std::vector<float> samples;
};

struct HitAnalysis {
    std::array<float, kHitPayloadFloats> payload{};
    std::uint8_t classified = 0;
    std::uint64_t sequence = 0;
    std::uint8_t dropped = 0;
};

// Runs one job into the payload; true when it was classified. The worker's
// stand-in for the hit classifier in tests.
using HitAnalyser = std::function<bool(const HitAnalysisJob&, float* payload)>;

struct AnalysisQueue {
    static constexpr std::size_t kMaxJobs = 128;
    static constexpr std::size_t kMaxResults = 9586;

    AnalysisQueue() = default;
    AnalysisQueue(const AnalysisQueue&) = delete;
    AnalysisQueue& operator=(const AnalysisQueue&) = delete;
    // Stops and joins the worker when the owner did not (see stopAnalysisQueue).
    ~AnalysisQueue();

    std::mutex mutex;
    std::condition_variable workAvailable;
    std::condition_variable idle;
    std::thread thread;  // not guarded: created under the mutex, joined by the stop only
    bool stopping = false;
    bool busy = false;
    std::uint64_t generation = 0;
    std::uint64_t currentGeneration = 0;
    std::uint64_t currentSequence = 0;
    std::uint64_t sequenceCounter = 0;
    struct Current {
        std::uint8_t lane = 0;
        std::uint8_t laneKeyed = 0;
        std::int64_t hitFrame = 0;
        std::int64_t onsetFrame = 0;
        std::int32_t rate = 0;
        std::uint8_t laneTag = 0;
    } current;
    std::array<std::uint8_t, 6> laneTag{0, 1, 2, 3, 4, 5};
    std::deque<HitAnalysisJob> jobs;
    std::map<AnalysisKey, HitAnalysis> results;
    std::map<AnalysisKey, std::uint64_t> pending;
    std::deque<AnalysisKey> resultOrder;

    // Set before the first submission, read by the worker without the lock.
    // The trained classifier tables: the installed ones (null when they did not
    // load: then nothing is classified).
    const HitClassifierTables* tables = installedHitClassifierTables();
    // When set, runs jobs in place of the hit classifier (tests).
    HitAnalyser analyser;
    // When set, called in place of creating the worker thread (tests: a no-op
    // keeps jobs queued, a throw stands for a failed thread creation).
    std::function<void(AnalysisQueue&)> startWorker;
};

// Queues a copy of the request (refused without side effects: lane above 5,
// no samples, a rate outside 8,000-768,000 Hz, onsetIndex outside [0, count));
// starts "kv6-t04" at the first accepted job. False when nothing was queued: a
// full queue leaves a dropped result for the key, a failed thread start a
// not-classified one. Any thread; locks the queue's mutex; allocates.
bool submitAnalysisJob(AnalysisQueue& queue, const AnalysisRequest& request);

// New generation: drops the jobs, results, pending entries and result order.
// Any thread; locks; a running job keeps running and publishes nothing.
void clearAnalysisQueue(AnalysisQueue& queue);

// Inserts or overwrites a cached result, evicting the oldest beyond 9,586.
// Caller holds the queue's mutex; allocates.
void storeAnalysisResult(AnalysisQueue& queue, const AnalysisKey& key, const HitAnalysis& body);

// The body of "kv6-t04". Runs on that thread only.
void analysisWorkerMain(AnalysisQueue& queue);

// Sets `stopping`, drops the queued jobs and joins the worker; afterwards every
// submission is refused. Any thread but the worker's; locks, blocks on the join.
void stopAnalysisQueue(AnalysisQueue& queue);

// Lookup codes of a key.
enum AnalysisStatus : std::int32_t { kAnalysisUnknown = 0, kAnalysisPending = 1, kAnalysisReady = 2, kAnalysisFailed = 3 };

// Status of a key; on kAnalysisReady the payload is copied into out (which must
// hold kHitPayloadFloats, else kAnalysisUnknown). Caller holds the mutex.
std::int32_t lookupAnalysisLocked(const AnalysisQueue& queue, const AnalysisKey& key, float* out, std::size_t capacity);
// The same, taking the mutex. Any thread; locks.
std::int32_t lookupAnalysis(AnalysisQueue& queue, const AnalysisKey& key, float* out, std::size_t capacity);

// Whether a submission can be accepted now. Any thread; locks.
bool analysisQueueOpen(AnalysisQueue& queue);

// Exchanges the identity tags of two lanes and renames the lanes of tag-keyed
// results; queued and running jobs keep their tag and publish under the lane
// that carries it then. Caller holds the mutex; allocates.
void swapAnalysisLanesLocked(AnalysisQueue& queue, int from, int to);

}  // namespace kv6::map
