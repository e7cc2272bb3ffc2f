#pragma once
// The host's musical timeline as one immutable picture: stretches of constant
// tempo with the beat position where each starts, and the meter table that
// numbers the bars. Built completely on the message thread, then shared as
// std::shared_ptr<const HostTimeMap> and read from any thread without locks.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kv6::midi {

// One stretch of constant tempo.
struct HostTempoSegment {
    double start = 0.0;   // sample position at the map's rate
    double ppq = 0.0;     // quarter notes at `start`
    double bpm = 120.0;   // 1..1000, finite
    double minBpm = 0.0;  // the host's lowest and highest tempo over the stretch
    double maxBpm = 0.0;
    double rateLo = 0.0;  // beats-per-sample interval a merged segment still fits; 0 otherwise
    double rateHi = 0.0;
    std::uint8_t kind = 0;    // kMeasured, kMerged or kCarried
    std::uint8_t merged = 0;  // 1 when the segment came out of a merge
};

inline constexpr std::uint8_t kMeasured = 0;
inline constexpr std::uint8_t kMerged = 1;
inline constexpr std::uint8_t kCarried = 2;

// Segments in timeline order. Shared between successive maps and the store; a
// chunk with more than one owner is never written.
struct HostTempoChunk {
    std::vector<HostTempoSegment> segments;
};

using HostTempoChunkPtr = std::shared_ptr<HostTempoChunk>;

inline constexpr std::size_t kChunkFill = 256;   // builders and appends fill chunks to this
inline constexpr std::size_t kChunkSplit = 512;  // an insert past this splits the chunk

struct HostMeterEntry {
    double ppq = 0.0;
    std::int32_t numerator = 4;    // 1..64
    std::int32_t denominator = 4;  // 1, 2, 4, 8, 16 or 32

    double barLength() const noexcept { return numerator * 4.0 / denominator; }
};

// Numerator 1..64, denominator a power of two from 1 to 32. Any thread.
bool meterValid(std::int32_t numerator, std::int32_t denominator) noexcept;

// Index of the last of the ppq-sorted `entries` at or before p + 1e-9, else 0.
// Any thread; no allocation.
std::size_t meterEntryAt(const std::vector<HostMeterEntry>& entries, double p) noexcept;

// The bar line of meter entry e at or before p. Any thread.
double barLineAtOrBefore(const HostMeterEntry& e, double p) noexcept;

// One bar of a meter table.
struct HostBar {
    std::int64_t number = 1;
    double start = 0.0;
    double length = 4.0;
    std::int32_t numerator = 4;
    std::int32_t denominator = 4;
};

struct HostMeterTable {
    std::vector<HostMeterEntry> entries;  // sorted by ppq, never empty once built
    std::vector<std::int32_t> barNumbers;  // the bar that starts at each entry
    double origin = 0.0;                   // where bar 1 starts by construction

    // Index of the last entry at or before p (+1e-9), else 0. Any thread, read-only.
    std::size_t entryAt(double p) const noexcept;
    // The bar containing beat position p. Any thread, read-only.
    HostBar barAt(double p) const noexcept;
    // Bar number `bar`. Any thread, read-only.
    HostBar barStart(std::int64_t bar) const noexcept;

    // Compacts `entries` in place (invalid ones removed, sorted) and builds the
    // table from it; never empty (4/4 at the origin). Message thread; allocates.
    static std::shared_ptr<HostMeterTable> build(std::vector<HostMeterEntry>& entries, double origin);
};

// A musical context's tempo entry and bar signature, as the host gives them.
struct ContextTempoEntry {
    double timeSeconds = 0.0;
    double quarterPosition = 0.0;
};

struct ContextBarSignature {
    std::int32_t numerator = 4;
    std::int32_t denominator = 4;
    double quarterPosition = 0.0;
};

class HostTimeMap;

// Holds the published map. The message thread stores; any thread but the
// audio thread loads a copy of the pointer (takes a short lock, no allocation).
class HostTimeMapSlot {
public:
    void store(std::shared_ptr<const HostTimeMap> map) noexcept;
    std::shared_ptr<const HostTimeMap> load() const noexcept;

private:
    mutable std::mutex mutex;
    std::shared_ptr<const HostTimeMap> current;
};

class HostTimeMap {
public:
    double sampleRate = 44100.0;
    std::vector<HostTempoChunkPtr> chunks;  // none empty
    std::vector<double> chunkStartSample;
    std::vector<double> chunkStartPpq;
    std::vector<std::uint64_t> chunkFirstIndex;
    std::uint64_t segmentCount = 0;
    std::shared_ptr<HostMeterTable> meters;  // never null once published
    std::uint32_t fingerprint = 0;

    // Queries: any thread holding the map; read-only, no locks, no allocation.
    // Before the first segment they answer with the first segment.
    const HostTempoSegment& segmentAtSample(double x) const noexcept;
    const HostTempoSegment& segmentAtPpq(double p) const noexcept;
    double ppqAtSample(double x) const noexcept;
    double sampleAtPpq(double p) const noexcept;
    double tempoAtSample(double x) const noexcept { return segmentAtSample(x).bpm; }
    double tempoAtPpq(double p) const noexcept { return segmentAtPpq(p).bpm; }
    // Segment number i over all chunks (i < segmentCount).
    const HostTempoSegment& segment(std::uint64_t i) const noexcept;

    // Installs the chunk list and rebuilds the three indexes and the count.
    // Only while the map is being built; allocates.
    void setChunks(std::vector<HostTempoChunkPtr> list);

    // A map from an ARA musical context, or null when it gives fewer than two
    // usable tempo entries or the rate is unusable. Message thread; allocates.
    static std::shared_ptr<HostTimeMap> fromMusicalContext(const std::vector<ContextTempoEntry>& tempo,
                                                           const std::vector<ContextBarSignature>& bars,
                                                           double sampleRate);
};

}  // namespace kv6::midi
