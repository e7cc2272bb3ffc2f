#pragma once
// Map runs: a lane's map brought up to date for a range of the track. The job
// record, the settings hash that keys cached results, the process-wide
// throughput table the hit editor estimates remaining time from, and what a
// run needs of the processor.
#include "analysis/detect/DetectorFrontEnd.h"
#include "analysis/map/session/FinishStage.h"
#include "analysis/map/session/StageCache.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace kv6::map {

// Why a job's boundary caught an exception (the last one wins).
enum class JobFailure : std::int32_t { None = 0, OutOfMemory = 1, Exception = 2 };

// One run of one lane (the session's Fjb6). Workers and completions hold it
// through shared ownership and touch only its immutable fields, the cancel flag,
// the progress record, the failure record and the cache.
struct MapJob {
    std::uint8_t lane = 0;
    std::uint64_t settingsHash = 0;  // 0: results are never cached
    std::shared_ptr<const finish::Fsa6> source;
    LaneScanSettings settings;
    float minLevel = 0.0f;
    SpanList pendingSpans;
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<StageCache> cache;
    std::uint64_t sourceKey = 0;  // the session's owner id in the cache
    std::uint64_t generation = 0;
    std::shared_ptr<finish::Fwk6> progress;
    std::int32_t sourceKind = 0;
    std::int32_t rate = 0;
    std::uint8_t reportSummary = 0;
    double startTime = 0.0;
    double startTime2 = 0.0;
    double markTime = -1.0;
    std::int32_t outstanding = 0;
    std::int32_t stagesStarted = 0;
    std::int32_t stagesFromCache = 0;
    std::atomic<std::uint32_t> failures{0};
    std::atomic<JobFailure> failure{JobFailure::None};

    bool cancelled() const noexcept { return cancel != nullptr && cancel->load(); }
    // Records an exception caught at one of the job's boundaries.
    // Any thread, wait-free.
    void recordFailure(JobFailure why) noexcept
    {
        failure.store(why);
        failures.fetch_add(1);
    }
};

// What a run reads of one lane engine.
struct LaneEngineView {
    detect::DetectorConfig config{};
    std::uint8_t quietCheck = 0;  // keeps quietBeforeCheck and quietBeforeStrict in the run's copy
    std::uint8_t busy = 0;        // a run of the lane does nothing while set
};

// What a map run needs of the processor. The processor implements it and
// outlives its map session.
class MapRunHost {
public:
    virtual ~MapRunHost() = default;
    // While set a run only adds its range to the lane's pending spans.
    // Message thread, wait-free.
    virtual std::uint8_t mapSpanOnly() const noexcept = 0;
    // Bit 0 set: runs cancel the lane's job instead and commits drop their results.
    // Message thread, wait-free.
    virtual std::uint8_t mapResultsBlocked() const noexcept = 0;
    // The lane engine's detector configuration and bytes. Message thread, wait-free.
    virtual LaneEngineView laneEngine(int lane) const noexcept = 0;
};

// FNV-1a over the detector's rate, level, hold and sensitivity, its flag mask
// and the measure threshold (0 becomes 1); 0 when an input filter section is on.
// Any thread, wait-free.
std::uint64_t settingsHash(const LaneScanSettings& settings) noexcept;

// Stores done / busy seconds of each meter that did work for at least 0.05 s,
// under (sourceKind, meter, rate). Any thread; locks, allocates.
void recordThroughput(std::int32_t sourceKind, std::int32_t rate, const finish::Fwk6& progress);
// Frames per second recorded for the key, none when never recorded.
// Any thread, locks.
std::optional<double> lookupThroughput(std::int32_t sourceKind, int meter, std::int32_t rate);
// Empties the table (tests). Any thread, locks.
void clearThroughput();

}  // namespace kv6::map
