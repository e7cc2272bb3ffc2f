#pragma once
// Bringing a map session to a new session rate: its span sets, pending spans
// and map hits move to the new rate instead of being thrown away, and
// everything that only holds for the old rate (caches, indexes, feature lists,
// running jobs) is dropped.
#include "analysis/map/session/MapSession.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace kv6::map {

// new / g and old / g with g = gcd(old, new); 1:1 for a rate that is not positive.
struct RescaleRatio {
    std::int64_t to = 1;    // L
    std::int64_t from = 1;  // M
};
RescaleRatio rescaleRatio(std::int64_t oldRate, std::int64_t newRate) noexcept;

// v x L / M rounded half up, in 64-bit integers; kUnknownLength stays unknown.
std::int64_t rescale(std::int64_t v, RescaleRatio ratio) noexcept;

// The analysis oversampling factor at a rate: 1, or with reduce set above
// 50 kHz the first of 2, 4, 8 that brings the rate to 50 kHz or below
// (halving in single precision).
std::int32_t rateFactor(std::int32_t rate, bool reduce) noexcept;

// Rescales a span set in place: its length, every span (tag and stamp kept,
// empty spans dropped, a lane left without spans gets one Unanalysed span
// [0, length), then coalesced) and every pending list (normalised).
// Message thread; allocates.
void rescaleSpanSet(LaneSpanSet& set, RescaleRatio ratio);

// Moves a map state's hits and onset entries to the new rate. A hit with a known
// onset is moved by its onset, so the part of its window after the onset keeps
// its length in frames of the new factor; a hit whose frame moved is marked
// profile-stale. Hits that land on one frame are merged (the first kept).
// Message thread; allocates.
void rescaleMapHits(MapStateRecord& map, RescaleRatio ratio, std::int32_t oldFactor, std::int32_t newFactor);

// The three tuning values the block render reads for a lane, from the
// session's four stored values (a1, a0, b0, b1 in stored order 0, 2, 3, 1):
// a1 (outside 0..1: 0.187928) when the lane's engine flag is set, else b0
// (outside 0..1: 0.187928); a0 limited to 0..400 (NaN: 42); b1 (outside 0..1:
// 0) x 1.86 + 0.5.
std::array<float, 3> laneTuningValues(const std::array<float, 4>& stored, bool engineFlag) noexcept;

// The map threshold a session starts with. While a whole-track run's threshold
// is this one the user has set no line, and the level floor follows the lane's
// own hits (LaneScanSettings::floorFromLane 1), as the live detector's does, so
// a take's hits do not depend on its recording level; a line the user set is
// an absolute floor and the lane's own hits judge the rest (2). Any thread,
// wait-free.
inline constexpr float kDefaultMapThreshold = 0.187928f;
constexpr std::uint8_t floorFollowsLane(float minLevel) noexcept { return minLevel == kDefaultMapThreshold ? 1 : 2; }

// The lane's whole-track scan settings (the snapshot its source keeps) with the page's
// threshold, retrigger and detail: what a run of the lane's stage and a re-detect of its
// loaded take scan with. Any thread; allocates the copy.
LaneScanSettings laneScanWith(const LaneScanSettings& snapshot, float minLevel, float holdMs, float sensitivity);

// What the processor hands the session's rate preparation.
struct RatePreparation {
    std::int32_t rate = 44100;  // trunc(the engine's active rate)
    std::uint8_t reduceAnalysisRate = 1;
    std::uint8_t analysisFlag = 0;
    std::uint64_t baseSeed = 1;
    std::int64_t mapLookAhead = 0;      // the largest enabled latency slot, 0 for none
    std::int64_t lookAheadRequest = 0;  // the detectors' request at the current engine mode
    std::uint8_t warmUp = 0;
    // Empties the session's twelve lane index maps; and the state's stored hit tables.
    std::function<void()> clearLaneIndexMaps;
    std::function<void(std::int32_t rate)> resetStoredHitTables;
};

struct RatePreparationResult {
    bool wasPrepared = false;
    bool rescaled = false;
    bool cancelled = false;
    bool sameInactive = false;
    bool analysisMatch = false;
};

// This is the session's rate conversion that other rooms call MapSession::convertToRate
// (a restore converts its saved maps itself, by the exact rules of the map chunk,
// before they enter the session).
// The session's part of a preparation, up to marking it prepared and its views
// dirty; the processor then installs the hooks and applies the input mode.
RatePreparationResult prepareSessionRate(MapSession& session, const RatePreparation& in);

}  // namespace kv6::map
