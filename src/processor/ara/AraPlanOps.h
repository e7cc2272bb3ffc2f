#pragma once
// The change planner's small operations: the change tokens' join and counts,
// the key of what an instance analyses, the scope's track merge, the span
// table's coverage test, the carry-over test of a new region layout, the
// retry schedule of failed segments, and the join of changed ranges.
// Pure computations on their arguments; message thread.
#include "ara/AraDocument6.h"
#include "analysis/map/passes/TimelinePlan.h"
#include "processor/ara/AraLayout.h"

#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kv6::map {
class MapSession;
}

namespace kv6::ara {

// The text of a notification's token; kinds the planner does not know by name
// ("source-updated", "content-changed", "musical-context-changed") count as other.
const char* changeTokenText(AraNotification kind) noexcept;

// The nine known tokens in counting order: source added, removed, region
// added, removed, destroyed, source deactivated, reactivated, destroyed, region updated.
inline constexpr std::array<const char*, 9> kChangeTokens{
    "source-added",       "source-removed",     "region-added",     "region-removed",  "region-destroyed",
    "source-deactivated", "source-reactivated", "source-destroyed", "region-updated",
};

struct TokenCounts {
    std::string joined;  // the tokens with "+" between the non-empty ones
    std::array<std::int64_t, 9> known{};
    std::int64_t other = 0;
};
// Joins the tokens (an empty one adds no separator) and counts the joined
// text's parts exactly as written; anything else non-empty counts as other.
// Allocates.
TokenCounts countChangeTokens(const std::vector<std::string>& tokens);

// The 64-bit FNV-1a key of the in-scope sources (id, rate, length) and
// regions (times, track) that are not deactivated, and the controller's edit
// count; mix(mix(0x14650fb0739d0383, 0x4550), edit count) with nothing in
// scope. Allocates (the walk's records).
std::uint64_t araDocumentKey(const AraDocumentController6* controller, const AraScope& scope);

// A scope track: the region sequence and its order index.
struct ScopeTrack {
    const AraRegionSequence6* track = nullptr;
    std::int64_t order = 0;
    bool operator==(const ScopeTrack&) const = default;
};
// out = the pairs of a then b with a non-null, not yet listed track (first
// seen wins), stably sorted by order. Allocates.
void mergeScopeTracks(std::vector<ScopeTrack>& out, const std::vector<ScopeTrack>& a,
                      const std::vector<ScopeTrack>& b);

// The lane's analysed (settled) spans, touching ones joined, are one span over
// the whole bounded track length. False for lanes above 5 or an unbounded length.
bool laneCovered(const map::MapSession& session, int lane);

// What the carry-over test reads of the session and the document pass.
struct CarryState {
    bool busy = false;  // a pass is running
    const std::vector<LayoutPiece>* layout = nullptr;
    const std::vector<std::pair<std::int64_t, std::int64_t>>* covered = nullptr;
    std::int64_t analysisLength = 0;
};
// Whether every piece of the last layout is reproduced unchanged by the new
// one and the new one adds at least one gap that no old region id, no range
// ever covered and (unless allowBeyondEnd) nothing past the analysis length forbids.
bool canCarryResults(const CarryState& state, const std::vector<LayoutPiece>& plan, bool allowBeyondEnd);

// A planned segment's identity in the status map, and its status.
struct SegmentStatusKey {
    std::string sourceName;
    std::int64_t srcStart = 0;
    std::int64_t srcEnd = 0;
    std::int64_t pieceStart = 0;
    std::uint8_t lane = 0;
    bool operator==(const SegmentStatusKey&) const = default;
    // Where it plays first: the names, alike in their first bytes, come last.
    bool operator<(const SegmentStatusKey& o) const noexcept
    {
        if (pieceStart != o.pieceStart)
            return pieceStart < o.pieceStart;
        if (lane != o.lane)
            return lane < o.lane;
        if (srcStart != o.srcStart)
            return srcStart < o.srcStart;
        if (srcEnd != o.srcEnd)
            return srcEnd < o.srcEnd;
        return sourceName < o.sourceName;
    }
};
struct SegmentStatus {
    std::int64_t stamp = 0;
    std::int64_t sampleCount = 0;
    bool readable = false;
    std::int64_t generation = -1;
    bool done = false;
    std::int64_t doneStamp = 0;
    std::int64_t doneCount = 0;
    std::int64_t doneGeneration = -1;
    double retryAtMs = 0.0;
    std::int32_t retryCount = 0;
    std::uint64_t tick = 0;  // the planner's tick that last planned the segment
};
using SegmentStatusMap = std::map<SegmentStatusKey, SegmentStatus>;

// Clears done and sets retryAtMs to now + 1000, 2000, 4000, then 5000 ms by
// the failures so far; the count stops at 30. Returns retryAtMs. Allocates
// (a new entry).
double scheduleCurveRetry(SegmentStatusMap& statuses, const SegmentStatusKey& key, double nowMs);

// Records the track as the owner of the region's modification and, the
// first time and while the controller notifies, tells the host that the
// modification's content changed (flags 0x1E, the host told) and counts it.
// Nothing without a modification. Message thread; allocates.
struct OwnerContext {
    AraDocumentController6* controller = nullptr;
    const void* trackKey = nullptr;
    std::int64_t* counter = nullptr;
};
void noteModificationOwner(OwnerContext& context, const AraPlaybackRegion6& region);

}  // namespace kv6::ara
