#pragma once
// Hit detection replayed over a lane's stored analysis frames, one record per
// analysis step of 256 samples: the detector never reads audio again. The replay
// drives two stages it is given: the onset step, which smooths the frames' onset
// values and fires on onsets, and the hit evaluator, which decides about each
// candidate two steps after its onset and keeps the statistics of accepted hits.
// Everything around them (range and warm-up, decision windows, retrigger rules,
// re-checks, options, the stored-mark pass, the output) is fixed here.
#include "analysis/map/records/MapRecords.h"
#include "ui/edit/model/EditBackend.h"

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace kv6::map {
class MapSession;
}

namespace kv6::ui::edit {

// Frame flag bits.
inline constexpr std::uint8_t kFrameStoredMark = 0x01;
inline constexpr std::uint8_t kFrameExcluded = 0x02;
inline constexpr std::uint8_t kFrameForce = 0x04;
inline constexpr std::uint8_t kFrameFlagA = 0x08;
inline constexpr std::uint8_t kFramePreOnset = 0x10;
inline constexpr std::uint8_t kFrameFlagB = 0x20;
// The hit flag of an acceptance through the evaluator's second path.
inline constexpr std::uint8_t kHitSecondPath = 0x10;

struct DetectResult {
    std::vector<map::MapHit> hits;
    std::vector<CandidateMark> candidates;
};

// The onset detector step: set up with a threshold (lambda) and a cleared history,
// then one onset value per step in, (fired, strength) out.
class OnsetStep {
public:
    virtual ~OnsetStep() = default;
    virtual void prepare(double threshold) = 0;
    virtual std::pair<bool, float> step(float onset) = 0;
};

struct HitEvaluation {
    bool accept = false;
    float strength = 0.0f;
    std::uint8_t kind = 0;  // rejections 3 and 4 may be overridden by the force flag
    bool second = false;    // accepted through the second path
};

// The hit evaluator with the statistics it reads: the strongest recent hits, two
// running log-ratio means, the largest strength and the last hit.
class HitEvaluator {
public:
    virtual ~HitEvaluator() = default;
    virtual void prepare(float threshold, float analysisRate, bool adaptive) = 0;
    virtual HitEvaluation evaluate(std::int64_t position, bool flagA, bool flagB, float peak, float onset,
                                   float onsetMax, float preMax) = 0;
    // Folds an accepted decision (strength s at position) into the statistics.
    virtual void update(std::int64_t position, float strength, float onset, float preMax) = 0;
};

// The replay over frames for [start, end) in session samples. Hits carry the frame,
// min(1, strength) as level, the strength as peak, the serial as revision, the lane,
// kHitSecondPath where the evaluator took its second path, measure -1 and onset -1.
// At the default map threshold (no line set) the level floor follows the lane's own
// hits over the whole take, as in the whole-track run that analysed it (a replay over
// every frame first finds the lane's level); a line the user set is an absolute floor.
// Any thread; no locks; allocates only its result.
DetectResult detectHits(std::span<const map::FrameFeature> frames, std::int64_t start, std::int64_t end,
                        const DetectSettings& settings, std::int32_t serial, std::uint8_t lane, OnsetStep& onsets,
                        HitEvaluator& evaluator);

// At the default map threshold (no line set), the lane's hits over [start, end) found
// on its audio by the lane scan its load ran, with the settings' retrigger and detail:
// each stroke judged against the lane's own hits, by its level and by its attack
// sound, so RE-DETECT, a line taken back to its default and the load agree. The
// candidates stay empty. Nothing with a line the user set (an absolute level: the
// caller replays the stored frames, where every onset above it is a hit) or when the
// session cannot read the lane's whole recording (only a loaded file at the session's
// rate can be read).
// Message thread (it asks the session for the lane's source); allocates; runs the
// scan over the whole recording before it returns.
std::optional<DetectResult> scanLaneHits(map::MapSession& session, std::uint8_t lane, std::int64_t start, std::int64_t end,
                                         const DetectSettings& settings, std::int32_t serial);

// The map's own stages: its adaptive peak threshold and its hit gate.
// Any thread.
std::unique_ptr<OnsetStep> makeMapOnsetStep();
std::unique_ptr<HitEvaluator> makeMapHitEvaluator();

}  // namespace kv6::ui::edit
