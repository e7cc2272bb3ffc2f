#pragma once
// Scores of a lane's detections against its truth: one-to-one matching within
// a tolerance (the pairs closest in time first), precision, recall, F, the
// signed timing errors, recall of kinds of hits, false hits near other drums'
// hits, early detections, the velocity correlation, and each miss and false
// hit put down to one cause.
#include "DrumCorpus.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kv6::quality {

struct Detection {
    std::int64_t frame = 0;  // onset frame in the track
    float velocity = -1.0f;  // 0..1, negative when the detector gives none
};

struct LaneScore {
    std::int64_t truths = 0, detections = 0, matched = 0;
    std::vector<double> errorsMs;  // detection - truth of the matched pairs
    std::int64_t ghosts = 0, ghostsFound = 0;  // snare ghost notes
    std::int64_t soft = 0, softFound = 0;      // hits below half velocity
    std::int64_t falseHits = 0, falseNearOther = 0;  // unmatched detections; of them near another drum's hit
    std::int64_t early = 0;        // detections more than 2 ms before the nearest truth within 30 ms
    std::int64_t earliestSamples = 0;
    bool firstFound = false;       // the track's first hit of the lane was matched
    std::int64_t firstHits = 0, firstHitsFound = 0;  // over several runs
    // velocity pairs of the matched hits
    std::vector<double> played, detected;
    // Misses by cause, the first that applies: a false hit 10-30 ms after
    // (late) or before (early) it, so the hit was heard but placed beyond the
    // tolerance; the mic's peak over its first 10 ms below the lane's floor;
    // the lane's previous hit within 300 ms before it (masked by that hit's
    // sound); other.
    std::int64_t missLate = 0, missEarly = 0, missBelowFloor = 0, missMasked = 0, missOther = 0;
    // False hits by cause, the first that applies: paired with a miss as above
    // (placed); within 15 ms after (5 ms before) another drum's hit (bleed);
    // 25 ms to 1 s after the lane's own hit (its own sound again); other.
    std::int64_t falsePlaced = 0, falseBleed = 0, falseOwn = 0, falseOther = 0;

    void add(const LaneScore& o);
    double precision() const { return detections > 0 ? static_cast<double>(matched) / detections : 0.0; }
    double recall() const { return truths > 0 ? static_cast<double>(matched) / truths : 0.0; }
    double f() const
    {
        const double p = precision(), r = recall();
        return p + r > 0.0 ? 2.0 * p * r / (p + r) : 0.0;
    }
    double medianError() const;
    double medianAbsError() const;
    double meanError() const;
    double velocityCorrelation() const;
};

// What the miss causes look at: the lane's close mic and the level its
// detector's level tests compare with (negative: unknown, no miss counts as
// below the floor).
struct LaneInput {
    const std::vector<float>* mic = nullptr;
    float floor = -1.0f;
};

// Matches `detections` (sorted) with `truth` of `lane` within ±toleranceMs.
// `others` are the other lanes' truths, for the false hits that bleed made.
LaneScore scoreLane(const std::vector<TruthHit>& truth, const std::vector<Detection>& detections, int lane,
                    const std::array<std::vector<TruthHit>, kLanes>& all, double rate, double toleranceMs = 10.0,
                    const LaneInput& input = {});

}  // namespace kv6::quality
