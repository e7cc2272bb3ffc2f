#pragma once
// The finish stage of a map run: one segment of a lane's track scanned into a
// stage result (hits, their profiles and how much of the segment's start is
// not yet settled). Also the lane's map source record, which says where the
// lane's audio is, the progress record jobs share with their stages, and the
// source that reads one stretch of a lane's audio through the map source.
#include "analysis/dsp/LaneFilterChain.h"
#include "analysis/map/records/MapRecords.h"
#include "analysis/map/session/LaneScan.h"
#include "analysis/map/signal/PcmSources.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kv6::map {

struct MapJob;

namespace finish {

// A stretch of the track whose audio forms one unit, with a key that
// identifies the audio inside it (computed by the map source).
struct KeyedSpan {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::uint64_t key = 0;

    bool operator==(const KeyedSpan&) const = default;
};

}  // namespace finish

using SourceSegment = finish::KeyedSpan;

namespace finish {

// A stage result. Shared as a pointer to const once finished.
struct Fst6 {
    SourceSegment segment;
    std::vector<MapHit> hits;     // frames inside the segment, in scan order; revision and profileId 0
    std::vector<float> profiles;  // 2304 per hit, in hit order
    std::int64_t unsettledUntil = -1;  // track frame before which nothing is committed; -1: all settled
    std::uint8_t complete = 0;   // every hit has its profile; only complete results are committed or cached
    std::uint8_t fromCache = 0;
    std::vector<std::uint8_t> deferProfile;  // per hit: 1 = take the profile from the session's profile sources

    // The byte length of the hits plus the profiles. Any thread, wait-free.
    std::int64_t bytes() const noexcept
    {
        return static_cast<std::int64_t>(hits.size() * sizeof(MapHit) + profiles.size() * sizeof(float));
    }
};

// Progress of one job: meter 0 reads source audio, meter 1 analyses. Done
// counts are atomic; the plain fields are written by one stage at a time.
struct Fwk6 {
    std::function<double()> clock;  // seconds; empty: the monotonic clock
    std::array<std::atomic<std::int64_t>, 2> planned{};
    std::array<std::atomic<std::int64_t>, 2> done{};
    std::array<double, 2> busy{};
    std::array<std::int64_t, 2> firstDone{};
    std::array<double, 2> firstBusy{};
    std::array<std::uint8_t, 2> firstTaken{};
    std::array<double, 2> lastClock{};

    // The clock's reading in seconds. Any thread, allocates (only a clock callable may).
    double now() const;
    // Adds frames to a meter with the time since its last reading as busy time
    // (never negative), takes a new reading and records the first report.
    // One stage at a time. Any thread, wait-free.
    void report(int meter, std::int64_t frames, double at) noexcept;
};

// A request to the map source's own stage runner: one segment of a run, with
// the run's settings, cancel flag and progress. The runner owns it and calls
// `sink` once, on the message thread, with the segment's result or none.
struct SpanJob {
    std::uint8_t lane = 0;
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::uint64_t key = 0;
    LaneScanSettings settings;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::shared_ptr<Fwk6> progress;
    std::function<void(std::shared_ptr<const Fst6>)> sink;
};

// A lane's map source. The live kind (0) offers the recorded audio through
// `capturedSpans` and `readCaptured`; the other kinds offer a stage runner
// through `listSpans` and `analyseSpan`.
struct Fsa6 {
    // Lists the recorded segments over a range; false: none.
    std::function<bool(const FrameSpan& range, std::vector<KeyedSpan>& out, const std::atomic<bool>* cancel)> capturedSpans;
    // Reads interleaved stereo frames from `start`: 1 read, 0 failed, 2 cancelled.
    std::function<int(std::int64_t start, std::int64_t count, std::vector<float>& out, const std::atomic<bool>* cancel)>
        readCaptured;
    std::uint64_t captureGeneration = 0;  // the source id of the stage cache's key
    dsp::LaneFilterSettings filterSettings{};
    float autoHatThreshold = 0.15f;  // the measure threshold
    std::int32_t sourceKind = 0;     // 0 live, 1 ARA, 2 standalone; the throughput key
    std::function<bool(std::vector<KeyedSpan>& out, const MapJob& job, std::uint8_t lane)> listSpans;
    LaneScanSettings laneSnapshot{};  // settings template of stage-runner jobs
    std::function<bool(SpanJob&& job)> analyseSpan;

    // Kind not 0 and both stage-runner callables set. Any thread, wait-free.
    bool offersStageRunner() const noexcept { return sourceKind != 0 && listSpans && analyseSpan; }
    // Both read callables set. Any thread, wait-free.
    bool offersReads() const noexcept { return capturedSpans && readCaptured; }
};

// One stretch [stretchStart, stretchEnd) of a lane's audio, fetched in blocks of
// 65,536 stereo frames through the map source's read callable. Always 2
// channels. A callable that fails, is cancelled or delivers no whole frame makes
// the source fail for good: every later read is zeros.
class StretchSource final : public PcmSource {
public:
    static constexpr std::int64_t kBlockFrames = 65536;

    // Any thread, wait-free.
    StretchSource(const Fsa6* mapSource, std::int64_t stretchStart, std::int64_t stretchEnd,
                  const std::atomic<bool>* cancel) noexcept;

    std::int64_t length() const override { return length_; }
    int channels() const override { return 2; }
    void read(int channel, std::int64_t start, std::int64_t count, float* dst) override;

    bool failed() const noexcept { return failed_; }
    std::int64_t blockLoads() const noexcept { return loads_; }

private:
    bool load(std::int64_t g);

    const Fsa6* mapSource_;
    std::int64_t stretchStart_;
    std::int64_t length_;
    const std::atomic<bool>* cancel_;
    std::vector<float> block_;
    std::vector<float> scratch_;
    std::int64_t blockIndex_ = -1;
    bool failed_ = false;
    std::int64_t loads_ = 0;
};

// The stage's guard length: 2304 frames, doubled while the rate halved once per
// doubling stays above 50 kHz (only when the detector may decimate).
// Any thread, wait-free.
std::int64_t guardLength(const detect::DetectorConfig& config) noexcept;

// Scans one segment of the job's lane (or copies the cached result). Complete
// results computed here go into the job's stage cache. Catches nothing: the
// job's boundary does. Any thread, allocates.
std::shared_ptr<const Fst6> runFinishStage(const MapJob& job, const SourceSegment& segment);

}  // namespace finish
}  // namespace kv6::map
