#pragma once
// The processor's whole-track map session. The session itself (analysis
// passes, hit detection, jobs) comes with the track map work; this holds the
// fields the processor sets and reads, what preparation does to them (moving
// the maps to a new rate, cancelling jobs, installing hooks), and the
// process-wide map cache.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kv6::map {

namespace finish {
class Fsa6;
}

inline constexpr std::int64_t kUnknownLength = std::numeric_limits<std::int64_t>::max();

// Per lane, the ranges still to analyse: [start, end) in samples.
struct LaneRange {
    std::int64_t start = 0;
    std::int64_t end = 0;

    bool operator==(const LaneRange&) const = default;
};
using LaneRanges = std::array<std::vector<LaneRange>, 6>;

// Each lane's list becomes one range over the whole length; a length of zero
// or less means unbounded.
void resetLaneRanges(LaneRanges& ranges, std::int64_t length);

// A stretch of a lane's timeline with the tag of what it holds.
struct TaggedSpan {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::uint8_t tag = 0;
    std::int32_t value = 0;  // kept through rescaling

    bool operator==(const TaggedSpan&) const = default;
};

// A lane timeline in samples at some rate: its length (kUnknownLength when not
// known), the tagged spans and the ranges of each lane.
struct Timeline {
    std::int64_t length = kUnknownLength;
    std::array<std::vector<TaggedSpan>, 6> spans;
    std::array<std::vector<LaneRange>, 6> ranges;
};

// One committed hit: its position first; the look-back index says how many
// analysis frames before the position its window started.
struct CommittedHit {
    std::int64_t position = 0;
    std::int32_t assignment = -1;  // negative: unassigned
    std::uint32_t lookBack = 0;
    float level = 0.0f;
};

// A lane's pending analysis job as far as cancelling sees it: the job notices
// its abandon flag at its next check.
struct LaneJob {
    std::atomic<std::uint8_t>* abandon = nullptr;
    std::atomic<std::uint8_t> abandonFlag{0};

    LaneJob() : abandon(&abandonFlag) {}
};

// The analysis queue of the map classifier worker "kv6-t04".
struct AnalysisQueue {
    struct Job {
        std::int32_t rate = 0;
        std::int32_t lane = 0;
    };
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    std::uint64_t generation = 0;
};

// Drops every queued job under the queue's mutex, adds 1 to the generation and
// wakes the waiters.
void clearAnalysisQueue(AnalysisQueue& queue);

// The request a look-ahead change leaves for the detectors (see
// the processor's serviceLanePending).
struct PendingLookAhead {
    std::int64_t length = 0;
    std::uint8_t pending = 0;
    std::int64_t lastTotal = 0;
};

class MapSession {
public:
    // The process-wide map cache: cached analysis results of every session,
    // capped at 64 MiB, with one owner id per processor.
    struct Fkp6 {
        struct Entry {
            std::uint64_t owner = 0;
            std::shared_ptr<const void> result;
            std::uint64_t bytes = 0;
        };

        std::mutex lock;
        std::vector<Entry> entries;
        std::map<std::uint64_t, std::uint64_t> dropCounts;
        std::uint64_t byteCap = 67108864;
        std::uint64_t bytesInUse = 0;
        std::uint64_t counter = 0;
        std::uint64_t lastOwnerId = 0;

        // Registers a new owner (count 0) and returns its id: 1, 2, ...
        std::uint64_t registerOwner();
    };

    using JobPoster = std::function<void(std::function<void()>)>;
    using LaneKernel = std::function<void(const std::vector<long long>&, std::vector<float>&, const std::atomic<bool>&)>;

    // For lanes 0 to 5: raises the pending job's abandon flag, lets go of the
    // job and, with clear, empties the lane's results. Does not wait.
    void cancelLaneJobs(bool clear);
    // Empties the six per-lane index maps and their counters; counts one more
    // reset when any map held entries.
    void resetLaneIndexes();
    // Finds or inserts the entry of a job id.
    void registerJobId(std::uint64_t id);
    // Rebuilds the lanes' detection and analysis objects whose inputs changed
    // (force, keep the maps, and a third flag as the callers pass them).
    void rebuildEngine(std::uint8_t force, std::uint8_t keepMaps, std::uint8_t third);
    std::uint64_t engineRebuildRequests = 0;

    std::int32_t sampleRate = 44100;
    std::uint8_t prepared = 0;
    std::function<void(const std::string&)> analysisLogSink;
    LaneRanges analysisRanges;
    LaneRanges pendingRanges;

    // Rates of the maps and of the analysis.
    std::int32_t analysisRate = 44100;
    std::int32_t analysisFactor = 1;
    std::int32_t committedRate = 44100;
    std::int32_t committedFactor = 1;
    std::uint64_t seedCopy = 1;
    std::int32_t previousRate = 0;
    std::int32_t timelineRate = 44100;
    std::int32_t timelineFactor = 1;
    std::uint64_t timelineSeed = 1;
    std::array<Timeline, 2> timelines;
    std::array<std::vector<CommittedHit>, 6> hits;
    std::array<std::vector<std::int64_t>, 2> positionVectors;
    std::uint8_t reduceRate = 1;
    std::uint8_t analysisFlag = 0;
    std::array<std::int32_t, 6> laneRates{44100, 44100, 44100, 44100, 44100, 44100};
    std::array<std::uint8_t, 6> laneReady{};

    // Four tuning values in their stored order.
    std::array<float, 4> tuning{0.187928f, 0.0f, 42.0f, 0.187928f};

    // The look-ahead the map adds to the latency, and the detectors' request.
    std::int64_t mapLookAhead = 0;
    PendingLookAhead lookAhead;
    std::uint8_t warmUp = 0;
    std::atomic<std::uint64_t> generation{0};
    std::uint8_t busyRender = 0;
    std::uint8_t active = 0;  // the session has its engine

    // Input routing: full kit, the two state bytes a mode switch clears, and
    // two copies of which lanes take the input.
    std::uint8_t fullKit = 1;
    std::array<std::uint8_t, 2> modeStateBytes{};
    std::array<std::array<std::uint8_t, 6>, 2> inputRouting{{{1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}}};
    std::uint8_t laneInputFlag = 1;

    // Jobs and their results.
    std::array<std::shared_ptr<LaneJob>, 6> laneJobs;
    std::array<std::vector<CommittedHit>, 6> laneResults;
    std::vector<std::uint64_t> finishingQueue;
    std::uint64_t cancelGeneration = 0;
    std::uint64_t currentJobId = 0;
    std::mutex jobIdMutex;
    std::map<std::uint64_t, std::uint64_t> jobIds;
    AnalysisQueue analysisQueue;

    // Caches and indexes that only hold for the rate they were made at.
    std::map<std::uint64_t, std::uint64_t> analysisCache;
    std::vector<std::uint64_t> cacheVector;
    std::array<std::map<std::int64_t, std::int64_t>, 12> laneCaches;
    std::map<std::int64_t, std::int64_t> extraCache;
    std::uint64_t changeCounter = 0;
    std::array<std::map<std::int64_t, std::int64_t>, 6> laneIndexes;
    std::array<std::uint64_t, 6> laneIndexCounters{};
    std::uint64_t laneIndexResets = 0;
    std::array<std::map<std::int64_t, std::int64_t>, 6> laneMaps;
    std::vector<std::uint64_t> finishedStages;
    std::array<std::uint8_t, 12> stageFlags{};
    std::array<std::uint64_t, 12> stageSlots{};
    std::uint64_t stageCounter = 0;
    std::uint64_t stageGeneration = 0;
    std::array<std::vector<std::int64_t>, 6> workingVectors;
    std::array<std::vector<std::int64_t>, 12> positionLists;
    std::array<std::vector<std::uint8_t>, 6> statusLists;
    struct BlockRecord {
        std::int64_t position = -1;
        std::int64_t length = 0;
    } blockRecord;
    std::array<std::uint8_t, 2> laneListDirty{};
    std::uint8_t sharedChangeFlag = 0;
    std::array<std::uint8_t, 2> stageListDirty{};
    std::uint8_t renderDirty = 0;
    std::uint8_t finishDirty = 0;
    double pendingStageTime = 0.0;

    // Hooks the processor installs at every preparation.
    JobPoster messageHook;
    JobPoster finishHook;
    JobPoster loadHook;
    std::function<LaneKernel()> laneKernelProvider;
    std::function<std::shared_ptr<const finish::Fsa6>(unsigned char)> finishingStageProvider;
    std::uint8_t finishingStageInstalled = 0;
    std::function<bool()> predicate;
    std::uint8_t predicateInstalled = 0;
};

}  // namespace kv6::map
