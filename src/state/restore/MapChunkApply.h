#pragma once
// Putting a saved map chunk back into the live map session: decode, move the
// maps to the session's rate when they were saved at another, then replace the
// session's maps and drop everything it derived from the old ones. The rate
// move works on the decoded copies first, so a chunk that cannot be moved (a
// frame that does not fit 64 bits at the new rate) leaves the session as it was.
#include "analysis/map/session/MapSession.h"
#include "state/MapBlob.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace kv6::state {

// A rate ratio new/old reduced by their greatest common divisor to e/f.
struct FrameRatio {
    std::int64_t e = 1;
    std::int64_t f = 1;
};

// {new/g, old/g}; the identity when either rate is not positive. Any thread, wait-free.
FrameRatio frameRatio(std::int64_t oldRate, std::int64_t newRate) noexcept;

// x at the new rate: e x floor(x / f) + floor((f + 2e (x mod f)) / 2f), the
// exact product rounded half up, computed in 128 bits. The unbounded length
// stays unbounded; nullopt when the result does not fit (or would read as
// unbounded). Any thread, wait-free.
std::optional<std::int64_t> convertFrame(std::int64_t x, FrameRatio r) noexcept;

struct RateConversionStats {
    std::int32_t oldRate = 0;
    std::int32_t newRate = 0;
    std::uint64_t hits = 0;
    std::uint64_t hitsWithChoice = 0;
    std::uint64_t moved = 0;       // hits moved to resolve a collision
    std::uint64_t lostChoice = 0;  // hits whose choice was lost
    std::uint64_t choiceEntries = 0;
    std::uint64_t edits = 0;
    std::uint64_t approximate = 0;
    std::uint64_t spansKept = 0;
    std::uint64_t spansDropped = 0;
    std::array<std::map<std::int64_t, std::int64_t>, map::kLaneCount> hitFrames;  // old -> new
};

// Moves one map record to rate N (old decimation factor A, new J): hits with a
// choice keep their window's tail, collisions move later hits apart, the choice
// map and the edits follow. False, with the record unchanged, when a frame
// does not fit at the new rate. Nothing for N, the record's rate not positive
// or equal. Any thread, allocates.
bool rescaleMapRecord(RateConversionStats& stats, map::MapStateRecord& record, std::int32_t N, std::int32_t A,
                      std::int32_t J);

// Converts every span's start and end; spans left empty are dropped. False,
// lists unchanged, when a bound does not fit. Any thread, allocates.
bool rescaleSpanLists(MapSpanLists& lists, FrameRatio ratio, RateConversionStats& stats);

// Rebuilds a span set from saved span lists: a set of unbounded length takes
// the largest bounded end; each lane becomes [0, length) unanalysed with the
// saved spans painted over it in start order (tags of 4 and more paint as 0).
// Any thread, allocates.
void paintSpanLists(map::LaneSpanSet& set, const MapSpanLists& lists);

// For each lane that holds features, the settled spans of the set become
// covered feature-frame ranges (256 x the decimation factor frames each).
// Any thread, allocates.
void addSettledBlocks(map::LaneFeatureSet& features, const map::LaneSpanSet& set, std::int32_t decimation);

// Code 8 of applyMapChunk: a frame of the chunk does not fit at the session rate.
inline constexpr std::uint8_t kMapFrameRange = 8;

// Replaces the session's two maps with the chunk's. On a decode failure the
// result is {0, 5, the reader's message}; a chunk that cannot move to the
// session's rate gives {0, 8, message}; the session is unchanged in both.
// Message thread; locks (the analysis queue), allocates.
void applyMapChunk(MapChunkResult& result, map::MapSession& session, const std::uint8_t* chunk, std::size_t length);

// The session's queued analysis after a rate change: jobs made for another
// rate are dropped, the queue generation moves on and waiters wake.
// Any thread, locks.
void retimeAnalysisQueue(map::AnalysisQueue& queue, std::int32_t rate);

}  // namespace kv6::state
