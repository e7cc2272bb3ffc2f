#pragma once
// What the stage driver keeps in the render engine between calls: the block's
// MIDI triggers and hits, the snapshot it holds, availability, transport
// continuity, the ramps and the per-segment feeds. Audio thread only, except
// where a member says otherwise; everything is sized at construction.
#include "audio/detect/LaneAnalysis.h"
#include "audio/engine/PollFeeds.h"
#include "audio/detect/SuppressedFrames.h"
#include "audio/midi/MidiInput.h"
#include "audio/midi/MidiOutput.h"
#include "audio/stage/HitEvents.h"
#include "audio/snapshot/ParamSnapshot.h"
#include "audio/block/TransportSegments.h"
#include "audio/chain/GainRamp.h"
#include "audio/stage/StageSegments.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace kv6::render {

// A lane's duck record turned into lengths at the engine's rate.
struct DuckState {
    DuckRecord record{};
    double rate = 44100.0;
    std::int32_t hold = 1;
    std::int32_t quarter = 1;
    std::int32_t depth = 0;
};

// Set by the block entry when its playback bookkeeping plans a resume.
struct ResumePoint {
    std::int64_t cursorPosition = -1;
    std::int64_t hostPosition = -1;
    std::int32_t countdown = 0;
    std::atomic<std::uint64_t> matches{0};
};

struct HostRateState {
    HostRateTracker tracker{};
    HostRateReport report{};
    std::uint8_t offRate = 0;  // the last report was locked or re-anchored (a rate other than one)
    std::atomic<std::uint64_t> rateChanges{0};
    std::atomic<std::uint64_t> rateBlocks{0};
    double ratio = 1.0;
    std::uint8_t publishedFlag = 0;
    std::uint8_t activeThisCall = 0;
};

struct ScheduledRange {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::uint8_t active = 0;
};

struct StageState {
    // Shared by both halves of the driver and the block render.
    MidiInputState midiInput{};  // the block render collects, the driver queues to the lanes
    std::int32_t midiBlockLength = 0;
    std::array<HitRecord, kMaxBlockHits + 1> hitList{};  // this call's hit events, for the MIDI output
    std::int32_t hitCount = 0;
    std::int64_t engineClock = 0;  // frames processed since the engine rebuild
    // The host timeline of a host that gives no playing position: the frames of the blocks
    // heard so far (not a render ahead of playback nor a pre-render's pieces), going on from
    // the transport's position after a block it played, and this block's start on it. The
    // block render moves both.
    std::int64_t heardFrames = 0;
    std::int64_t heardBlockStart = 0;
    std::uint64_t analysisFeedNs = 0;
    // Bit 0: the host transport played in the last block; the apply pass reads it.
    std::atomic<std::uint8_t> transportPlaying{0};
    // The pitch the audio side measured (Hz, 0 or less: none) and the one the
    // apply pass accepts from it (0: none).
    std::atomic<float> measuredPitch{0.0f};
    std::atomic<float> acceptedPitch{0.0f};
    // Where the segment loop's audio-thread events go (the block's event
    // queue, set by the block render; null: counted only).
    rt::AudioEventQueue<256>* audioEvents = nullptr;
    std::array<std::uint8_t, 2> availableFlags{};
    const SnapshotWorking* current = nullptr;  // the published record held for this call, else null
    std::uint8_t inputSource = 0;  // the block render's: 1 "Live", 2 model stems, else 0
    // The published lane analysis: the offline block render waits on it, the
    // segments play from it. Tell a new publication by its serial.
    map::AnalysisSlot analysisSlot;

    // Block preparation and transport.
    // `current` points into the snapshot exchange from the driver's take until
    // processSegments returns; the driver releases the exchange's read slot
    // itself afterwards, so the segment loop never releases it. The lanes take
    // their records from the held slot; only its globals are kept between calls.
    SnapshotGlobals globals{};  // the globals of the record last taken
    // The block render writes both every block; the lanes are unavailable
    // while a full kit is selected and its model worker has failed.
    std::uint8_t fullKitSelected = 0;
    std::uint8_t fullKitModelFailed = 0;
    std::uint64_t lastPublication = 0;
    std::int32_t lastSlot = -1;
    std::uint8_t sameSnapshot = 0;
    std::atomic<float> autoHatChoke{0.1f};  // the message thread's articulation sync writes it
    std::uint32_t lastChoke = 0;
    std::uint8_t handOverDone = 0;  // the rebuild clears it
    std::array<DuckState, 7> duckStates{};  // lanes 0-5, then the original signal
    GainRamp masterRamp{};
    std::uint64_t masterChanges = 0;
    float lastMasterGain = 1.0f;
    float originalMatchGain = 1.0f;
    std::uint8_t jumpAsReposition = 0;
    std::uint8_t hostRateTracking = 0;
    SegmentCursor segmentCursor{};
    BlockSegments segments{};  // this call's transport segments; the segment loop runs them
    std::uint8_t resumed = 0;  // this call matched a planned resume
    ResumePoint resumePoint{};
    std::int64_t lastBlockLength = 0;
    std::atomic<std::uint64_t> repositionCount{0};
    std::uint64_t loopWrapCount = 0;
    std::uint64_t playStartCount = 0;
    HostRateState hostRate{};
    std::uint8_t lastKind = 0;  // 0 continuous, 1 reposition, 2 loop wrap, 3 stopped
    std::uint8_t wasPlaying = 0;
    std::array<ScheduledRange, 6> scheduledRanges{};
    std::uint8_t analysisSource = 0;
    std::uint8_t lastAnalysisSource = 0;
    BlockRingClock blockRingClock{};
    // The map session's block history ring, fed while the analysis source is
    // 1 (set by the processor while no block runs; null: none).
    BlockHistoryRing* blockRing = nullptr;
    std::uint64_t midiQueueDrops = 0;  // triggers no lane queue took (full queues)
    // Queued MIDI triggers are timed on engineClock: the pass's segment start
    // must follow engineClock for them to sound at their block offset.

    // Segments, feeds and hit events.
    // The call's transport segments: the transport step points this at its plan
    // for the call; null runs the call as one segment at the host position.
    const BlockSegments* segmentPlan = nullptr;
    std::uint8_t hitEventsOn = 1;   // without it no hit events are made
    std::uint8_t profilingOn = 0;   // 1: the analysis feed's time goes into analysisFeedNs
    std::int32_t laneFilter = -1;   // -1 all lanes, else the only lane whose triggers become events
    std::array<PendingMeasureList, 6> pendingMeasures{};  // hat and tom triggers waiting for their window
    std::int64_t hitEventsDropped = 0;  // beyond a segment's or the block's 128
    // Where the lanes' decisions go for the poll's events (set by the block
    // render for the blocks that are heard; null: none written).
    poll::PollFeeds* pollFeeds = nullptr;
    std::int32_t segmentFrames = 0;
    std::array<RateFeed, 2> rateFeeds;  // lane 2 (hat), lane 3 (toms)
    std::array<float, kRateFeedScratch> feedScratch{};
    // Published records read inside the call; their epochs (and the analysis
    // slot's above) advance once per call.
    PublishSlot<MapRangeRecord> rangeSlot;
    std::array<map::SuppressionSlot, 6> suppressionSlots;
};

}  // namespace kv6::render
