#pragma once
// The hit editor's backend: the one door through which the view model, its commands
// and its panels read and change the session's hit maps, edit log, detection
// settings, the lanes' kits and the session's audio. The session implementation
// works over the live processor session; without one the view model talks to its
// embedded EmptyBackend. Every operation has a default body that answers empty
// (sample rate 44100, decimation 1, no bank or mode binding, no hits, edits refused),
// so EmptyBackend is the base as it stands and a session overrides what it knows.
//
// Operations run on the message thread only. None throws for bad input: a lane above
// 5, a layer outside -1..63 or an unknown hit gives the empty answer. References and
// spans returned stay valid until the next operation that changes the backend.
//
// Names follow the backend's own description. The hit editor's model commands were
// first written against older names; this table maps them (old -> here):
//   HitKey.time -> HitKey.frame            blockFactor -> analysisDecimation
//   currentMode -> currentModeScope        setModeOverride -> bindModeScope
//   setKitView -> setViewMode              setBankOverride -> bindBank
//   removeAddedHit -> removeHitExact       dropEdit -> removeEdit
//   addHit(6 values) -> addHitFull         newHitLevel -> measureHitAt
//   baseHitMap -> audioMap                 suppressedHitTimes -> laneSuppressedFrames
//   lanePeaks/liveLanePeaks/sourcePeaks -> laneFrames/kitLaneFrames/liveFrames
//   lanePeakShapes/... -> laneFrameMarks/kitLaneFrameMarks/liveFrameMarks
//   capturedRanges -> laneCoverage         laneZemSummary -> laneZemCaption
//   roomChannelNames -> laneChannelNames   roomChannelFlags -> laneChannelPresence
//   slotRoomChannelFlags -> stackChannelPresence
//   laneDynamicGroups -> articulationSampleLevels
//   layerIdentity -> layerHandle           layerEnvelope -> layerWaveform
//   readLayerSettings/writeLayerSettings -> layerBlock/setLayerBlock
//   laneSampleNames -> articulationNames   laneSampleInUse -> articulationPresence
//   laneActiveSample/setLaneActiveSample -> currentArticulation/setCurrentArticulation
//   tomSampleMeasures -> tomArticulationPitches
//   hatSampleMeasures -> hatArticulationOpenness
//   laneClaimedMask -> pedalArticulationMask
//   hitDrumChoices -> laneClassifiedHits   laneArticulationMap -> laneDetectionView
//   bandLabel -> classSlot                 hitPlayedSample -> hitSampleName
//   laneKitHandle -> laneZemModel          laneSamples -> rawWindow
//   setStackInt/Pair/Byte/Tune -> setStackLevel/Range/Flag/Mix
//   playhead -> playheadPosition           livePlayhead -> liveNowPosition
//   playheadAgeMicros -> liveNowAgeMs (milliseconds now)
//   pendingDetections -> retriggerSuppressed  laneDetections -> laneLiveHits
//   sourceDetections -> liveHits           sourceDetectionSerial -> liveRevision
//   liveTrimmedSamples -> liveWindowStart  liveCaptureEpoch -> liveGeneration
//   sourceAudioReady -> liveCaptureFlag
//   detectionSerial -> contentRevision     sessionSerial -> analysisRevision
// A band label's name and detail are classSlot's fileName and articulationName; the
// lane's ArticulationMap is laneDetectionView after its class kind and switch; the
// tom pitch of a detected hit is its measure.
// Operations of other callers without a counterpart here come after the backend's own
// operations, each with an empty base answer.
// Kept under their old names, having no counterpart: isHitRemoved, layerSerial,
// slotStamp, stackChannelNames (was slotRoomChannelNames), laneEngineSerial,
// laneReplacementRows, sessionSource, laneMainLayer; and the shell's re-detect
// questions isLiveCapture, isCaptureEmpty, clearCapture, hasCommittedMap,
// swapStoredMap (the old detectRange is redetect, reanalyseMap is reanalyseKitMap).
//
// Meanings taken from the backend's description where the two differed:
// - edit kind 4 is the drum choice (its value the drum, its tier byte the tier) and
//   kind 5 the note length; an add edit's value is its note length. The lane cache
//   keeps them in LaneHit::sampleOverride (the tier byte) and LaneHit::choice;
// - laneChannelNames starts with the direct channel ("<kit> — Direct"), then one name
//   per room channel, and laneChannelPresence has one flag per entry of that list;
// - the live position's age is in milliseconds (liveNowAgeMs);
// - the frame marks (laneFrameMarks and the like) are sixteen 16-bit fine levels per
//   analysis frame, the detail lane's fine levels (level = value / 65535);
// - layerBlock/setLayerBlock carry no change flags;
// - the clock the session reads is the steady clock in seconds; ages and waits derived
//   from it are rounded to milliseconds where the interface hands them out.
//
// The records below are the editor's view of the map session's records; the map
// session keeps its own, larger ones under kv6::map.
#include "state/StateModel.h"
#include "ui/edit/model/EditTypes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kv6 {
class Instrument;
}

namespace kv6::ui::edit {

enum class HitEventKind : std::uint8_t {
    removeNear = 0,   // the hit nearest to the frame within 30 ms
    add = 1,
    move = 2,         // value: offset in samples
    velocity = 3,
    drum = 4,         // value: drum choice; tier: tier or 255
    noteLength = 5,   // value: note length
    removeExact = 6,  // the hit at exactly the frame
};

// One edit of a bank's log, in the order the edits were made. Fields an edit sets at
// creation: id, kind, lane, frame, signature, value, velocity, tier, measure and
// originalFrame; resolvedFrame -1, everything else 0.
struct HitEvent {
    std::uint32_t id = 0;
    std::uint8_t kind = 0;  // HitEventKind
    std::uint8_t lane = 0;
    std::int64_t frame = 0;
    std::int64_t signature = 0;  // recognises the hit later (from the lane's analysis frames)
    std::int64_t value = 0;
    float velocity = 0.0f;
    std::int64_t resolvedFrame = -1;  // the frame of the hit the event matched; -1 keeps frame
    std::uint8_t unresolved = 0;      // 1: no hit matched
    std::uint8_t flags = 0;           // kEventCarryOver, kEventCarriedOver, kEventLinkLost
    std::uint8_t tier = 255;          // 0..3, 255 none
    float measure = -1.0f;            // an added hit's measure, else -1
    std::int32_t linkId = 0;          // the timeline segment the event is linked to; 0 none
    double linkPos = 0.0;             // its place in that segment's source
    std::int64_t linkKey = 0;         // the segment's source key; -1 no segment under the event
    std::int64_t originalFrame = 0;   // frame at creation
};
inline constexpr std::uint8_t kEventCarryOver = 0x01;    // audio bank: carried over a re-analysis
inline constexpr std::uint8_t kEventCarriedOver = 0x20;  // kept through a re-analysis or moved by its link
inline constexpr std::uint8_t kEventLinkLost = 0x40;     // not matched to a hit while set

// Detection settings stored with each hit map. Values outside their range are
// replaced where they are stored (sanitised below).
struct DetectionParams {
    float mapThreshold = 0.187928f;  // 0..1
    float detail = 0.0f;             // 0..1
    float retriggerMs = 42.0f;       // 0..400
    float liveThreshold = 0.187928f; // 0..1
};

// The stored form of parameters: a threshold outside 0..1 or NaN becomes 0.187928, a
// detail outside 0..1 or NaN 0, a retrigger window above 400 ms 400, below 0 0 and
// NaN 42. Any thread, wait-free.
DetectionParams sanitised(const DetectionParams& p) noexcept;

// The detector's input of a re-detect.
struct DetectSettings {
    float threshold = 0.187928f;
    float detailFactor = 0.5f;  // detail x 1.86 + 0.5
    float retriggerMs = 42.0f;
    std::int32_t sampleRate = 44100;
    std::uint8_t adaptive = 0;
    std::int32_t decimation = 1;
    std::uint8_t trackOnsetMax = 0;
    std::uint8_t useStoredMarks = 0;
    std::uint8_t softOnsets = 0;
    std::uint8_t recheckRetriggers = 0;
    std::uint8_t acceptFlaggedRejects = 0;
    std::uint8_t usePreOnset = 0;
    std::uint8_t useFlagB = 0;
};

// What a re-detect would throw away, counted over a bank's edits.
struct RedetectLoss {
    std::int64_t addedHits = 0;    // added by hand, not removed again
    std::int64_t removedHits = 0;  // taken out exactly (remove or keep similar)
    std::int64_t otherEdits = 0;
    std::int64_t keptEdits = 0;    // survive a re-analysis
};

// A detected hit of a lane.
struct DetectedHit {
    std::int64_t frame = 0;
    float velocity = 0.0f;
    std::uint8_t flags = 0;  // bit 2 (kHiddenHit): hidden by the detector
    float level = 0.0f;
    std::uint32_t onsetOffset = 0xffffffffu;  // 0..2303 inside the detection window, else unknown
    float measure = -1.0f;  // the tom pitch (Hz) or hi-hat openness of the hit; -1 none
};
inline constexpr std::uint8_t kHiddenHit = 4;
inline constexpr std::uint32_t kDetectionWindow = 2304;

// A hit the user added, keyed by its frame in the lane's added-hit map.
struct AddedHit {
    std::int32_t onsetOffset = -1;
};

struct LaneHitTable {
    std::vector<DetectedHit> hits;             // sorted by frame
    std::map<std::int64_t, AddedHit> added;   // frame -> the added hit
};

// One bank's hit map.
struct HitMap {
    std::uint32_t sampleRate = 44100;
    std::int32_t headerWord = 1;
    std::int64_t decimation = 1;  // of the bank's analysis frames, at least 1
    std::int32_t revision = 0;    // increased by each re-detection of a lane
    std::int32_t nextEventId = 1;
    std::int64_t length = 0;  // the largest int64 when the map has no end
    std::array<LaneHitTable, kEditLanes> hits;
    std::array<std::uint8_t, kEditLanes> laneEnabled{1, 1, 1, 1, 1, 1};
    std::vector<HitEvent> events;
    DetectionParams detection;
};

// One analysis step of a lane: 256 x decimation samples. Five 32-bit fields; the
// second is the step's peak level.
struct AnalysisFrame {
    float onset = 0.0f;
    float level = 0.0f;
    float rms = 0.0f;
    float markStrength = 0.0f;
    std::uint16_t markScore = 0;
    std::uint8_t markOffset = 0;
    std::uint8_t flags = 0;
};
static_assert(sizeof(AnalysisFrame) == 20, "five 32-bit fields");

struct CoverageSpan {
    std::int64_t start = 0;
    std::int64_t end = 0;
};

struct ZemCaption {
    bool valid = false;
    std::string name, countText, formatLabel;
};

struct LayerWaveform {
    std::vector<float> values;
    double seconds = 0.0;
};

struct HitSampleName {
    std::string kitName;
    std::int32_t sampleNumber = 0;
    std::int32_t variant = 0;
};

struct ClassifiedHit {
    std::uint8_t lane = 0;
    std::int64_t frame = 0;
    std::int64_t triggerFrame = 0;
    std::int32_t articulation = 0;  // 1-based
    std::int32_t zone = 0;          // toms 0..3, hi-hat 0..2, negative none
    std::int32_t detail = 0;
    bool scored = false;            // the trigger carried a score
};

// The classification part of a lane's detection settings, in the record's order:
// the class kind and switch, then the band set-up the hit editor reads as the lane's
// ArticulationMap.
struct LaneDetectionView {
    std::uint8_t classKind = 0;  // 1 hi-hat, 2 toms
    std::uint8_t classOn = 0;
    std::uint8_t midWhenUnmeasured = 0;
    std::uint8_t excludeClaimed = 0;
    std::array<float, 3> thresholds{};
    std::array<std::uint8_t, 4> bandSample{};
    std::uint16_t allowedMask = 0;
    std::array<std::int8_t, 15> ladderSplits{};
    std::array<std::uint8_t, 16> ladderOrder{};
};

struct CandidateMark {
    std::int64_t frame = 0;
    float level = 0.0f;
};

// A hit the retrigger window suppresses.
struct SuppressedHit {
    std::int64_t frame = 0;
    float velocity = 0.0f;
};

// The newest trigger of the watched layer taps.
struct MonitorReading {
    float level = 0.0f;
    double ageSeconds = 0.0;
    std::int32_t sampleNumber = 0;
    bool valid = false;
};

// One played sample of a lane.
struct TriggerMark {
    std::int64_t offset = 0;  // session frame where the sample starts
    std::int32_t sampleNumber = 0;
    float shift = 0.0f;  // start shift minus start frame
    float gain = 0.0f;   // a magnitude
    std::uint8_t lane = 0;
    std::int64_t key = 0;  // the hit frame the trigger belongs to, when keyValid
    bool keyValid = false;
};

// Interleaved audio with its channel count.
struct AudioWindow {
    std::vector<float> samples;
    std::int32_t channels = 1;
};

// A span of session samples, end exclusive.
struct Span {
    std::int64_t start = 0;
    std::int64_t end = 0;
};

// Whether "Recalculating hit points…" is to be shown, and the clock (seconds) it was
// decided at.
struct AnalysisBusyState {
    bool busy = false;
    double now = 0.0;
};

inline constexpr std::size_t kHitFeatureCount = 1726;

struct LiveHitMark {
    std::int64_t displayFrame = 0;
    float level = 0.0f;
    std::int64_t delta = 0;
};

struct LanePitch {
    float pitch = 0.0f;
    float speed = 0.0f;
    bool pitchLock = false;
};

struct ReplacementRow {
    std::int32_t rowId = 0;
};

class EditBackend {
public:
    // One stacked kit of a lane.
    struct StackSlotInfo {
        std::int32_t slot = 0;  // 0..63; not necessarily the position in the list
        std::string name;
        const void* model = nullptr;  // the slot's loaded kit, null when none
        std::int32_t level = 100;     // 0..100
        std::uint8_t byteSetting = 0;
        std::uint64_t key = 0;        // follows the kit when its slot moves
        bool ownTune = false;
        float pitch = 0.0f;  // -12..12
        float speed = 0.0f;  // -12..12
        bool locked = false;
    };
    // A hi-hat or tom class row's kit.
    struct ClassSlotInfo {
        bool found = false;
        std::string fileName, articulationName;
        std::int32_t option = 0;
    };
    // Decoded peaks of one kit sample; built by the session's decoder.
    struct ReplacementPeaks;
    // What the engine played for a hit (the audition of a selected hit).
    struct HitAuditionFacts {
        bool found = false;
        std::string kitName;
        std::int32_t sampleNumber = 0;  // 1-based
        std::uint8_t lane = 0;
        std::int64_t offset = 0;        // session frame where playback starts
        std::int64_t nextTrigger = -1;  // the lane's next played sample after offset
        std::int64_t nextHit = -1;      // the refined position of the next hit
        float level = 0.0f, altLevel = 0.0f;
        bool usePeak = false;
        float gain = 1.0f;
        float blend = 1.0f;
        bool hasAudio = false;
        std::int32_t startFrame = 0;
        float startShift = 0.0f;
        std::int32_t sampleRate = 0;
    };

    // Told on the message thread when background work changed an answer.
    std::function<void()> onAsyncChange;

    virtual ~EditBackend() = default;

    // --- hit map and binding
    virtual const HitMap& hitMap();
    virtual const HitMap& viewHitMap() { return hitMap(); }
    virtual std::uint32_t sampleRate() { return 44100; }
    virtual std::int32_t analysisDecimation() { return 1; }
    // The bank edits go to: the bound bank, else the active one (1 in the KIT input mode).
    virtual std::int32_t currentBank() { return 0; }
    // The input-mode family of the panel settings (0 or 1); -1 without a session.
    virtual std::int32_t currentModeScope() { return -1; }
    // Binds a family (-1 ends the binding); answers the previous binding.
    virtual std::int32_t bindModeScope(std::int32_t /*scope*/) { return -1; }
    virtual void setViewMode(bool /*kitView*/, bool /*kitBank*/) {}
    // Whether the KIT input mode's views show a bank's hits (the standalone kit pass's
    // committed lanes); without that they show none.
    virtual bool kitHitsShown() { return false; }
    // Binds reads and edits to a bank (-1 ends the binding); answers the previous one.
    virtual std::int32_t bindBank(std::int32_t /*bank*/) { return -1; }

    // --- hit edits: each appends one event to the current bank; 0 means refused
    virtual std::uint32_t removeHit(std::uint8_t /*lane*/, std::int64_t /*frame*/) { return 0; }
    virtual std::uint32_t removeHitExact(std::uint8_t /*lane*/, std::int64_t /*frame*/) { return 0; }
    virtual std::uint32_t addHit(std::uint8_t /*lane*/, std::int64_t /*frame*/, std::int64_t /*length*/,
                                 float /*velocity*/)
    {
        return 0;
    }
    virtual std::uint32_t moveHit(std::uint8_t /*lane*/, std::int64_t /*frame*/, std::int64_t /*offset*/) { return 0; }
    virtual std::uint32_t setHitVelocity(std::uint8_t /*lane*/, std::int64_t /*frame*/, float /*velocity*/) { return 0; }
    virtual std::uint32_t setHitDrum(std::uint8_t /*lane*/, std::int64_t /*frame*/, std::int32_t /*drum*/) { return 0; }
    virtual std::uint32_t setNoteLength(std::uint8_t /*lane*/, std::int64_t /*frame*/, std::int64_t /*length*/)
    {
        return 0;
    }
    // Deletes one event of the current bank's log: how every edit is undone.
    virtual bool removeEdit(std::uint32_t /*eventId*/) { return false; }
    virtual void removeEdits(const std::uint32_t* ids, std::size_t count);
    // Gives event oldId of the current bank's log the id newId, so that ids other undo
    // steps hold stay valid; false (nothing changed) when newId is 0 or in use, or
    // oldId is not there. Message thread; no lock.
    virtual bool reassignEventId(std::uint32_t /*oldId*/, std::uint32_t /*newId*/) { return false; }
    // A counted batch: engine rebuilds wait for the outermost end.
    virtual void beginBatch() {}
    virtual void endBatch() {}

    // --- detection and analysis state
    // Bank 0's hit map whatever bank is current (read for its detection settings).
    virtual const HitMap& audioMap() { return viewHitMap(); }
    // Stores the parameters in bank 0 (sanitised) and rebuilds the lane engines.
    virtual void setDetectionParams(const DetectionParams&) {}
    // Stores them the same way and hands them to the live detectors, without a rebuild.
    virtual void applyDetectionParams(const DetectionParams& p) { setDetectionParams(p); }
    // Re-detects the lane in [start, end) and splices the result into bank 0.
    virtual void redetect(std::uint8_t /*lane*/, std::int64_t /*start*/, std::int64_t /*end*/, const DetectSettings&) {}
    // Holds the lanes' background analysis (true) or lets it resume (false).
    virtual void setAnalysisHold(bool /*hold*/) {}
    virtual AnalysisBusyState analysisBusy() { return {}; }
    virtual bool useStoredMarks() { return false; }
    virtual bool softOnsets() { return false; }
    virtual bool classifierActive() { return false; }
    virtual bool acceptFlaggedRejects() { return false; }
    virtual bool usePreOnset() { return false; }
    virtual bool useFlagB() { return false; }
    // Sorted frames of detected hits the lane hides.
    virtual std::vector<std::int64_t> laneSuppressedFrames(std::uint8_t /*lane*/) { return {}; }
    // Every hit of every enabled lane of bank 0 carries the settled mark.
    virtual bool allHitsSettled() { return true; }
    // Asks the processor to read the track's audio from the host; true when a read started.
    virtual bool requestHostRead() { return false; }
    virtual bool canRequestHostRead() { return false; }
    virtual bool reanalyseAudioMap() { return false; }
    virtual RedetectLoss redetectLoss(bool /*kitOnly*/) { return {}; }
    virtual bool reanalyseKitMap() { return false; }
    // The processor is bound to the host's audio of the track.
    virtual bool hasHostAudioSource() { return false; }
    // Changes whenever the committed hit map changes.
    virtual std::uint64_t hitMapSerial() { return 0; }
    virtual std::int64_t contentRevision() { return 0; }
    virtual std::int64_t analysisRevision() { return 0; }
    virtual std::span<const AnalysisFrame> laneFrames(std::uint8_t /*lane*/) { return {}; }
    // Sixteen fine levels per frame of laneFrames, each over a sixteenth of its samples.
    virtual std::span<const std::uint16_t> laneFrameMarks(std::uint8_t /*lane*/) { return {}; }
    virtual std::span<const AnalysisFrame> kitLaneFrames(std::uint8_t /*lane*/) { return {}; }
    // Raised whenever the frames laneFrames (kitBank false) or kitLaneFrames (kitBank
    // true) answer for the lane, or their marks, change, so a caller can skip an unchanged lane without
    // reading its frames; -1 when the backend keeps no such count (callers then compare
    // the frames). Message thread; no lock; may allocate.
    virtual std::int64_t laneFramesRevision(std::uint8_t /*lane*/, bool /*kitBank*/) { return -1; }
    // How many leading frames (with their marks) are still those of revision `since` of
    // the same lane and bank (all of them when nothing changed since), so new data costs only its own
    // length; 0 when the backend does not know. Message thread; no lock; may allocate.
    virtual std::size_t laneFramesUnchanged(std::uint8_t /*lane*/, bool /*kitBank*/, std::int64_t /*since*/)
    {
        return 0;
    }
    virtual std::span<const std::uint16_t> kitLaneFrameMarks(std::uint8_t /*lane*/) { return {}; }
    virtual std::vector<CoverageSpan> laneCoverage(std::uint8_t /*lane*/, bool /*kitBank*/) { return {}; }

    // --- kits, articulations, layers (layer -1 = the main kit, 0..63 = a stack slot)
    virtual ZemCaption laneZemCaption(std::uint8_t /*lane*/) { return {}; }
    virtual std::vector<std::string> laneChannelNames(std::uint8_t /*lane*/) { return {}; }
    virtual std::vector<bool> laneChannelPresence(std::uint8_t /*lane*/) { return {}; }
    virtual std::vector<bool> stackChannelPresence(std::uint8_t /*lane*/, std::int32_t /*slot*/) { return {}; }
    virtual std::vector<std::pair<std::int32_t, float>> articulationSampleLevels(std::uint8_t /*lane*/,
                                                                                std::int32_t /*layer*/)
    {
        return {};
    }
    // Chooses whose trigger taps pollMonitor reads: one layer, or with layer -1 the main
    // kit and all 64 stack slots; a lane above 5 clears.
    virtual void setMonitorTarget(std::uint8_t /*lane*/, std::int32_t /*layer*/) {}
    virtual MonitorReading pollMonitor() { return {}; }
    // Identity of what is loaded in the layer; changes when something else is loaded.
    virtual const void* layerHandle(std::uint8_t /*lane*/, std::int32_t /*layer*/) { return nullptr; }
    virtual LayerWaveform layerWaveform(std::uint8_t /*lane*/, std::int32_t /*layer*/) { return {}; }
    virtual bool isPlaying() { return false; }

    // --- hit samples and audio
    virtual HitAuditionFacts hitSampleFacts(const HitKey&, std::int64_t /*triggerFrame*/) { return {}; }
    virtual HitSampleName hitSampleName(const HitKey&, std::int64_t /*triggerFrame*/) { return {}; }
    virtual std::int64_t triggerCount() { return 0; }
    virtual const void* laneZemModel(std::uint8_t /*lane*/) { return nullptr; }
    // For each triggered hit of the lane: sample, time offset and gain.
    virtual std::vector<TriggerMark> laneTriggers(std::uint8_t /*lane*/) { return {}; }
    // The lane's input audio, NaN where nothing is known.
    virtual std::vector<float> rawWindow(std::uint8_t /*lane*/, std::int64_t /*start*/, std::int64_t /*count*/)
    {
        return {};
    }
    // The same with 0 where nothing is known and every NaN replaced by 0.
    virtual std::vector<float> monoWindow(std::uint8_t /*lane*/, std::int64_t /*start*/, std::int64_t /*count*/)
    {
        return {};
    }
    // Interleaved input audio with its channel count (1 or 2).
    virtual AudioWindow audioWindow(std::uint8_t lane, std::int64_t start, std::int64_t count);
    // Writes the hit's 1726 feature values: 2 written, 1 not available yet (ask again
    // later), 0 unavailable.
    virtual std::int32_t hitFeatures(const HitKey&, float* /*out*/, std::size_t /*capacity*/) { return 0; }
    virtual std::int64_t featureRevision() { return 0; }
    // First frame of the hit's feature window, -1 when unknown: the hit's anchor time.
    virtual std::int64_t hitFeatureStart(const HitKey&) { return -1; }
    // Whether the session can hear hits now, so a hit without features is one it has
    // not heard yet (the similar-hit finder's notice); read once per scan.
    virtual bool hearingFlag() { return false; }
    virtual bool featuresEnabled() { return false; }
    virtual std::shared_ptr<const ReplacementPeaks> replacementPeaks(std::uint8_t /*lane*/, std::int32_t /*sample*/)
    {
        return nullptr;
    }
    virtual const Instrument* laneInstrument(std::uint8_t /*lane*/) { return nullptr; }

    // --- panels, stacks, class slots, articulations
    virtual std::uint64_t panelSerial() { return 0; }
    virtual std::vector<StackSlotInfo> stackSlots(std::uint8_t /*lane*/) { return {}; }
    virtual const void* stackSlotModel(std::uint8_t lane, std::int32_t slot);
    // Without a session: every channel 0 dB, flags clear, mix 100, curve 1, envelope
    // unset; link 0, the setting byte 2, velocity ranges 0..127 and 0..127.
    virtual state::LayerBlock layerBlock(std::uint8_t /*lane*/, std::int32_t /*layer*/) { return {}; }
    virtual void setLayerBlock(std::uint8_t /*lane*/, std::int32_t /*layer*/, const state::LayerBlock&) {}
    virtual std::vector<std::string> layerSampleNames(std::uint8_t /*lane*/, std::int32_t /*layer*/) { return {}; }
    virtual ClassSlotInfo classSlot(std::uint8_t /*lane*/, std::int32_t /*slot*/) { return {}; }
    // Opens the kit chooser of a hi-hat or tom row.
    virtual void openRowZemChooser(std::uint8_t /*lane*/, std::int32_t /*row*/) {}
    // Puts a hi-hat or tom row back on the lane's main kit.
    virtual void resetRowZem(std::uint8_t /*lane*/, std::int32_t /*row*/) {}
    virtual std::vector<std::string> articulationNames(std::uint8_t /*lane*/) { return {}; }
    virtual std::int32_t currentArticulation(std::uint8_t /*lane*/) { return 1; }
    virtual void setCurrentArticulation(std::uint8_t /*lane*/, std::int32_t /*articulation*/) {}
    virtual std::vector<bool> articulationPresence(std::uint8_t lane);
    virtual std::vector<float> tomArticulationPitches(std::uint8_t /*lane*/) { return {}; }
    virtual std::vector<float> hatArticulationOpenness(std::uint8_t /*lane*/) { return {}; }
    virtual std::uint16_t pedalArticulationMask(std::uint8_t lane);
    virtual std::vector<ClassifiedHit> laneClassifiedHits(std::uint8_t /*lane*/) { return {}; }
    virtual LaneDetectionView laneDetectionView(std::uint8_t /*lane*/) { return {}; }
    // Hi-hat or tom measure of the input at a frame, -1 when unavailable.
    virtual float measureHitAt(std::uint8_t /*lane*/, std::int64_t /*frame*/) { return -1.0f; }
    virtual std::uint32_t addHitFull(std::uint8_t lane, std::int64_t frame, std::int64_t length, std::int32_t /*tier*/,
                                     float velocity, float /*measure*/)
    {
        return addHit(lane, frame, length, velocity);
    }
    virtual std::uint32_t setHitDrumTier(std::uint8_t lane, std::int64_t frame, std::int32_t drum,
                                         std::int32_t /*tier*/)
    {
        return setHitDrum(lane, frame, drum);
    }
    virtual void addStackSlot(std::uint8_t /*lane*/) {}
    virtual void removeStackSlot(std::uint8_t /*lane*/, std::int32_t /*slot*/) {}
    virtual void setStackLevel(std::uint8_t /*lane*/, std::int32_t /*slot*/, std::int32_t /*level*/) {}
    virtual void setStackRange(std::uint8_t /*lane*/, std::int32_t /*slot*/, std::int32_t /*low*/, std::int32_t /*high*/)
    {
    }
    virtual void setStackFlag(std::uint8_t /*lane*/, std::int32_t /*slot*/, std::uint8_t /*value*/) {}
    virtual void setStackMix(std::uint8_t /*lane*/, std::int32_t /*slot*/, bool /*ownTune*/, float /*pitch*/,
                             float /*speed*/, bool /*locked*/)
    {
    }
    virtual LanePitch lanePitch(std::uint8_t /*lane*/) { return {}; }

    // --- transport and live capture
    virtual std::int64_t playPosition() { return -1; }
    virtual Span loopSpan() { return {}; }
    virtual std::int64_t playheadPosition() { return playPosition(); }
    // The detector over the whole bank-0 lane: onsets that made no hit.
    virtual std::vector<CandidateMark> detectCandidates(std::uint8_t /*lane*/) { return {}; }
    virtual std::vector<SuppressedHit> retriggerSuppressed(std::uint8_t /*lane*/) { return {}; }
    virtual std::vector<LiveHitMark> laneLiveHits(std::uint8_t /*lane*/) { return {}; }
    virtual std::span<const AnalysisFrame> liveFrames() { return {}; }
    virtual std::span<const std::uint16_t> liveFrameMarks() { return {}; }
    // laneFramesRevision's count for liveFrames.
    virtual std::int64_t liveFramesRevision() { return -1; }
    virtual std::size_t liveFramesUnchanged(std::int64_t /*since*/) { return 0; }
    virtual std::vector<LiveHitMark> liveHits() { return {}; }
    virtual std::int64_t liveNowPosition() { return -1; }
    virtual std::int64_t liveNowAgeMs(std::int64_t /*position*/) { return 0; }
    virtual std::int64_t liveRevision() { return 0; }
    virtual std::int64_t liveWindowStart() { return 0; }
    virtual std::uint32_t liveGeneration() { return 0; }
    virtual bool liveCaptureFlag() { return false; }
    // Moves newly captured blocks into the live window.
    virtual void pumpLiveCapture() {}

    // --- hit editor questions without another name
    // Whether a detected hit starts out removed in the lane cache.
    virtual bool isHitRemoved(const LaneHit&) { return false; }
    // Serial of the layer configuration (what is loaded where).
    virtual std::uint64_t layerSerial() { return 0; }
    // The key of the kit stacked in a slot: by default the key of the stackSlots entry
    // with that slot; 0 above 63 or when empty.
    virtual std::uint64_t slotStamp(std::uint8_t lane, std::int32_t slot);
    virtual std::vector<std::string> stackChannelNames(std::uint8_t /*lane*/, std::int32_t /*slot*/) { return {}; }
    virtual std::uint64_t laneEngineSerial() { return 0; }
    virtual std::vector<ReplacementRow> laneReplacementRows(std::uint8_t /*lane*/) { return {}; }
    virtual const void* sessionSource() { return nullptr; }
    virtual const void* laneMainLayer(std::uint8_t /*lane*/) { return nullptr; }

    // --- the shell's re-detect
    virtual bool isLiveCapture() { return false; }
    virtual bool isCaptureEmpty() { return true; }
    // True when the live capture and its triggers were cleared.
    virtual bool clearCapture() { return false; }
    virtual bool hasCommittedMap() { return false; }
    // True when a stored alternative map was swapped in.
    virtual bool swapStoredMap() { return false; }

    // --- other callers' questions, answered empty here
    // The analysis stamp, read under the session's lock; the capture token.
    virtual std::uint64_t analysisStamp() { return 0; }
    virtual std::uint64_t captureToken() { return 0; }
    // The live view's capture status (0 none); a change re-reads the wave status text.
    virtual std::uint8_t waveStatusByte() { return 0; }
    // The stack slot being previewed (-1 none) and the live-follow switch.
    virtual void selectPreviewedStackSlot(std::uint8_t /*lane*/, std::int32_t /*slot*/) {}
    virtual void setLiveFollow(bool /*follow*/) {}
};

// The peak envelopes of a decoded kit sample (at most three seconds of it); shared
// and never changed once published.
struct EditBackend::ReplacementPeaks {
    std::int32_t framesPerBin = 16;
    std::int32_t sampleRate = 44100;  // the rate the sample was decoded at
    std::vector<float> binPeaks;      // framePeaks reduced by maximum over 16 frames
    std::vector<float> framePeaks;    // largest |x| over the read channels, per frame
};

// Binds a bank for a scope and puts the previous binding back when the scope ends,
// also when it ends by an exception. Message thread.
class ScopedBankBinding {
public:
    ScopedBankBinding(EditBackend& backend, std::int32_t bank) : backend_(backend), previous_(backend.bindBank(bank)) {}
    ~ScopedBankBinding() { restore(); }
    ScopedBankBinding(const ScopedBankBinding&) = delete;
    ScopedBankBinding& operator=(const ScopedBankBinding&) = delete;
    // Puts the previous binding back now; later calls and the destructor do nothing.
    void restore()
    {
        if (!restored_) {
            restored_ = true;
            backend_.bindBank(previous_);
        }
    }
    std::int32_t previous() const noexcept { return previous_; }

private:
    EditBackend& backend_;
    std::int32_t previous_;
    bool restored_ = false;
};

// The backend of a view model without a session: every answer empty, every edit refused.
class EmptyBackend final : public EditBackend {};

}  // namespace kv6::ui::edit
