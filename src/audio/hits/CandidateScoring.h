#pragma once
// Scoring of the analysis windows collected around onset candidates: each
// window gets an onset, a peak and an outcome (taken, too quiet, classifier too
// unsure), and with the gate on a confidence (0..65535) and a minimum spacing.
// Every refusal is recorded with its reason and counted.
#include <array>
#include <atomic>
#include <cstdint>
#include <limits>

namespace kv6::detect {

inline constexpr std::int32_t kScoreWindowLength = 2304;
inline constexpr std::int32_t kScoreOnsetIndex = 1279;

enum class EventReason : std::uint8_t {
    Taken = 0,
    Superseded = 5,
    BelowLevel = 6,
    BelowClassifier = 7,
    GateLevel = 8,
    GateConfidence = 9,
    GateSpacing = 10,
    NotFinite = 11,  // a window, level or probability that is NaN or infinite
};
inline constexpr std::int32_t kReasonCount = 12;

struct DetectionRecord {
    std::int64_t position = 0;
    float level = 0.0f;
    float level2 = 0.0f;
    std::uint8_t triggered = 0;
    std::uint8_t reason = 0;
    const float* window = nullptr;
    std::int64_t windowLength = 0;
    std::int32_t onsetIndex = 0;
    std::int64_t reference = 0;
    std::uint16_t confidence = 0;
    std::uint8_t confidenceValid = 0;
    std::uint8_t held = 0;
    std::uint8_t extraFlag = 0;
    std::uint8_t keepPolarity = 0;
};

// The first six fields of a scoring window: what a candidate brings.
struct CandidateHeader {
    std::int64_t start = 0;
    float probability = 0.0f;
    float secondProbability = 0.0f;
    float thresholdOverride = 0.0f;
    float baseProbability = 0.0f;
    std::uint8_t verdictFlag = 0;
    // Where in the window the hit's onset is already known (a kit classifier hit: index 0,
    // the window begins there); negative: the scoring searches for it.
    std::int32_t knownOnset = -1;
};

struct ScoringWindow : CandidateHeader {
    float peak = 0.0f;
    std::int32_t onset = 0;
    std::uint8_t outcome = 0;  // 0 taken, 1 refused by level or gate, 2 by the classifier
    std::array<float, kScoreWindowLength> samples{};
};

// The probability the classifier must reach: base clamped to [1 - 0.999,
// 0.999], moved along the logit scale towards 0.999 by strictness (0..1).
// Any thread, wait-free.
float requiredProbability(float baseProbability, float strictness) noexcept;

// The gate's confidence: how far probability lies from the base towards 0.999
// on the logit scale, 0..65535 (NaN gives 0). Any thread, wait-free.
std::uint16_t gateConfidence(float probability, float baseProbability) noexcept;

// clamp((strictness - 0.5) / 1.86, 0, 1). Any thread, wait-free.
float gateMinConfidence(float strictness) noexcept;

// truncate(max(20, ms) / 1000 x rate / f): never below 20 ms. Any thread, wait-free.
std::int64_t gateMinSpacing(float spacingMs, double rate, std::int32_t factor) noexcept;

// The gate level's initial value (bits 0x3E407033, about 0.18793).
float defaultGateLevel() noexcept;

// What the scorer reads of the lane's settings and the engine.
struct ScoringSettings {
    float levelThreshold = 0.0f;        // L: 0 off
    float classifierStrictness = 0.0f;  // S: 0 off
    bool gateEnabled = false;
    float gateLevelSetting = -1.0f;      // negative: the engine default
    float gateStrictnessSetting = -1.0f;
    float gateSpacingMsSetting = -1.0f;
    float defaultGateLevel = 0.0f;  // set from defaultGateLevel() by the owner
    float defaultGateStrictness = 0.0f;
    float defaultGateSpacingMs = 20.0f;
    double rate = 44100.0;
    std::int32_t factor = 1;
    double windowRate = 44100.0;
    bool refine = false;
};

// The gate's state across blocks and the per-reason counters.
struct ScoringState {
    float gateLevel = 0.0f;
    float gateMinConfidence = 0.0f;
    std::int64_t gateMinSpacing = 0;
    std::int64_t gateLastAccepted = std::numeric_limits<std::int64_t>::min();
    std::array<std::atomic<std::uint32_t>, kReasonCount> reasonCounters{};
    std::uint64_t superseded = 0;
    std::uint64_t levelRefusals = 0;
    std::uint64_t classifierRefusals = 0;
    std::uint64_t gateLevelRefusals = 0;
    std::uint64_t gateConfidenceRefusals = 0;
    std::uint64_t gateSpacingRefusals = 0;
    std::uint64_t notFinite = 0;

    ScoringState() noexcept;
    // Back to the state after a reset (counters kept). Audio thread, wait-free.
    void reset() noexcept;
};

// Derives the gate parameters of a block. Audio thread, wait-free.
void deriveGate(ScoringState& state, const ScoringSettings& settings) noexcept;

// Scores one window and returns its event record (position relative to
// hitOrigin). basePosition is detector A's base position (0 for B).
// Audio thread, wait-free.
DetectionRecord scoreWindow(ScoringWindow& window, ScoringState& state, const ScoringSettings& settings,
                            std::int64_t blockStart, std::int64_t hostTimeOffset, std::int64_t hitOrigin,
                            std::int64_t basePosition) noexcept;

// Raises the counter of every refused record's reason. Audio thread, wait-free.
void countRefusals(ScoringState& state, const DetectionRecord* records, std::int32_t count) noexcept;

}  // namespace kv6::detect
