#pragma once
// Whether the committed map covers a live hit: by a mark, a hit span or a
// listed map hit. The map session publishes the view; the pass only looks up.
#include "audio/hits/DetectorBHits.h"
#include "audio/pass/LaneRoutines.h"
#include "audio/pass/MapEvents.h"

#include <array>
#include <cstdint>
#include <limits>

namespace kv6::render {

// The cover test reads the committed map record directly: its marks, covered
// spans, listed hits and kit per lane, so there is one copy of each.
using MapMark = map::MapMark;
using MapSpan = map::MapSpan;

struct MapCover {
    bool covered = false;
    std::int64_t match = -1;
    std::int32_t tag = -1;
};

// Looks the hit up in the map. kind 0 are live hits; kind 4 counts only with
// `useMarks`. `laneKit` is the lane's kit identity. Audio thread, wait-free.
MapCover findMapCover(const map::CommittedMap& map, const void* laneKit, std::uint32_t lane, bool useMarks,
                      std::int64_t position, std::int64_t reference, std::uint8_t kind) noexcept;

struct SuppressCounters {
    std::int64_t suppressed = 0;
    std::int64_t withTag = 0;
};

// Removes the lane's listed hits the map covers, and their held copies from
// the stacked engines of `slots` (may be null); hits at offsets before
// `keepBefore` stay. Audio thread, wait-free.
void suppressCoveredHits(const map::CommittedMap& map, LanePassState& lane, LaneHandover* slots, bool useMarks,
                         SuppressCounters& counters, std::int32_t keepBefore = 0) noexcept;

// Removes the hits the lane's detector found in this segment but keeps back
// until their sound starts (the look-ahead outlasts the detection delay) when
// the map covers them: a found hit is judged in the segment that found it, as
// one listed at once is, also when it comes due after the transport stopped.
// Hits due before `keepBefore` (engine position) stay. Audio thread, wait-free.
void suppressCoveredWaiting(const map::CommittedMap& map, const LanePassState& lane, LaneHandover* slots,
                            bool useMarks, DueQueue<kEarlyHits>& waiting, std::int64_t segmentStart,
                            std::int32_t frames, SuppressCounters& counters,
                            std::int64_t keepBefore = std::numeric_limits<std::int64_t>::min()) noexcept;

struct SynthPretrigger;

// Removes the lane's synth pre-triggers of kind 1 the map covers (their cover
// position and reference, their source byte as kind); returns how many.
// Audio thread, wait-free.
std::int64_t suppressCoveredPretriggers(const map::CommittedMap& map, const LanePassState& lane, bool useMarks,
                                        SynthPretrigger* list, std::int32_t& count) noexcept;

}  // namespace kv6::render
