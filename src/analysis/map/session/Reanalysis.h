#pragma once
// Records of the background jobs that redo work on committed hits: the hat
// rescoring job, and the hit re-analysis that runs every profiled hit through a
// lane's new detector configuration (with a per-lane polarity vote) after a kit
// or settings change.
//
// The map does not know the detector: a lane's configuration and its analysis
// state come in through the two interfaces below, which the audio side
// implements over its detector records (and tests over a deterministic
// analysis). A job holds each lane's configuration through shared ownership, so
// the message thread may replace it while a job still reads the old one.
#include "analysis/map/records/MapRecords.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kv6 {
struct Instrument;
}

namespace kv6::map {

class MapSession;

// --- Hat rescoring ---

using HatScorer = std::function<void(const std::vector<long long>&, std::vector<float>&, const std::atomic<bool>&)>;
using JobCall = std::function<void(std::function<void()>)>;

// One rescoring run (the session's Hlj6). Immutable after the start apart from
// the cancel flag and the lost mark.
struct HatScoreJob {
    std::vector<std::pair<std::int64_t, std::int64_t>> items;  // (frame, onset frame)
    HatScorer scorer;
    JobCall executor;
    JobCall poster;
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::uint64_t generation = 0;
    std::uint64_t chunkSize = 1;
    // Set by a worker that could not hand its last result to the message
    // thread: the session then counts the run as ended.
    std::atomic<bool> lost{false};
};

// --- Hit re-analysis ---

// One hit to re-analyse.
struct ProfiledHitRef {
    std::uint8_t lane = 0;
    std::int64_t hitFrame = 0;
    std::int32_t row = 0;  // 1-based row of the lane configuration; 0 = none
    std::int32_t flags = 0;
    std::int32_t profileId = 0;  // 0 = no profile
    std::int64_t profileFrame = 0;
};

// A stored profile as the map saw it (the session's Arf6).
struct StoredProfileRef {
    std::uint8_t lane = 0;
    std::int64_t frame = 0;
    std::int32_t profileId = 0;
    std::int32_t revision = 0;
    std::uint64_t sequence = 0;  // never 0 for a real reference
    std::uint8_t variant = 0;    // the map state

    bool operator==(const StoredProfileRef&) const = default;
};

// One work item (the session's Aw6).
struct ReanalysisItem {
    ProfiledHitRef ref;
    StoredProfileRef owner;
    std::shared_ptr<const std::vector<float>> profile;
};

// The job's progress (the session's Ajp6).
struct ReanalysisProgress {
    std::atomic<std::uint64_t> processed{0};
    std::uint64_t total = 0;
    // Set by a worker that could not hand its final result to the message thread.
    std::atomic<bool> lost{false};
};

// One polarity decision of a lane (the session's Apr6).
struct PolarityDecision {
    std::uint8_t lane = 0;
    std::uint8_t invert = 0;
    std::int32_t voters = 0;
    std::int32_t flipVotes = 0;
    std::int32_t keepVotes = 0;
    std::uint8_t undecided = 0;
    std::shared_ptr<std::vector<StoredProfileRef>> support;
};

// One re-analysed hit (the session's Ajr6).
struct ReanalysisResult {
    std::uint8_t lane = 0;
    std::int64_t hitFrame = 0;
    std::int32_t row = 0;
    std::int32_t flags = 0;
    std::int32_t class1 = 0;
    std::int32_t class2 = 0;
    StoredProfileRef owner;
};

inline constexpr std::uint32_t kFlagPolarityInverted = 1u << 31;
inline constexpr std::uint32_t kFlagStateOption = 1u << 30;

// The analysis settings of the engine-rebuild inputs.
struct AnalysisConfig {
    float rate = 0.0f;
    std::int32_t value = 0;
    float factor = 0.0f;
    std::uint8_t mode = 0;
    std::array<std::uint8_t, 5> flags{};

    bool operator==(const AnalysisConfig&) const = default;
};

// Whether two settings would build the same lane states: rate, the integer, the
// factor, the byte and the lowest bit of the first four flag bytes.
// Any thread, wait-free.
bool sameStateConfig(const AnalysisConfig& a, const AnalysisConfig& b) noexcept;

struct HitAnalysisOutcome {
    std::int32_t class1 = 0;
    std::int32_t class2 = 0;
    float score = 0.0f;
    bool rejected = false;
};

// A lane's running analysis state. Used by one thread at a time; its functions:
// any thread, wait-free (on a state the caller holds).
class HitAnalysisState {
public:
    virtual ~HitAnalysisState() = default;
    // Analyses one 2304-sample window ending at `frame` with configuration row
    // `row` (-1: none) and advances the running context. Never throws.
    virtual HitAnalysisOutcome analyse(const float* samples, std::size_t count, std::int32_t row,
                                       std::int64_t frame) noexcept = 0;
    // After a hit: the previous-hit frame becomes decimation (onset - 2304) + frame
    // with the state's own fields.
    virtual void notePreviousHit() noexcept = 0;
    // No previous hit (-2^60) and the small counters cleared.
    virtual void resetContext() noexcept = 0;
    virtual void setOption(std::uint8_t on) noexcept = 0;
};

// A lane's detector configuration. Immutable once shared.
class LaneAnalysisConfig {
public:
    virtual ~LaneAnalysisConfig() = default;
    // Usable: a rate above 0 and both ready bytes 1. Any thread, wait-free.
    virtual bool usable() const noexcept = 0;
    // A fresh state for this configuration (default values, prepared for the
    // analysis settings), or null when it cannot be made. Any thread, allocates.
    virtual std::shared_ptr<HitAnalysisState> makeState(const AnalysisConfig& config) const = 0;
};

using LaneConfigs = std::array<std::shared_ptr<const LaneAnalysisConfig>, 6>;
using LaneStates = std::array<std::shared_ptr<HitAnalysisState>, 6>;
using LaneInstruments = std::array<const Instrument*, 6>;

// What the engine rebuild hands a re-analysis request.
struct RebuildInputs {
    AnalysisConfig analysis;
    LaneConfigs configs;
    LaneInstruments instruments{};
    std::array<std::uint8_t, 6> phaseInvert{};
    std::array<std::uint8_t, 6> stateOption{};
    std::array<std::uint8_t, 6> polarityLocked{};
    std::array<std::uint8_t, 6> currentPolarity{};
    std::uint8_t voteEnabled = 0;
};

// What the re-analysis needs of the processor. The processor outlives its map
// session. Message thread.
class ReanalysisHost {
public:
    virtual ~ReanalysisHost() = default;
    // The engine-rebuild input record.
    virtual void collectLaneInputs(RebuildInputs& out, const MapSession& session) = 0;
    // The instrument the lane's detector is set up for now.
    virtual const Instrument* laneInstrument(int lane) const noexcept = 0;
    // The processor's block-activity flag.
    virtual bool blockActive() const noexcept = 0;
    // Polarity byte, polarity-set byte 1 and one more change on the lane engine.
    virtual void setLanePolarity(int lane, std::uint8_t invert) noexcept = 0;
    // The engine rebuild; the default asks the session's own.
    virtual void rebuildEngine(MapSession& session, std::uint8_t force, std::uint8_t windows, std::uint8_t mode);
};

using ReanalysisItems = std::shared_ptr<std::vector<ReanalysisItem>>;

// The record the worker runs from; copied into the posted callable.
struct ReanalysisJob {
    std::weak_ptr<MapSession*> session;
    std::uint64_t generation = 0;
    ReanalysisItems items;
    LaneConfigs configs;
    LaneInstruments laneInstruments{};
    AnalysisConfig analysisConfig;
    std::array<std::uint8_t, 6> phaseInvert{};
    std::array<std::uint8_t, 6> stateOption{};
    std::array<std::uint8_t, 6> polarityLocked{};
    std::array<std::uint8_t, 6> currentPolarity{};
    std::uint8_t voteEnabled = 0;
    std::shared_ptr<std::atomic<bool>> abortFlag;
    std::shared_ptr<std::atomic<bool>> restartFlag;
    std::shared_ptr<ReanalysisProgress> progress;
    std::shared_ptr<HitAnalysisState> handoverState;
    std::int32_t handoverLane = -1;
    std::uint8_t windowsActive = 0;
    FrameSpan window1;
    FrameSpan window2;
    std::uint64_t itemsInWindows = 0;
    std::uint8_t focusWindows = 0;
    std::int64_t position = 0;
    std::uint8_t itemAfterPosition = 0;
    LaneStates laneStates;
    std::array<std::int64_t, 6> laneLastFrame{-1, -1, -1, -1, -1, -1};
    std::array<StoredProfileRef, 6> laneStateRef{};
    ReanalysisHost* host = nullptr;
    JobCall poster;
};

// What the worker posts back; a final post also hands back the lane states.
struct ReanalysisPost {
    std::uint64_t generation = 0;
    std::shared_ptr<std::vector<ReanalysisResult>> results;
    std::shared_ptr<std::vector<PolarityDecision>> polarity;
    LaneInstruments laneInstruments{};
    std::shared_ptr<std::atomic<bool>> abortFlag;
    std::shared_ptr<std::atomic<bool>> restartFlag;
    bool final = false;
    // Final posts only.
    LaneStates laneStates;
    std::array<std::int64_t, 6> laneLastFrame{-1, -1, -1, -1, -1, -1};
    std::array<StoredProfileRef, 6> laneStateRef{};
    AnalysisConfig analysisConfig;
    LaneConfigs configs;
};

// The work-item order of a request: lanes in order, window items first, then the
// focus window, or the items at and after the pivot. Any thread, wait-free.
struct ReanalysisOrder {
    std::uint8_t windowsActive = 0;
    std::uint8_t focusWindows = 0;
    FrameSpan window1;
    FrameSpan window2;
    std::int64_t pivot = 0;

    bool inWindow(std::int64_t f) const noexcept
    {
        return (f >= window1.start && f < window1.end) || (f >= window2.start && f < window2.end);
    }
    bool before(const ReanalysisItem& a, const ReanalysisItem& b) const noexcept;
};

// The partial-post size of a job of n items: max(64, ceil(n / (32 - focus))).
// Any thread, wait-free.
std::uint64_t reanalysisFlushSize(std::uint64_t n, std::uint8_t focusWindows) noexcept;

// The worker body, run by the executor: never touches the session; results go
// back through the job's poster, always ending with one final post.
// Any thread, allocates.
void runHitReanalysis(const ReanalysisJob& job);

}  // namespace kv6::map
