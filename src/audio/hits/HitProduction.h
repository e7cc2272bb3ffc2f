#pragma once
// The hit production state of a layer engine that turns its lane's input into
// hits: the onset algorithm, window scoring and gate, the scheduled and
// delayed queues, the block's output list and hit log, external
// triggers and the capture ring. Only the engines that run processBlock own one
// (made at preparation), so the stacked engines of a lane stay small. The
// pending queue, the window analysis, the polarity switches and the lead table
// are the engine's own (its hit queue and hand-over state), shared with the
// hand-over of hits to the stacked engines.
#include "audio/hits/CandidateScoring.h"
#include "audio/hits/DetectorBHits.h"
#include "audio/hits/EditOverlay.h"
#include "audio/hits/HitLists.h"
#include "audio/hits/HitRecord.h"
#include "audio/hits/OnsetAlgorithm.h"
#include "audio/hits/PhaseLog.h"
#include "audio/hits/PretriggerEvents.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kv6::render {

inline constexpr std::int32_t kScoringWindows = 8;
inline constexpr std::int32_t kExternalTriggers = 256;
inline constexpr std::int32_t kHitLogEntries = 64;
inline constexpr std::int32_t kScheduledHits = 16;
inline constexpr std::int32_t kDelayedHits = 256;

// One external trigger of the block (filled by the main render or a test).
struct ExternalTrigger {
    std::int64_t position = 0;
    float level = 0.0f;
    std::uint8_t flags = 0;
    std::int8_t articulation = -1;  // negative: none
};

// The lane's detector settings as hit production reads them (the engine's copy).
struct HitSettings {
    std::uint8_t selectionOn = 0;      // layer selection
    std::uint8_t modeTwoVelocity = 0;  // position 2 picks the layer when no velocity level is known
    std::uint8_t rmsLevel = 0;         // levels as RMS over 15 ms from the onset
    std::uint8_t latencyBlock = 0;
    std::uint8_t externalTriggerMode = 0;
    float gateLevel = -1.0f;  // negative: the engine default
    float gateSpacingMs = -1.0f;
    float gateStrictness = -1.0f;
    std::uint8_t polarity = 0;
    float levelThreshold = 0.0f;
    float classifierStrictness = 0.0f;
    std::int32_t accumulatorStep = 1;
    std::int64_t externalLead = 0;  // samples
};

// A produced hit as the hit log keeps it, with the window it was analysed from.
struct ProducedHit {
    detect::HitRecord hit{};
    const float* window = nullptr;
    std::int64_t windowLength = 0;
};

struct HitProductionCounters {
    std::uint64_t removedHits = 0;
    std::uint64_t editedHits = 0;
    std::uint64_t movedEarlier = 0;
    std::uint64_t overlaps = 0;
    std::uint64_t droppedQueued = 0;    // scheduled queue: full, kit change, hygiene
    std::uint64_t droppedDelayed = 0;   // delayed queue: full, kit change, mode off
    std::uint64_t lateWindows = 0;
    std::uint64_t queuedWindows = 0;
    std::uint64_t polarityDecisions = 0;
    std::uint64_t notFinite = 0;        // candidates, windows and triggers refused for NaN or Inf
    std::uint64_t droppedTriggers = 0;  // external triggers out of the block or past 256
    std::uint64_t droppedEvents = 0;
    std::uint64_t invalidAlgorithm = 0;  // blocks that found no onset algorithm and reset the engine
    std::uint64_t droppedPretriggers = 0;  // pre-trigger events past 64 in a block
    std::uint64_t supersededB = 0;  // detector B hits a scored window stood in for
};

// What preparation sizes and sets.
struct HitProductionConfig {
    double rate = 44100.0;
    bool decimate = false;
    std::int32_t maxBlock = 4096;
    std::int32_t captureLength = 0;  // 0: no capture ring
    std::int32_t eventCapacity = 0;  // 0: what the algorithm can give plus the windows
};

struct HitProduction {
    detect::OnsetAlgorithm algorithm{};
    double rate = 44100.0;
    bool decimate = false;
    bool windowRateFlag = false;      // windows come at windowSourceRate, not 44.1 kHz
    double windowSourceRate = 44100.0;
    bool windowDecimate = false;
    bool refine = false;
    std::int32_t factor = 1;

    std::int64_t blockStart = 0;
    std::int64_t hitOrigin = 0;
    bool firstBlock = true;
    std::int64_t hostTimeOffset = -1;
    std::int64_t startReference = -1;
    bool scoringEnabled = false;
    bool gateEnabled = false;
    // Kit mode: what a scored window's peak is multiplied by to play (0: as
    // measured; setScoringSwitches sets it each block, see separatedStemGain).
    float stemLevelGain = 0.0f;
    HitSettings settings{};
    float defaultGateStrictness = 0.0f;
    float defaultGateSpacingMs = 20.0f;
    std::int64_t settingsGeneration = 0;

    detect::ScoringState scoring{};
    std::vector<detect::DetectionRecord> events;  // reserved at preparation
    const detect::DetectionRecord* eventView = nullptr;
    std::int32_t eventCount = 0;
    const detect::FrameSummary* frameSummaries = nullptr;
    std::int32_t frameSummaryCount = 0;
    // The block's analysis block (the onset algorithm's signal at its rate):
    // samples, count, the algorithm's count before it, and the input position
    // of analysis sample 0 on the engine timeline.
    const float* analysis = nullptr;
    std::int32_t analysisCount = 0;
    std::int64_t analysisFirst = 0;
    std::int64_t analysisBase = 0;
    std::array<detect::ScoringWindow, kScoringWindows> windows{};
    std::int32_t windowCount = 0;

    std::vector<float> captureRing;
    std::uint64_t captureWritten = 0;
    std::int64_t captureEnd = 0;  // the position just after the last captured sample
    bool captureEnabled = false;
    PhaseLog* phaseLog = nullptr;  // the lane's phase log; null: none

    OutputList output{};
    OutputList scratch{};
    DueQueue<kScheduledHits> scheduled{};
    DueQueue<kDelayedHits> delayed{};
    std::array<ProducedHit, kHitLogEntries> log{};  // the block's produced hits, replayed into the stacked engines
    std::int32_t logCount = 0;
    std::array<ExternalTrigger, kExternalTriggers> triggers{};
    std::int32_t triggerCount = 0;

    const EditOverlay* overlay = nullptr;  // set by the six-lane pass each block
    std::int32_t lane = 0;
    std::int64_t lastHitPosition = 0;
    bool lastHitValid = false;
    float velocityLevel = -1.0f;
    std::int64_t lookAhead = 3528;
    bool learnLatency = false;  // detector B: learn the trigger latency from its windows
    bool logOnsets = false;     // detector B: keep the block's onset log
    DetectorBHitState detectorB{};
    std::array<float, detect::kScoreWindowLength> captureWindow{};
    std::array<float, detect::kScoreWindowLength> flipWindow{};
    std::array<float, detect::kScoreWindowLength> flipWindow2{};
    HitProductionCounters counters{};

    // Synth pre-triggers: the lane's lead (samples it plays early, 0 none; the
    // lane stage sets it each block), the block's events, and the held hits
    // already announced by an event in an earlier block.
    std::int32_t pretriggerLead = 0;
    // Whether the lane plays in live timing (the lane stage sets it each block).
    bool liveTiming = false;
    std::array<PretriggerEvent, kPretriggerEvents> pretriggers{};
    std::int32_t pretriggerCount = 0;
    std::array<PretriggerKey, kPretriggerHeld> announced{};
    std::int32_t announcedCount = 0;

    // Sizes the event list and the capture ring for the config and derives the
    // decimation factor. Message thread; allocates.
    void prepare(const HitProductionConfig& config);

    // Installs detector A (prepared) or detector B and re-arms the first block.
    // Message thread; allocates.
    bool useDetectorA(const detect::DetectorConfig& config, std::uint64_t maxBlock);
    void useDetectorB(const detect::DetectorBConfig& config);

    // Back to the state after a reset: first block, scheduled and delayed queues
    // and windows empty, gate memory cleared, nothing learned. Counters are kept.
    // Audio thread, wait-free.
    void reset() noexcept;

    // The main render's timeline rebase: the algorithm's rebase, the gate memory
    // cleared, the first block re-armed and `position` as the phase reference.
    // Audio thread, wait-free.
    void rebase(std::int64_t position) noexcept;

    // Appends a window for scoring; false (counted) when eight wait.
    // Audio thread, wait-free.
    bool addScoringWindow(const detect::ScoringWindow& window) noexcept;

    // Appends an external trigger of the block starting at blockStart with
    // `frames` frames; a position out of the block, a level that is not finite
    // or a full list (256) drops it and counts. Audio thread, wait-free.
    bool addExternalTrigger(const ExternalTrigger& trigger, std::int64_t blockStart, std::int32_t frames) noexcept;
};

}  // namespace kv6::render
