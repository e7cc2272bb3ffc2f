#pragma once
// A piecewise signature of the document's audio: each region's signature
// (its source, offset, stretch), summed over the regions covering each piece
// of the timeline. Comparing two of them finds the ranges whose audio a host
// edit changed without moving it (another take, a swapped source, a stretch,
// a region placed on top). Pure computations; any thread.
#include "processor/ara/AraTimeline.h"

#include <cstdint>
#include <vector>

namespace kv6::ara {

struct SignaturePiece {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::uint64_t value = 0;
    bool operator==(const SignaturePiece&) const = default;
};

// The content key's FNV-1a over the source's identity string and rate (when
// the region has a source), the source offset in microseconds, the
// unstretched flag and, for a stretched region only, its playback start and
// both durations in microseconds; 1 in place of 0.
std::uint64_t regionSignature(const AraPlaybackRegion6& region, bool unstretched) noexcept;

// The SplitMix64 finalizer of signature + 0x9e3779b97f4a7c15.
std::uint64_t mixedSignature(std::uint64_t signature) noexcept;

// The pieces, sorted and non-overlapping, in each of which one set of records
// covers the timeline (from 0), with the wrapping sum of their mixed
// signatures (1 in place of 0); neighbours of equal value merge.
// signatures[j] belongs to records[j] (0 beyond the list). Allocates.
std::vector<SignaturePiece> documentSignature(const std::vector<AraRegionRecord>& records,
                                              const std::vector<std::uint64_t>& signatures);

// The ranges over which two signatures differ, merged where they touch; while
// the document is settling only their parts inside `covered` (sorted,
// disjoint) count. Allocates.
std::vector<SampleRange> changedRanges(const std::vector<SignaturePiece>& stored,
                                       const std::vector<SignaturePiece>& now, bool settled,
                                       const std::vector<SampleRange>& covered);

}  // namespace kv6::ara
