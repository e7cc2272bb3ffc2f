#pragma once
// Room audio/pass: the six-lane pass, its lane stage and lane routines, kit-mode steps, output assembly.
//
// The six-lane pass: one segment of a block turned into lane hits and lane
// audio. It owns no thread and never blocks; everything it keeps lives in the
// engine record, sized before the first block.
#include "audio/lane/LaneStreams.h"
#include "audio/pass/Articulation.h"
#include "audio/pass/ClassVizWriter.h"
#include "audio/pass/KitModeSteps.h"
#include "audio/pass/LaneStage.h"
#include "audio/pass/MapCover.h"
#include "audio/pass/MapEvents.h"
#include "audio/pass/OutputAssembly.h"
#include "audio/pass/TriggerLink.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace kv6 {
class LaneEngine;
}

namespace kv6::render {

class LaneFanOut;

enum class EngineMode : std::uint8_t { Lookahead = 0, Live = 1, Kit = 2 };

struct LaneInputPair {
    const float* left = nullptr;
    const float* right = nullptr;
    std::int32_t length = 0;
};

// The segment's inputs, every pointer already advanced to the segment start.
struct BlockIoRecord {
    const float* mainLeft = nullptr;
    const float* mainRight = nullptr;
    std::int32_t mainLength = 0;
    std::array<LaneInputPair, kPassLanes> lanes{};
    LaneInputPair extra{};
    std::int32_t length = 0;  // the length the pass uses
    std::array<std::uint8_t, kPassLanes> inputPresent{};
    std::uint8_t noTimeline = 0;
    // Kit mode's networks frame their streams on this host timeline: the segment's position,
    // or without one where the segment lies among the heard frames (before 0 in an offline
    // render's priming).
    std::int64_t kitTimeline = kitsense::kNoTimeline;
    KitFeedInputs kitFeed{};  // kit mode: the classifier's inputs
};

struct OutputPair {
    float* left = nullptr;
    float* right = nullptr;
    std::int32_t length = 0;
    std::int64_t timeline = -1;  // the segment's host timeline position, -1 none
};

struct PassCounters {
    std::int64_t segments = 0;
    std::int64_t passThrough = 0;
    MapEventCounters mapEvents{};
    SuppressCounters suppression{};
    std::int64_t pretriggersSuppressed = 0;
    KitCounters kit{};
};

// The engine record: the engine's fields the pass reads and what it keeps
// from segment to segment.
struct EngineRecord {
    std::uint8_t engineActive = 0;
    EngineMode mode = EngineMode::Lookahead;
    // Set only around an offline render (under the callback lock): the lanes'
    // chains finish on its helpers. Null in real time.
    LaneFanOut* fanOut = nullptr;
    std::int64_t segmentStart = 0;
    std::int32_t lastLength = 0;  // of the previous segment, for a caller that runs one segment per block

    float clampPublished = 0.5f;  // written by the message thread
    float clampWorking = 0.5f;
    // (lane + 1) * 256 + stage of the previewed pre-trigger stage, 0 none; the
    // mixer writes it, the block reads it once (relaxed).
    std::atomic<std::uint16_t> scopeFocus{0};
    std::int32_t focusedLane = -1;
    std::array<std::uint8_t, kPassLanes> focusKind{};
    // Hat openness posted by the block render with its change counter, and the
    // hat lane's current and pending pairs.
    float opennessPosted = -1.0f;
    std::uint64_t opennessChanges = 0;
    std::uint64_t opennessSeen = 0;
    OpennessPair hatCurrent{};
    OpennessPair hatPending{};

    std::array<LanePassState, kPassLanes> lanes{};
    std::array<HoldQueue, kPassLanes> holds{};
    std::array<CaptureContinuity, kPassLanes> captures{};
    std::array<LaneFrontEnd, kPassLanes> fronts{};  // live front end, input chain and peak windows
    LaneStreamHandover laneStreams;  // the lanes' onset networks of the kit model, handed over whole
    std::array<LayerEngine*, kPassLanes> inlineEngines{};  // null: the lane has no kit
    // The input lane's kit-free detector and the lane it was made for (null,
    // -1: none; bound with the wiring and when the input lane moves), and the
    // lane it runs for this call: the input lane while it has no kit, outside
    // Kit mode (-1 none; the stage driver sets it). It detects for the capture
    // alone: the analysis feed reads it, the lane's hit list stays empty.
    LayerEngine* kitlessDetector = nullptr;
    std::int32_t kitlessDetectorLane = -1;
    std::int32_t kitlessLane = -1;
    std::array<LaneHandover*, kPassLanes> slots{};
    std::array<LaneStackState, kPassLanes> stacks{};  // what each lane's stacked steps keep
    // The lane engines whose chains render the lanes, with their output pairs;
    // a lane without an engine renders nothing.
    std::array<kv6::LaneEngine*, kPassLanes> laneEngines{};
    std::array<std::array<float*, 2>, kPassLanes> laneOutputs{};
    std::uint8_t attackDecimated = 1;

    // The committed map of this segment; null when none is bound. The pass
    // reads the pointer once per segment.
    const map::CommittedMap* map = nullptr;
    // 1: the segment runs with the bound map withheld (it must not play it).
    std::uint8_t mapWithheld = 0;
    // The lanes' two settings fingerprints, compared with the map's.
    std::array<std::array<std::int64_t, 2>, kPassLanes> fingerprints{};

    // Switches of the engine record (1 = on).
    std::uint8_t requestsOn = 1;            // articulation requests for map hits
    std::uint8_t reArticulateOn = 1;        // second measure of listed map hits
    std::uint8_t scoredReArticulateOn = 1;  // re-articulation of scored-window hits
    std::uint8_t pitchTrackingOn = 1;       // kit mode: kick pitch tracking
    std::uint8_t modelStemsOn = 1;          // kit mode: the model's rows to the lane chains
    std::uint8_t kitLaneFeedOn = 1;         // kit mode: the classifier's lane feed
    std::uint8_t outputStageOn = 1;
    std::uint8_t kitAuxBypassOn = 1;

    // Map playback: the block render's transport events of this segment and
    // the (type, key) pairs each lane has marked.
    const TransportEvent* transport = nullptr;
    std::int32_t transportCount = 0;
    std::array<TransportSeen, kPassLanes> transportSeen{};
    KickPitchTracker kickTracker{};
    KitBleedCheck bleedCheck{};

    // Hat (index 0) and toms (index 1) articulation, the measures it takes and
    // the requests of the hit editor.
    std::array<LaneArticulation, 2> articulation{};
    LaneMeasureHost* measureHost = nullptr;  // null: nothing is measured
    std::array<LaneMeasureState, 2> measureStates{};
    ArticulationRequestTable requests{};

    // Routes and the link between instances (the ring is the shared bus's);
    // null: no routes.
    TriggerLinkState* link = nullptr;
    double sampleRate = 48000.0;

    // The assembly of the lane outputs into the output pair; null: none. The
    // block render sets the fields of `assembly` the pass does not fill.
    OutputAssembly* outputs = nullptr;
    AssemblyInput assembly{};

    KitBlock kitBlock{};
    // Kit mode: the lanes' stems sample by sample, for the bleed check.
    std::array<StemSampleRing, kPassLanes> stems{};
    std::int64_t kitPosition = 0;  // running input position in kit mode
    std::array<std::int64_t, kPassLanes> completeUpTo{};
    // Kit mode: the classifier (null: none), the segment's kit-verdict flag
    // and the model output rows held while the pass runs.
    KitClassifierLink* classifier = nullptr;
    std::uint8_t kitVerdicts = 0;
    const ModelOutputRows* modelRows = nullptr;

    LaneGainHost gains{};
    std::array<std::array<float*, 2>, kPassLanes> directOuts{};
    std::int32_t activeLanes = 0;
    PassCounters counters{};

    // The trigger-range card's taps of the hat (0) and tom (1) lanes, sized with
    // the record and never resized, and the lane history each has passed.
    std::array<ClassVizTap, 2> vizTaps{};
    std::array<ClassVizWriterState, 2> vizWriters{};
};

// One segment through the six lanes: live stages, map suppression, due and
// map hits with transport markers, the kit-mode steps, received link triggers
// and the exclusive window, hat and toms articulation and requests, routes
// and link sends, lane gains, lane chains and the output assembly; the
// kit-less input lane's detection, also while the input passes through.
// `blockRecord` belongs to the stage driver and is not read. Audio thread,
// wait-free.
void processLanes(EngineRecord& pass, const BlockIoRecord& io, std::int64_t segmentStart, const void* blockRecord,
                  const MapEventRef* events, std::int32_t eventCount, const OutputPair& out) noexcept;

// Removes a hit's held copies from the stacked engines of a lane that have a
// kit (`slots` may be null). Audio thread, wait-free.
void dropStackedHits(LaneHandover* slots, const detect::HitRecord& hit) noexcept;

// Hat and toms lanes: carried hits back into the list, the articulation
// queue, then the re-articulation of listed hits. Audio thread, wait-free.
void runArticulationStages(EngineRecord& pass, std::int64_t segmentStart, std::int32_t frames) noexcept;

// Takes lane `lane`'s articulation settings from its applied lane settings:
// the trigger settings' position mode is the lane's articulation mode (0 none,
// 1 hat, 2 toms), `enabled` its automatic articulation, the three thresholds
// its splits and the missing-pitch fallback its toms fallback; the hat and
// toms lanes also keep the trigger settings, round robin and alternate hands
// for the sample choice of a re-articulated hit. Nothing outside lanes 0..5.
// Audio thread (the applied settings change at its own hand-over or under the
// callback lock), wait-free.
void takeLaneArticulation(EngineRecord& pass, int lane, const TriggerFrontEnd& front) noexcept;

}  // namespace kv6::render
