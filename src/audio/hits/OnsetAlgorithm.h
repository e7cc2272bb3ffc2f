#pragma once
// A layer engine's onset algorithm: detector A (the spectral detector front end)
// or detector B (band followers with hold and refine). The engine holds one of
// the two and reaches it through four operation tables (rebase, start, follow,
// process), one entry per alternative. Both alternatives give the block's frame
// summaries and its candidates as DetectionRecords with positions counted from
// the origin the algorithm was started at.
#include "analysis/detect/DetectorFrontEnd.h"
#include "audio/hits/CandidateScoring.h"
#include "audio/hits/HitRecord.h"
#include "audio/hits/OnsetDetectorB.h"

#include <cstdint>
#include <variant>
#include <vector>

namespace kv6::detect {

// The decimation factor: 1 unless decimating and the rate is above 50 kHz, then
// the smallest of 2, 4, 8 that brings rate / f to at most 50 kHz (8 at most).
// Any thread, wait-free.
std::int32_t hitDecimation(bool decimate, double rate) noexcept;

// Detector A as a layer engine runs it: the detector front end, its candidates
// turned into DetectionRecords and its frames into FrameSummaries.
class OnsetDetectorA {
public:
    // Prepares the front end and sizes the converted lists. Message thread; allocates.
    bool prepare(const DetectorConfig& config, std::uint64_t maxBlock);

    // Starts at an origin (with the start reference, negative: none).
    // Audio thread, wait-free.
    void start(std::int64_t origin, std::int64_t reference) noexcept;

    // Follows the block start: the decimator seeks when the block does not
    // follow on. Audio thread, wait-free.
    void follow(std::int64_t blockStart) noexcept;

    // Re-primes after a timeline rebase. Audio thread, wait-free.
    void rebase() noexcept;

    // Runs one block. Audio thread, wait-free.
    void process(const float* left, const float* right, std::int32_t n) noexcept;

    const std::vector<DetectionRecord>& candidates() const noexcept { return candidates_; }
    const std::vector<FrameSummary>& frames() const noexcept { return frames_; }
    std::int32_t factor() const noexcept { return front_.factor(); }
    // The position the decimated grid is anchored at, on the engine timeline.
    std::int64_t basePosition() const noexcept { return origin_ - front_.phaseOffset(); }
    const DetectorFrontEnd& frontEnd() const noexcept { return front_; }
    DetectorFrontEnd& frontEnd() noexcept { return front_; }
    bool frozen = false;

private:
    DetectorFrontEnd front_;
    std::int64_t origin_ = 0;
    std::vector<DetectionRecord> candidates_;
    std::vector<FrameSummary> frames_;
};

using OnsetAlgorithm = std::variant<OnsetDetectorA, OnsetDetectorB>;

// The algorithm's block results.
struct AlgorithmViews {
    const FrameSummary* frames = nullptr;
    std::int32_t frameCount = 0;
    const DetectionRecord* candidates = nullptr;
    std::int32_t candidateCount = 0;
    // The block's signal at the analysis rate, its count, the algorithm's own
    // sample count before it, and the input position of analysis sample 0
    // (relative to the origin): analysis sample q is at input q x factor + base.
    const float* analysis = nullptr;
    std::int32_t analysisCount = 0;
    std::int64_t analysisFirst = 0;
    std::int64_t analysisBase = 0;
};

// The four operations. Each returns false, doing nothing, when the variant holds
// no alternative (the caller then resets the engine). Audio thread, wait-free.
bool rebaseAlgorithm(OnsetAlgorithm& algorithm) noexcept;
bool startAlgorithm(OnsetAlgorithm& algorithm, std::int64_t origin, std::int64_t reference) noexcept;
bool followAlgorithm(OnsetAlgorithm& algorithm, std::int64_t blockStart) noexcept;
bool processAlgorithm(OnsetAlgorithm& algorithm, const BlockInput& input, AlgorithmViews& views) noexcept;

// Detector A's base position, 0 for detector B. Audio thread, wait-free.
std::int64_t algorithmBase(const OnsetAlgorithm& algorithm) noexcept;

// The algorithm's decimation factor (1 without an alternative). Audio thread, wait-free.
std::int32_t algorithmFactor(const OnsetAlgorithm& algorithm) noexcept;

}  // namespace kv6::detect
