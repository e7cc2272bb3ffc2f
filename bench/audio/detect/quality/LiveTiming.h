#pragma once
// The detection benchmark's LIVE side: each close mic played once more through
// a processor in LIVE mode ("input.mode" on its first choice, set before the
// preparation, as a user who plays through the plug-in has it), at each of the
// block sizes asked for, its note-ons less the latency LIVE reports scored as
// Drum mode's are. Reported per lane beside Drum mode's first playback: F and
// the median signed error (and its 90th percentile) after the reported latency.
#include "DetectionScore.h"

#include <array>
#include <string>
#include <vector>

namespace kv6::quality {

struct LiveTotals {
    std::vector<int> blocks;                          // the block sizes played, in order
    std::vector<std::array<LaneScore, kLanes>> lanes;  // per block size
    std::vector<int> latencies;                       // what LIVE reported at each block size (last track)
};

// "--live-blocks 16,64,1024" (or "none"); false on a malformed list.
bool parseLiveBlocks(const std::string& list, std::vector<int>& blocks);

// One lane's mic through LIVE at every block size of `totals`, scored against
// `truth` and added to `totals`. Returns an error text, empty when it played.
// Message thread; allocates.
std::string addLiveLane(LiveTotals& totals, const std::vector<float>& mic, double rate, int lane, const std::string& kitPath,
                        const std::vector<TruthHit>& truth, const std::array<std::vector<TruthHit>, kLanes>& all);

// The LIVE rows beside Drum mode's (`drum`: the first playback's scores).
void printLive(const LiveTotals& totals, const std::array<LaneScore, kLanes>& drum, const std::vector<int>& lanes);

// The LIVE targets over all kits: pooled F within 0.01 of Drum mode's per kit,
// every lane's median signed error within +-0.3 ms at every block size, and
// within +-0.3 ms of Drum mode's (what is LIVE's own, apart from where the
// detection places the lane's hits in both modes).
void printLiveTargets(const std::vector<LiveTotals>& live, const std::vector<std::array<LaneScore, kLanes>>& drum,
                      const std::vector<int>& lanes);

}  // namespace kv6::quality
