#pragma once
// The tom split fit: the pitches of the toms lane's hits are grouped into up to
// four clusters and the three pitch splits between the lane's four toms are set
// between them. Collecting, fitting and applying run on the message thread; the
// fit keeps no state between calls.
#include "analysis/map/records/MapRecords.h"
#include "runtime/DiagLog.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace kv6::detect {

inline constexpr int kTomLane = 3;
inline constexpr std::uint16_t kEventTomSplitFit = 0x0824;

struct TomPitch {
    std::int64_t frame = 0;
    float pitchHz = 0.0f;

    bool operator==(const TomPitch&) const = default;
};

struct TomSplitFit {
    std::int32_t ok = 0;            // 1: a fit was made
    std::int32_t clusterCount = 0;  // 2..4 when ok
    std::int32_t pitchCount = 0;    // pitches within 68..320 Hz that entered the fit
    std::array<float, 4> clusterHz{};           // lowest first; 0 past clusterCount
    std::array<std::int32_t, 4> clusterSizes{};
    std::array<std::int32_t, 4> splitStart{};   // boundary m places splits splitStart[m] .. splitStart[m + 1] - 1
    std::array<float, 3> splitsHz{};            // ascending, each within 70..320
};

// A working cluster of the fit: a peak of the smoothed pitch histogram and its
// range [start, end) of the sorted pitch list.
struct TomCluster {
    std::int32_t peakBin = 0;
    double density = 0.0;
    std::int32_t start = 0;
    std::int32_t end = 0;
    std::int32_t nearCount = 0;  // pitches within +-1 semitone of the peak
};

// The fit's histogram: bin b stands for b x 0.05 - 2 semitones above 60 Hz.
inline constexpr int kTomBins = 681;
using TomDensity = std::array<double, kTomBins>;

// The tom hits of a hit set that count, with their pitch, sorted by frame: the
// live hits and the user's added hits, less removed ones, excluded frames
// (sorted ascending), hits below the minimum level and pitches within 1.5
// semitones of the reference pitch (0: none). Empty when the set has no toms lane.
// Message thread; allocates.
void collectTomPitches(std::vector<TomPitch>& out, const map::MapStateRecord& hits, const std::int64_t* excluded,
                       std::size_t excludedCount, float minLevel, float referencePitch);

// The records' pitches, in order. Any thread; allocates.
std::vector<float> tomPitchValues(const TomPitch* records, std::size_t count);

// The fit of a map's committed tom hits: nothing excluded, no level floor, no
// reference pitch. Any thread; allocates.
TomSplitFit fitMapTomSplits(const map::MapStateRecord& hits);

// Fits clusters and splits to the pitches; out.ok stays 0 when fewer than two
// usable pitches (finite, 68..320 Hz) or fewer than two clusters are found.
// Any thread; allocates.
void fitTomSplits(TomSplitFit& out, const float* pitches, std::size_t count);

// Removes cluster `index` by merging it into the neighbour across the shallower
// dip (the left one on equal dips). Any thread; allocates nothing.
void mergeTomCluster(std::vector<TomCluster>& clusters, std::vector<std::int32_t>& valleys,
                     const std::vector<double>& sorted, const TomDensity& density, std::size_t index);

// The last steps of a fit: clusters that hold no pitch are merged into a
// neighbour, then the splits are placed between the remaining 2..4 clusters and
// out is filled (ok 0 when fewer than two clusters remain). `sorted` holds the
// pitches in semitones, ascending. Any thread; allocates nothing.
void placeTomSplits(TomSplitFit& out, std::vector<TomCluster>& clusters, std::vector<std::int32_t>& valleys,
                    const std::vector<double>& sorted, const TomDensity& density);

// What applying a fit writes to: the processor's tom split mirror and its
// parameter, publication and lane-sync operations.
struct TomSplitTarget {
    std::array<float, 3>* mirror = nullptr;  // Hz, ascending, 70..320
    // Sets a host parameter when its plain value differs (a change gesture, host notified).
    std::function<void(const char* id, float value)> setIfChanged;
    // Re-reads "toms.split1".."toms.split3" into the processor and returns the three values.
    std::function<std::array<float, 3>()> applyTomSplits;
    // Publishes the trigger input block and resets the number and text kept with the splits.
    std::function<void()> publishTriggerInputs;
    std::function<void(int lane)> syncLaneParameters;
    // The event log; empty: kv6::diag::dlog.
    std::function<void(std::uint16_t code, const diag::EventValues& values)> log;
};

// Writes a fit into the split parameters when it was made and one split moved by
// more than 0.5 Hz from the mirror; then refreshes the mirror, publishes, syncs
// the six lanes and logs event 0x0824 (cluster count, reason, the three mirror
// values, pitch count). Returns whether it changed the splits.
// Message thread; allocates.
bool applyTomSplitFit(const TomSplitFit& fit, std::int32_t reason, const TomSplitTarget& target);

}  // namespace kv6::detect
