#pragma once
// The growing record of the host timeline that ring-built maps are published
// from. Segments live in shared chunks so a published map takes the current
// chunks without copying them; a chunk a map still holds is cloned before it is
// written. Reports that repeat what is stored change nothing, steady runs are
// joined into one merged segment, and continuations of a predecessor are
// dropped. Message thread only; every operation may allocate.
#include "midi/HostTimeMap.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv6::midi {

// A half-open range of timeline samples already captured.
struct HostCoveredRange {
    std::int64_t start = 0;
    std::int64_t end = 0;
};

// (chunk, index within the chunk); (chunk count, 0) is the end.
struct StorePosition {
    std::size_t chunk = 0;
    std::size_t index = 0;
    bool operator==(const StorePosition&) const = default;
};

inline constexpr std::uint64_t kMaxStoredSegments = 65'536;
inline constexpr std::size_t kMaxStoredMeters = 4096;
inline constexpr std::size_t kMaxCoveredRanges = 4096;
inline constexpr std::size_t kChunkJoinBelow = 64;
inline constexpr std::size_t kMaxMergeItems = 32;

class HostTimeStore {
public:
    double sampleRate = 0.0;
    std::vector<HostTempoChunkPtr> chunks;
    std::uint64_t segmentCount = 0;
    std::vector<HostMeterEntry> meters;       // kept by the capture
    std::vector<HostCoveredRange> covered;    // sorted, disjoint; kept by the capture
    std::uint64_t revision = 0;
    std::uint64_t meterRevision = 0;

    // The last segment starting at or before x; (0, 0) when the store is empty
    // or x lies before the first segment.
    StorePosition findSegment(double x) const noexcept;
    // The first segment starting at or after x, or the end.
    StorePosition lowerBound(double x) const noexcept;
    bool atEnd(StorePosition p) const noexcept { return p.chunk >= chunks.size(); }
    StorePosition next(StorePosition p) const noexcept;
    const HostTempoSegment& at(StorePosition p) const noexcept { return chunks[p.chunk]->segments[p.index]; }
    const HostTempoSegment& last() const noexcept { return chunks.back()->segments.back(); }

    // Whether the stored segments already describe segment n over [a, b).
    bool agrees(const HostTempoSegment& n, double a, double b) const;
    // Brings 1..32 consecutive segments of one report, covering
    // [items[0].start, end), into the store. False only when refused because
    // the store would pass its segment limit; the store is then unchanged.
    bool mergeSegments(const std::vector<HostTempoSegment>& items, double end);

    void insertSegment(StorePosition p, const HostTempoSegment& s);
    void eraseSegments(StorePosition from, StorePosition to);
    std::vector<HostTempoSegment>& writableChunk(std::size_t i);
    void rebalanceChunk(std::size_t i);
    void coalesce(double a, double b);
    void dropRedundant(double a, double b);

    // Empties segments, meters and covered ranges; the caller raises the revisions.
    void clearTimeline();

private:
    double beatsPerSample(double bpm) const noexcept { return bpm / (sampleRate * 60.0); }
    bool withinHalfSample(double p, double q, double bpm) const noexcept;
    double extrapolate(const HostTempoSegment& s, double x) const noexcept;
};

}  // namespace kv6::midi
