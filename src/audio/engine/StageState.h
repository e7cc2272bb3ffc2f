#pragma once
// What the stage driver keeps in the render engine between calls: the block's
// MIDI triggers and hits, the snapshot it holds, availability, transport
// continuity, the ramps and the per-segment feeds. Audio thread only, except
// where a member says otherwise; everything is sized at construction.
#include "audio/detect/LaneAnalysis.h"
#include "audio/detect/SuppressedFrames.h"
#include "audio/midi/MidiInput.h"
#include "audio/midi/MidiOutput.h"
#include "audio/render/HitEvents.h"
#include "audio/render/ParamSnapshot.h"
#include "audio/render/StageSegments.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace kv6::render {

struct StageState {
    // Shared by both halves of the driver and the block render.
    MidiInputState midiInput{};  // the block render collects, the driver queues to the lanes
    std::int32_t midiBlockLength = 0;
    std::array<HitRecord, kMaxBlockHits + 1> hitList{};  // this call's hit events, for the MIDI output
    std::int32_t hitCount = 0;
    std::int64_t engineClock = 0;  // frames processed since the engine rebuild
    std::uint64_t analysisFeedNs = 0;
    std::uint8_t transportPlaying = 0;
    std::array<std::uint8_t, 2> availableFlags{};
    const SnapshotWorking* current = nullptr;  // the published record held for this call, else null
    std::uint8_t inputSource = 0;  // the block render's: 1 "Live", 2 model stems, else 0
    // The published lane analysis: the offline block render waits on it, the
    // segments play from it. Tell a new publication by its serial.
    map::AnalysisSlot analysisSlot;

    // Block preparation and transport.

    // Segments, feeds and hit events.
    // The call's transport segments: the transport step points this at its plan
    // for the call; null runs the call as one segment at the host position.
    const BlockSegments* segmentPlan = nullptr;
    std::uint8_t hitEventsOn = 1;   // without it no hit events are made
    std::uint8_t profilingOn = 0;   // 1: the analysis feed's time goes into analysisFeedNs
    std::int32_t laneFilter = -1;   // -1 all lanes, else the only lane whose triggers become events
    std::array<PendingMeasureList, 6> pendingMeasures{};  // hat and tom triggers waiting for their window
    std::int64_t hitEventsDropped = 0;  // beyond the block's 128
    std::int32_t segmentFrames = 0;
    std::array<RateFeed, 2> rateFeeds;  // lane 2 (hat), lane 3 (toms)
    std::array<float, kRateFeedScratch> feedScratch{};
    // Published records read inside the call; their epochs (and the analysis
    // slot's above) advance once per call.
    PublishSlot<MapRangeRecord> rangeSlot;
    std::array<map::SuppressionSlot, 6> suppressionSlots;
};

}  // namespace kv6::render
