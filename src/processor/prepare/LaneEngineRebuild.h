#pragma once
// The processor's half of the lane engine rebuild: it turns the map session's
// live hits (live input) or committed map (Kit input) and the lanes' kits and
// settings into a new lane analysis, decides whether to publish it while the
// transport plays, hands the lanes their polarity decisions and the session
// its analysis jobs. The session calls it through its rebuild hook with the
// processor's callback lock and engine mutex held.
#include "analysis/map/session/MapSession.h"
#include "audio/detect/DetectorBuild.h"
#include "audio/detect/SuppressedFrames.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace kv6::render {
class RenderEngine;
}

namespace kv6::prepare {

// What the rebuild keeps between calls whose types belong to the detector
// build, so the session (below the audio layer) cannot hold them.
struct LaneRebuildState {
    detect::BuildCounterSink buildCounters;     // the live-input and map-suppression builds
    detect::BuildCounterSink kitBuildCounters;  // the Kit path's second build
    std::unique_ptr<map::LaneAnalysis> kitAnalysis;  // the last Kit-input analysis, for the hit editor
    std::vector<map::AnalysisJob> heldJobs;     // the last jobs not asked to be posted
    std::int32_t jobsHeldFromKit = 0;
    map::SuppressionState suppression;          // the suppressed-frame lists last published
};

// The background analysis the jobs go to: the session's hit re-analysis with
// the processor's host. Null: posted jobs go nowhere (they are still counted).
struct RebuildJobs {
    map::ReanalysisHost* host = nullptr;
};

// One rebuild (the session has already folded edit batches). Message thread
// or the session's owner at the moment, with the callback lock and engine
// mutex held; takes the hand-over mutex to publish; allocates. An allocation
// failure propagates and leaves the published analysis as it was.
void rebuildLaneEngine(map::MapSession& session, render::RenderEngine& engine, LaneRebuildState& state,
                       const RebuildJobs& jobs, std::uint8_t postJobs, std::uint8_t playing, std::uint8_t useProfiles);

// The build's hit set over a map state: its hits, its user edits as build
// events, the session's seed, and each hit's alignment cache read from its
// class fields for the lane's instrument. Message thread; allocates.
detect::HitSet hitSetOf(const map::MapSession& session, const map::MapStateRecord& state,
                        const map::LaneInputs& inputs);

// Writes the caches a build left in the hit set back into the class fields of
// the map state's hits. Message thread, wait-free.
void storeHitCaches(map::MapStateRecord& state, const detect::HitSet& set, const map::LaneInputs& inputs) noexcept;

}  // namespace kv6::prepare
