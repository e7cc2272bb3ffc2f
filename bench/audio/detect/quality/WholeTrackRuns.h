#pragma once
// The whole-track analysis of a close mic as the standalone app makes it: the
// mic written as a WAV, loaded by a standalone processor in Drum mode with the
// lane's kit in the input lane, and the hits of the map the load commits
// (what the export plays and the MIDI file carries). Scored beside the live
// lane detector's note-ons on the same mic, with the flams' main strokes.
#include "DetectionScore.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kv6::quality {

struct WholeTrackRun {
    std::vector<Detection> hits;  // the committed map's hits at their onsets, sorted
    std::string error;            // empty when the load committed its map
};

// One lane's whole-track analysis over the mic (at `rate`, the kit at
// `kitPath`). Message thread; allocates, pumps the message loop.
WholeTrackRun runWholeTrack(const std::vector<float>& mic, double rate, int lane, const std::string& kitPath);

// A flam's strokes: its main stroke (the lane's next hit after a grace note,
// within 40 ms) and its grace note, each found or not, matched one-to-one as
// scoreLane matches (within ±toleranceMs).
struct FlamScore {
    std::int64_t mains = 0, mainsFound = 0, graces = 0, gracesFound = 0;
    void add(const FlamScore& o);
};
FlamScore scoreFlams(const std::vector<TruthHit>& truth, const std::vector<Detection>& detections, double rate,
                     double toleranceMs = 10.0);

// Per lane, the live detector's first playback and the whole-track analysis
// of the same mics.
struct WholeTrackTotals {
    std::array<LaneScore, kLanes> live, whole;
    std::array<FlamScore, kLanes> liveFlams, wholeFlams;
    std::array<std::int64_t, kLanes> runs{};
};

// Runs the whole-track analysis of one lane's mic of a track and adds both
// scores (the live one given) to the totals; with `misses` each miss and false
// hit of the whole-track analysis is printed. False when the analysis failed.
bool scoreWholeTrack(WholeTrackTotals& t, int lane, const std::vector<float>& mic, const Track& track,
                     const std::vector<TruthHit>& truth, const std::vector<Detection>& live, const std::string& kitPath,
                     const LaneScore& liveScore, bool misses);

void printWholeTrack(const WholeTrackTotals& t, const std::vector<int>& lanes);

}  // namespace kv6::quality
