#pragma once
// Which parts of each lane's track are analysed, waiting or due again: tagged
// frame spans per lane, plus spans of feature-frame indices that say where a
// lane's per-frame features hold data. Pure list work on the message thread;
// the owner serialises every call, nothing locks.
#include "analysis/map/records/MapRecords.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kv6::map {

enum class SpanTag : std::uint8_t { Unanalysed = 0, Queued = 1, Settled = 2, Stale = 3 };

struct TaggedSpan {
    std::int64_t start = 0;
    std::int64_t end = 0;
    SpanTag tag = SpanTag::Unanalysed;
    std::int32_t stamp = 0;  // settled spans: the stamp they were settled with; else 0

    bool operator==(const TaggedSpan&) const = default;
};
using TaggedSpans = std::vector<TaggedSpan>;

// With a known length a lane's spans cover [0, length) without gaps.
struct LaneSpanSet {
    std::int64_t length = kUnknownLength;
    std::array<TaggedSpans, kLaneCount> spans;
    std::array<SpanList, kLaneCount> pending;  // analysed windows waiting for the lane commit
    std::array<std::uint8_t, kLaneCount> laneEnabled{1, 1, 1, 1, 1, 1};
};

// Per lane: features (one per feature frame of 256 decimated samples), sixteen
// quantised sub-peaks per feature frame, and the covered feature-frame ranges
// (disjoint, not touching, not kept sorted).
struct LaneFeatureSet {
    std::array<std::vector<FrameFeature>, kLaneCount> features;
    std::array<std::vector<std::int16_t>, kLaneCount> levels;
    std::array<SpanList, kLaneCount> covered;
};

// Every lane becomes one Unanalysed span [0, length) with nothing pending.
// Message thread; allocates.
void resetSpanSet(LaneSpanSet& set, std::int64_t length);

// Splits the span containing b (start < b < end) into [start, b) and [b, end).
// Message thread; allocates.
void splitSpansAt(TaggedSpans& spans, std::int64_t b);

// Splits at both clamped bounds of [start, end) and changes every span wholly
// inside whose tag is `from` to `to` with `stamp`; every span that changed is
// appended to `changed` when given. Message thread; allocates.
void retagRange(LaneSpanSet& set, int lane, std::int64_t start, std::int64_t end, SpanTag from, SpanTag to,
                std::int32_t stamp, SpanList* changed = nullptr);

// Settles the Unanalysed parts of [start, end) (clamped to [0, length)) with a
// stamp; every span that changed is appended to `changed` when given.
// Message thread; allocates.
void tagLaneSpans(LaneSpanSet& set, int lane, std::int64_t start, std::int64_t end, std::int32_t stamp,
                  SpanList* changed = nullptr);

// Turns the Settled parts of [start, end) into Stale (stamp 0).
// Message thread; allocates.
void cutLaneSpans(LaneSpanSet& set, int lane, std::int64_t start, std::int64_t end, SpanList* cut = nullptr);

// cutLaneSpans on every enabled lane; the union of what was cut, normalised.
// Message thread; allocates.
SpanList cutSettledSpans(LaneSpanSet& set, std::int64_t start, std::int64_t end);

// Drops empty spans and joins neighbours that touch with the same tag and stamp.
// Message thread; allocates.
void coalesceSpans(TaggedSpans& spans);

// The lane's spans that carry the tag, in order. Message thread; allocates.
SpanList spansWithTag(const LaneSpanSet& set, int lane, SpanTag tag);

// True when the length is known and no enabled lane holds a non-empty span that
// is not Settled. Message thread, wait-free.
bool allSpansSettled(const LaneSpanSet& set) noexcept;

// Adds or subtracts a range of feature-frame indices in covered[lane].
// Message thread; allocates.
void addLaneSpan(LaneFeatureSet& features, int lane, std::int64_t start, std::int64_t end);
void removeLaneSpan(LaneFeatureSet& features, int lane, std::int64_t start, std::int64_t end);

// A track-frame range [f, g) in feature frames of 256 x max(1, d) frames.
// Any thread, wait-free.
FrameSpan featureFrames(std::int64_t from, std::int64_t to, std::int64_t decimation) noexcept;

}  // namespace kv6::map
