#pragma once
// Hits of a layer engine that runs onset detector B. Detector B's triggers
// become hits at once; its candidate windows arrive about 1024 samples later
// and are matched back to the trigger that produced them, so the window
// analysis can measure how far the real attack lies from where the trigger
// placed it. A robust median of those measurements, followed with a slew limit,
// moves every later hit.
//
// The engine owns a DetectorBHitState and calls produceDetectorBHits once per
// block, after its pending queue's take-due step; what the function needs of
// the engine (window analysis, sample choice, lead times) it asks through
// DetectorBHitServices, so it does not depend on the engine's layout.
#include "analysis/map/session/StopCommit.h"
#include "audio/hits/CandidateScoring.h"
#include "audio/hits/HitLists.h"
#include "audio/hits/HitRecord.h"
#include "audio/hits/LatencyTracker.h"
#include "audio/hits/OnsetDetectorB.h"

#include <array>
#include <cstdint>
#include <limits>

namespace kv6::render {

inline constexpr std::int32_t kMeasurementLog = 1024;
inline constexpr std::int32_t kOnsetLogPerBlock = 64;
inline constexpr std::int32_t kPeakRing = 8;
inline constexpr std::int32_t kPeakLogPerBlock = 8;
inline constexpr std::int32_t kCarriedTriggers = 16;
// Hits found ahead of their sound wait here until the block their voice starts
// in; the longest look-ahead holds a few dozen even in a fast roll.
inline constexpr std::int32_t kEarlyHits = 64;

// One window measurement, logged whether it was valid or not.
struct LatencyMeasurement {
    std::int64_t onsetPosition = 0;
    std::int32_t sampleIndex = 0;
    float offset = 0.0f;
    float score = 0.0f;
    std::uint8_t valid = 0;
    float tailScore = 0.0f;
    std::uint8_t polarityTried = 0;
};

struct OnsetLogEntry {
    std::int64_t onsetPosition = 0;
    std::int64_t hitPosition = 0;
    const float* window = nullptr;
    std::int64_t windowLength = 0;
};

struct PeakRingEntry {
    std::uint8_t valid = 0;
    std::int64_t position = 0;
    std::int64_t expiry = 0;  // block start + one second of samples
    float level = 0.0f;
};

struct PeakLogEntry {
    std::int64_t position = 0;
    float level = 0.0f;
};

// Everything detector-B hit production keeps across blocks. The learned and
// applied latencies persist until reset.
struct DetectorBHitState {
    // Reference list (8), offset history (8) and per-sample table (64).
    LatencyTracker latency{};
    std::array<LatencyMeasurement, kMeasurementLog> measurements{};
    std::uint32_t measurementCounter = 0;
    // Per block: emptied by each call.
    std::array<OnsetLogEntry, kOnsetLogPerBlock> onsetLog{};
    std::int32_t onsetLogCount = 0;
    std::array<PeakRingEntry, kPeakRing> peakRing{};
    std::uint32_t peakRingCounter = 0;
    std::array<PeakLogEntry, kPeakLogPerBlock> peakLog{};
    std::int32_t peakLogCount = 0;
    // Triggers that end in a later block (absolute positions), kept for it.
    std::array<detect::TriggerEvent, kCarriedTriggers> carried{};
    std::int32_t carriedCount = 0;
    // Hits whose sound starts in a later block, by the absolute sample their
    // voice starts at; emptied when the kit changes.
    DueQueue<kEarlyHits> early{};
    // The duplicate test of the stop commit that makes the lane's live hits
    // the map a replay plays (window 0: none). Outside live timing a hit it
    // would not commit does not sound either, so a first playback gives the
    // hits of its replays. The window position of the last hit that sounded;
    // kNoWindow: none yet.
    static constexpr std::int64_t kNoWindow = std::numeric_limits<std::int64_t>::min();
    map::CommitWindow duplicates{};
    std::int64_t soundedWindow = kNoWindow;

    std::uint64_t matchedCandidates = 0;
    std::uint64_t negativeLeads = 0;
    std::uint64_t producedHits = 0;
    std::uint64_t lostHits = 0;        // past the 128th of a block
    std::uint64_t noSample = 0;        // the sample choice gave an index outside the kit
    std::uint64_t notFinite = 0;       // a level or measurement that was NaN or infinite
    std::uint64_t staleTriggers = 0;   // ended before the block (or no room to carry one)
    std::uint64_t droppedEarly = 0;    // waiting hits of a kit no longer loaded
    std::uint64_t duplicateHits = 0;   // hits the commit's duplicate test kept silent

    // Back to nothing learned at `rate`; counters and the duplicate test kept.
    // Audio thread, wait-free.
    void reset(double rate) noexcept;
    // A take's start: the commit judges each take's hits apart.
    // Audio thread, wait-free.
    void startTake() noexcept { soundedWindow = kNoWindow; }
};

// What the window analysis of a matched candidate gives back.
struct WindowMeasure {
    std::int32_t offset = 0;      // input samples from the window start
    float fraction = 0.0f;        // input samples
    float score = 0.0f;
    bool flag = false;            // the analysis refused the match
    float tailScore = 0.0f;       // the polarity check's measure, 0 when it did not run
    bool polarityTried = false;
};

// The sample a hit at a level plays: the layer choice and envelope match.
struct SampleForHit {
    std::int32_t sample = 0;  // 1-based; outside 1..kit sample count: no hit
    detect::HitSampleChoice choice{};
    std::uint16_t selectedLayer = 0;  // 0 when no selection ran
    float velocityLevel = -1.0f;      // informational: detector-B hits always carry -1
};

// The engine's side of detector-B hit production. Every call comes from the
// audio thread inside produceDetectorBHits and must be wait-free.
class DetectorBHitServices {
public:
    virtual ~DetectorBHitServices() = default;

    // The window analysis of a candidate matched to a trigger: the window
    // negated when the polarity bit differs from the setting, the automatic
    // polarity check when it is armed, then the analysis state re-armed.
    // `sampleRow` is the sample index - 1; `position` the candidate's absolute
    // position. Audio thread, wait-free.
    virtual WindowMeasure measureWindow(const detect::DetectionRecord& candidate, std::int32_t sampleRow,
                                        std::int64_t position) noexcept = 0;

    // Advances the elapsed-time accumulator to `position`. Audio thread, wait-free.
    virtual void advanceElapsed(std::int64_t position) noexcept = 0;

    // Layer choice (without position choice) and envelope match for a hit at
    // `level`. Audio thread, wait-free.
    virtual SampleForHit chooseSample(float level) noexcept = 0;

    // The lead time of 1-based sample `sample` in samples (the kit's per-sample
    // start scaled), 0 beyond the table. Audio thread, wait-free.
    virtual std::int32_t leadOf(std::int32_t sample) noexcept = 0;
};

// What detector B produced this block (views into the detector's lists).
struct DetectorBEvents {
    const detect::DetectionRecord* candidates = nullptr;
    std::int32_t candidateCount = 0;
    const detect::TriggerEvent* triggers = nullptr;
    std::int32_t triggerCount = 0;
    const detect::PeakRecord* peaks = nullptr;
    std::int32_t peakCount = 0;
};

// The views of a detector's block output. Audio thread, wait-free.
DetectorBEvents eventsOf(const detect::OnsetDetectorB& detector) noexcept;

// The block and engine values hit production reads.
struct DetectorBBlock {
    std::int64_t blockStart = 0;
    std::int64_t hitOrigin = 0;      // detector positions are relative to it
    std::int32_t blockLength = 0;
    std::int64_t hostTimeOffset = -1;  // negative: no host time
    std::int32_t lookAhead = 0;
    std::int32_t factor = 1;         // the detector's decimation factor (1, 2, 4, 8)
    double rate = 44100.0;
    bool learnLatency = false;
    bool logOnsets = false;
    bool latencyBlocked = false;     // the lane's latency-learning block flag
    std::uint8_t levelMeasured = 0;  // the lane's RMS setting
    std::int32_t kitSampleCount = 0;
    const void* kit = nullptr;       // the loaded kit: waiting hits of another one are dropped
    bool liveTiming = false;         // a replay plays the live hits again, not the map
};

// The detector-B back half of the engine's block: matches candidate windows to
// earlier triggers and learns the latency, records peaks, and turns each
// trigger ending in this block into a hit, merged by offset with the entries
// already in `output` (the pending queue's due hits). A hit whose sound starts
// after its trigger's end (the look-ahead exceeds the detection delay) waits in
// `state.early` and enters the list of the block its sound starts in, at that
// offset, keeping only the sub-sample remainder as its alignment; one that is
// late enters at once and its voice skips what it is late by. `scratch` is a
// work list of the same size. At most 128 hits; the rest are counted as lost.
// Audio thread, wait-free.
void produceDetectorBHits(DetectorBHitState& state, const DetectorBEvents& events, const DetectorBBlock& block,
                          DetectorBHitServices& services, OutputList& output, OutputList& scratch) noexcept;

}  // namespace kv6::render
