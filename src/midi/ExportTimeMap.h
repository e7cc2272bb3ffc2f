#pragma once
// The host's tempo and meter as the MIDI file's conductor track needs them:
// tempo segments (piecewise constant) and meter entries, in beats from the
// host's start, and the beat position the file's tick 0 stands for.
#include <cstdint>
#include <memory>
#include <vector>

namespace kv6::midi {

struct ExportTempoSegment {
    std::int64_t start = 0;  // first sample of the segment at the map's rate
    double ppq = 0.0;        // beat position at `start`
    double bpm = 120.0;
};

struct ExportMeterEntry {
    double ppq = 0.0;  // beat position where the meter starts
    std::int32_t numerator = 4;
    std::int32_t denominator = 4;
};

// Immutable once shared. Segments and meters ascend; both may be empty.
struct ExportTimeMap {
    double sampleRate = 48000.0;
    double origin = 0.0;  // beat position of tick 0
    std::vector<ExportTempoSegment> segments;
    std::vector<ExportMeterEntry> meters;
    std::uint32_t fingerprint = 0;

    // The segment that holds sample x (the first when x lies before it), or null.
    // Any thread, wait-free.
    const ExportTempoSegment* segmentAtSample(std::int64_t x) const noexcept;
    // The segment that holds beat position q (the first when q lies before it), or null.
    const ExportTempoSegment* segmentAtBeat(double q) const noexcept;
    // The meter entry in force at beat position q (the first when before it), or null.
    const ExportMeterEntry* meterAtBeat(double q) const noexcept;
    // Beat position of sample x. Any thread, wait-free.
    double beatAtSample(std::int64_t x) const noexcept;
};

class HostTimeMap;

// The export's view of a published host time map: its segments and meters,
// tick 0 at the start of bar 1. Any thread; allocates.
std::shared_ptr<const ExportTimeMap> exportTimeMapOf(const HostTimeMap& map);

}  // namespace kv6::midi
