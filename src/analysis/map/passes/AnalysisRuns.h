#pragma once
// Room analysis/map/passes, the top of the map: work over a session from outside it
// (analysis runs and their commit, the timeline plan, the ARA reads, re-detection,
// the ring drain, the engine rebuild's half, hat rescoring, the lane settings store).
// Owner: the message thread; runs on workers, ARA reads on the ARA pass's thread.
// Includes every room of the map below it, runtime, platform and JUCE's formats.
//
// Analysis runs and their commit. A run analyses one lane of one source on a
// worker into an AnalysisRunResult; the message thread folds the result into
// the session under the span-mark protocol:
//   before the run  a LaneRangeRequest claims the lane's frames (Unanalysed and
//                   Stale become Queued), optionally after markLaneSpansStale;
//   the run         reads only its source, its settings copy and its cancel flag;
//   after the run   commitAnalysisResult settles the request's [start, end), or
//                   releaseLaneRanges gives every claimed piece back as Unanalysed.
//
// The span marks are the span set's tags: 0 Unanalysed, 1 Queued (claimed),
// 2 Settled (the stamp is the commit's session generation), 3 Stale.
//
// Threads: runAnalysisPass on any worker; everything that takes the session on
// the message thread only (none of it locks).
#include "analysis/map/records/LaneProfileList.h"
#include "analysis/map/records/MapRecords.h"
#include "analysis/map/records/SpanSets.h"
#include "analysis/map/session/LaneScan.h"
#include "analysis/map/session/ProfileStore.h"
#include "analysis/map/signal/PcmSources.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace kv6::map {

class MapSession;

// The settings a run is made with: the lane's analysis settings snapshot (the
// processor's snapshotLaneSettings fills it over the defaults).
using StandaloneSnapshot = LaneScanSettings;

// Which frames of which lane a run will replace. An all-zero request with
// `valid` false stands for no request.
struct LaneRangeRequest {
    std::uint8_t lane = 0;
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;  // the pieces claimed, in collection order
    bool valid = false;
};

// One profile holds 2304 floats of 4 bytes.
inline constexpr std::int64_t kProfileBytes = 9216;
// The byte budget of the standalone load and re-pass runs: 7281 profiles.
inline constexpr std::int64_t kStandaloneRunBudget = 67108864;

// The span transitions on one lane. Each clamps [start, end) to [0, length),
// does nothing when that is empty or the lane is outside 0..5, splits the spans
// at both bounds and joins touching equal neighbours afterwards.
// Message thread; allocates.
//   claim:  Unanalysed and Stale become Queued (stamp 0)
//   settle: Queued becomes Settled with the generation as stamp
//   clear:  Stale becomes Unanalysed
void claimLaneSpans(LaneSpanSet& table, int lane, std::int64_t start, std::int64_t end);
void settleLaneSpans(LaneSpanSet& table, int lane, std::int64_t start, std::int64_t end, std::int32_t generation);
void clearStaleLaneSpans(LaneSpanSet& table, int lane, std::int64_t start, std::int64_t end);

// Appends the pieces of [start, end) covered by the lane's spans of the mark
// (touching spans of that mark joined first), in span order.
// Message thread; allocates.
void collectLaneSpanPieces(const MapSession& session, int lane, SpanTag mark, std::int64_t start, std::int64_t end,
                           std::vector<std::pair<std::int64_t, std::int64_t>>& out);
void collectLaneSpanPieces(const LaneSpanSet& table, int lane, SpanTag mark, std::int64_t start, std::int64_t end,
                           std::vector<std::pair<std::int64_t, std::int64_t>>& out);

// {lane, 0, end}: the Unanalysed pieces of [0, end), then the Stale ones,
// claimed; valid. Frames another run holds (Queued) or that are Settled are
// not taken. Message thread; allocates.
LaneRangeRequest makeLaneRangeRequest(MapSession& session, int lane, std::int64_t end);

// Gives a valid request back: every piece it names ends Unanalysed (stamp 0)
// whatever its mark now is; hits are not touched. Message thread; allocates.
void releaseLaneRanges(MapSession& session, const LaneRangeRequest& request);

// Every Settled span of the lane in [0, end) becomes Stale.
// Message thread; allocates.
void markLaneSpansStale(MapSession& session, int lane, std::int64_t end);

// Removes the session's profile records of this lane and variant with a frame
// in [start, end), the order of the others kept. Message thread.
void dropLaneProfiles(LaneProfileList& records, int lane, int variant, std::int64_t start, std::int64_t end);

}  // namespace kv6::map

namespace kv6::ara {

// Everything one run found, filled only by the worker that made it and never
// written again once handed on (std::shared_ptr); every reader is on the
// message thread. `output.hits` and `output.profiles` name ids in `profiles`,
// which dies with the result.
struct AnalysisRunResult {
    map::LaneScanResult output;
    std::unique_ptr<map::ProfileStore> profiles;  // the run's own store; null: none
    bool cancelled = false;
};

}  // namespace kv6::ara

namespace kv6::map {

// The run's profile store capacity: a hit-list run holds one profile per
// listed frame plus one (none when the list is empty); any other run the budget
// over 9216 bytes, at least 1. Any thread, wait-free.
std::int64_t runStoreCapacity(bool hitListOnly, std::size_t hitFrames, std::int64_t byteBudget) noexcept;

// One lane's run over a source: a fresh store (see runStoreCapacity), the lane
// scan polled through cancel and progress, its output moved into the result
// (a hit-list run keeps no hits). False, with `cancelled` set and no store,
// when the cancel flag was set or the scan stopped early.
// Any worker; reads only the source, the settings, the flag; allocates.
bool runAnalysisPass(PcmSource& source, std::uint8_t lane, const StandaloneSnapshot& settings, bool hitListOnly,
                     std::int64_t byteBudget, const std::atomic<bool>* cancel, ara::AnalysisRunResult& result,
                     const std::function<void(double)>* progress);

// Folds a run's output into the lane for the request's ranges: curve and its
// coverage, the ranges' profile records and representative slot, the hits
// (profiles re-stored from runProfiles into the session's store; a hit
// with a profile and no onset gets the onset measured from it), the user's
// events in the ranges bound again, and the request's [start, end) settled
// with the generation. Nothing for a lane above 5 or an invalid request.
// Message thread; allocates.
void commitAnalysisResult(MapSession& session, int lane, const LaneScanResult& output, const LaneRangeRequest& request,
                          std::int32_t generation, const ProfileStore* runProfiles);

// Gives the lane's committed hits the profiles the run computed (profile
// records, the representative slot when unset, links into the session's
// store). Returns the hits that got a profile; 0 for a lane above 5 or
// without a store. Message thread; allocates.
int attachRunProfiles(MapSession& session, int lane, const LaneScanResult& output, const ProfileStore* runProfiles);

// Copies the run's curve records (and their sixteen band values) from hop
// max(0, firstHop) on into the lane's curve, growing it with zero records.
// Message thread; allocates.
void copyRunCurve(MapSession& session, int lane, const LaneScanResult& output);

}  // namespace kv6::map
