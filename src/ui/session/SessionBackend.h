#pragma once
// The hit editor's backend over the live processor session: it reads and edits the
// processor's track map session, asks the lane engines for rebuilds, reads the
// lanes' kits, trigger logs and live capture window, and reaches everything else of
// the editor through hooks the editor fills. Every hook may stay empty; each
// operation then gives the fallback its comment names.
//
// Threads: everything runs on the message thread (the map session, the lane engines'
// message-thread state and the hooks are the message thread's). Data the audio thread
// writes (trigger logs, trigger taps, the play position and playing flag) is read
// through acquire loads or validated copies only. Nothing here locks, except the
// feature queue's mutex (hitFeatures, featureRevision) and the throughput table's
// (analysisBusy), never both at once.
//
// Operations never throw for bad input: a lane above 5, a layer outside -1..63, an
// empty or reversed range, an unknown hit or a missing instrument gives the empty
// answer of the operation.
#include "analysis/map/session/MapSession.h"
#include "runtime/DiagLog.h"
#include "ui/edit/model/EditBackend.h"
#include "ui/session/DetectHits.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kv6::stream {
class TailReader;
}

namespace kv6::render {
class RenderEngine;
struct LayerEngine;
}

namespace kv6::ui::edit {

// The lane engine's detection options the editor hands the backend (the engine keeps
// no such bytes itself): the five option bytes, the classification and classifier
// bytes, and the gate of the fourth option.
struct DetectionOptions {
    std::uint8_t storedMarks = 0;
    std::uint8_t softOnsets = 0;
    std::uint8_t acceptFlaggedRejects = 0;
    std::uint8_t preOnset = 0;
    std::uint8_t flagB = 0;
    std::uint8_t classification = 0;
    std::uint8_t classifier = 0;
    std::uint8_t preOnsetGate = 0;
};

// The inputs of a kit sample's gain in a lane, as the lane's voices compute it.
struct LaneGainSettings {
    float firstLevel = 1.0f;
    std::uint8_t useInstrumentLevel = 0;
    float secondLevel = 1.0f;
    float thirdLevel = 1.0f;
    std::uint8_t trackingMode = 0;  // 1: the level follows the hit's velocity
    float trackingAmount = 0.0f;
    std::uint8_t polarity = 0;
    std::uint8_t enginePolarity = 0;  // the engine's polarity state for the lane (lowest bit)
};

class SessionBackend final : public EditBackend {
public:
    using StackSlots = std::vector<StackSlotInfo>;

    // The session and engines the backend works on; both outlive it. positionSource
    // is the processor's play-position word (may be null). Message thread; allocates.
    SessionBackend(map::MapSession& session, render::RenderEngine* engines,
                   const std::atomic<std::int64_t>* positionSource = nullptr);
    // Resumes an analysis it held, then stops watching any layer. Message thread.
    ~SessionBackend() override;
    SessionBackend(const SessionBackend&) = delete;
    SessionBackend& operator=(const SessionBackend&) = delete;

    // --- hooks the editor fills (message thread; every one may stay empty)
    std::function<int()> modeScopeHook;
    std::function<int(int)> bindModeScopeHook;
    std::function<void()> pushLiveDetectionHook;
    std::function<bool()> requestHostReadHook;
    std::function<bool()> canRequestHostReadHook;
    std::function<void()> reanalysedHook;
    std::function<bool()> hostSourceHook;
    std::function<double()> clockHook;  // steady clock, seconds
    std::function<int(int)> articulationHook;
    std::function<void(int, int)> setArticulationHook;
    std::function<std::vector<bool>(int, int)> stackChannelsHook;
    std::function<float(int)> blendHook;
    std::function<bool(std::int64_t, std::int64_t, std::vector<float>&)> readInputHook;
    // The host document's audio over the timeline, per frame the channels' peak.
    std::function<bool(std::int64_t, std::int64_t, std::vector<float>&)> readDocumentAudioHook;
    std::function<bool(std::uint8_t, std::int64_t, std::int64_t, std::vector<float>&)> kitLaneAudioHook;
    std::function<bool(std::int64_t, std::int64_t, std::vector<float>&)> readStereoHook;
    std::function<int(std::uint8_t, std::int64_t, std::int64_t, std::vector<float>&)> featureAudioHook;
    std::function<std::uint64_t()> panelSerialHook;
    std::function<void(std::function<void()>)> postToMessageThread;
    std::function<StackSlots(int)> stackSlotsHook;
    std::function<void(int)> addStackSlotHook;
    std::function<void(int, int)> removeStackSlotHook;
    std::function<void(int, int, int)> setStackLevelHook;
    std::function<void(int, int, int, int)> setStackRangeHook;
    std::function<void(int, int, std::uint8_t)> setStackFlagHook;
    std::function<void(int, int, bool, float, float, bool)> setStackMixHook;
    std::function<LanePitch(int)> lanePitchHook;
    std::function<state::LayerBlock(int, int)> layerBlockHook;
    std::function<void(int, int, const state::LayerBlock&)> setLayerBlockHook;
    std::function<std::vector<std::string>(int, int)> layerSampleNamesHook;
    std::function<ClassSlotInfo(int, int)> classSlotHook;
    std::function<void(int, int)> openRowZemChooserHook;
    std::function<void(int, int)> resetRowZemHook;
    std::function<std::int64_t()> playPositionHook;
    std::function<std::int64_t()> playheadHook;
    std::function<bool()> playingHook;
    std::function<Span()> loopSpanHook;

    // The engine's detection options, the class-measure threshold (0.01..0.99 when
    // used) and the lanes' gain settings, as the editor copies them from the
    // processor's lane settings (the lane engines keep theirs on the audio side).
    DetectionOptions detectionOptions;
    float classMeasureThreshold = 0.15f;
    std::array<LaneGainSettings, map::kLaneCount> laneGains{};

    // --- hit map and binding
    const HitMap& hitMap() override;
    const HitMap& viewHitMap() override;
    std::uint32_t sampleRate() override;
    std::int32_t analysisDecimation() override;
    std::int32_t currentBank() override;
    std::int32_t currentModeScope() override;
    std::int32_t bindModeScope(std::int32_t scope) override;
    void setViewMode(bool kitView, bool kitBank) override;
    // A bank override in force (the kit pass's lanes shown from bank 0).
    bool kitHitsShown() override;
    std::int32_t bindBank(std::int32_t bank) override;

    // --- hit edits
    std::uint32_t removeHit(std::uint8_t lane, std::int64_t frame) override;
    std::uint32_t removeHitExact(std::uint8_t lane, std::int64_t frame) override;
    std::uint32_t addHit(std::uint8_t lane, std::int64_t frame, std::int64_t length, float velocity) override;
    std::uint32_t moveHit(std::uint8_t lane, std::int64_t frame, std::int64_t offset) override;
    std::uint32_t setHitVelocity(std::uint8_t lane, std::int64_t frame, float velocity) override;
    std::uint32_t setHitDrum(std::uint8_t lane, std::int64_t frame, std::int32_t drum) override;
    std::uint32_t setNoteLength(std::uint8_t lane, std::int64_t frame, std::int64_t length) override;
    bool removeEdit(std::uint32_t eventId) override;
    void removeEdits(const std::uint32_t* ids, std::size_t count) override;
    bool reassignEventId(std::uint32_t oldId, std::uint32_t newId) override;
    void beginBatch() override;
    void endBatch() override;
    std::uint32_t addHitFull(std::uint8_t lane, std::int64_t frame, std::int64_t length, std::int32_t tier,
                             float velocity, float measure) override;
    std::uint32_t setHitDrumTier(std::uint8_t lane, std::int64_t frame, std::int32_t drum, std::int32_t tier) override;

    // --- detection and analysis state
    const HitMap& audioMap() override;
    void setDetectionParams(const DetectionParams& p) override;
    void applyDetectionParams(const DetectionParams& p) override;
    void redetect(std::uint8_t lane, std::int64_t start, std::int64_t end, const DetectSettings& settings) override;
    void setAnalysisHold(bool hold) override;
    AnalysisBusyState analysisBusy() override;
    bool useStoredMarks() override;
    bool softOnsets() override;
    bool classifierActive() override;
    bool acceptFlaggedRejects() override;
    bool usePreOnset() override;
    bool useFlagB() override;
    std::vector<std::int64_t> laneSuppressedFrames(std::uint8_t lane) override;
    bool allHitsSettled() override;
    bool requestHostRead() override;
    bool canRequestHostRead() override;
    bool reanalyseAudioMap() override;
    RedetectLoss redetectLoss(bool kitOnly) override;
    bool reanalyseKitMap() override;
    bool hasHostAudioSource() override;
    std::uint64_t hitMapSerial() override;
    std::int64_t contentRevision() override;
    std::int64_t analysisRevision() override;
    std::span<const AnalysisFrame> laneFrames(std::uint8_t lane) override;
    std::span<const std::uint16_t> laneFrameMarks(std::uint8_t lane) override;
    std::span<const AnalysisFrame> kitLaneFrames(std::uint8_t lane) override;
    std::int64_t laneFramesRevision(std::uint8_t lane, bool kitBank) override;
    std::size_t laneFramesUnchanged(std::uint8_t lane, bool kitBank, std::int64_t since) override;
    std::span<const std::uint16_t> kitLaneFrameMarks(std::uint8_t lane) override;
    std::vector<CoverageSpan> laneCoverage(std::uint8_t lane, bool kitBank) override;

    // --- kits, articulations, layers, monitoring
    ZemCaption laneZemCaption(std::uint8_t lane) override;
    std::vector<std::string> laneChannelNames(std::uint8_t lane) override;
    std::vector<bool> laneChannelPresence(std::uint8_t lane) override;
    std::vector<bool> stackChannelPresence(std::uint8_t lane, std::int32_t slot) override;
    std::vector<std::pair<std::int32_t, float>> articulationSampleLevels(std::uint8_t lane, std::int32_t layer) override;
    void setMonitorTarget(std::uint8_t lane, std::int32_t layer) override;
    MonitorReading pollMonitor() override;
    const void* layerHandle(std::uint8_t lane, std::int32_t layer) override;
    LayerWaveform layerWaveform(std::uint8_t lane, std::int32_t layer) override;
    bool isPlaying() override;

    // --- hit samples and audio
    HitAuditionFacts hitSampleFacts(const HitKey& key, std::int64_t triggerFrame) override;
    HitSampleName hitSampleName(const HitKey& key, std::int64_t triggerFrame) override;
    std::int64_t triggerCount() override;
    const void* laneZemModel(std::uint8_t lane) override;
    std::vector<TriggerMark> laneTriggers(std::uint8_t lane) override;
    std::vector<float> rawWindow(std::uint8_t lane, std::int64_t start, std::int64_t count) override;
    std::vector<float> monoWindow(std::uint8_t lane, std::int64_t start, std::int64_t count) override;
    AudioWindow audioWindow(std::uint8_t lane, std::int64_t start, std::int64_t count) override;
    std::int32_t hitFeatures(const HitKey& key, float* out, std::size_t capacity) override;
    // Kit-mode features are kept: the session hears the hits it plays.
    bool hearingFlag() override { return featuresEnabled(); }
    std::int64_t featureRevision() override;
    std::int64_t hitFeatureStart(const HitKey& key) override;
    bool featuresEnabled() override;
    const Instrument* laneInstrument(std::uint8_t lane) override;
    // The cached peaks of a lane's kit sample (1-based), else empty; a miss queues a
    // decode on the thread "kv6-t22" and the view asks again on a later paint (the
    // completion calls onAsyncChange). Message thread; allocates; never throws.
    std::shared_ptr<const ReplacementPeaks> replacementPeaks(std::uint8_t lane, std::int32_t sampleNumber) override;

    // --- panels, stacks, class slots, articulations
    std::uint64_t panelSerial() override;
    std::vector<StackSlotInfo> stackSlots(std::uint8_t lane) override;
    const void* stackSlotModel(std::uint8_t lane, std::int32_t slot) override;
    state::LayerBlock layerBlock(std::uint8_t lane, std::int32_t layer) override;
    void setLayerBlock(std::uint8_t lane, std::int32_t layer, const state::LayerBlock& block) override;
    std::vector<std::string> layerSampleNames(std::uint8_t lane, std::int32_t layer) override;
    ClassSlotInfo classSlot(std::uint8_t lane, std::int32_t slot) override;
    void openRowZemChooser(std::uint8_t lane, std::int32_t row) override;
    void resetRowZem(std::uint8_t lane, std::int32_t row) override;
    std::vector<std::string> articulationNames(std::uint8_t lane) override;
    std::int32_t currentArticulation(std::uint8_t lane) override;
    void setCurrentArticulation(std::uint8_t lane, std::int32_t articulation) override;
    std::vector<bool> articulationPresence(std::uint8_t lane) override;
    std::vector<float> tomArticulationPitches(std::uint8_t lane) override;
    std::vector<float> hatArticulationOpenness(std::uint8_t lane) override;
    std::uint16_t pedalArticulationMask(std::uint8_t lane) override;
    std::vector<ClassifiedHit> laneClassifiedHits(std::uint8_t lane) override;
    LaneDetectionView laneDetectionView(std::uint8_t lane) override;
    float measureHitAt(std::uint8_t lane, std::int64_t frame) override;
    void addStackSlot(std::uint8_t lane) override;
    void removeStackSlot(std::uint8_t lane, std::int32_t slot) override;
    void setStackLevel(std::uint8_t lane, std::int32_t slot, std::int32_t level) override;
    void setStackRange(std::uint8_t lane, std::int32_t slot, std::int32_t low, std::int32_t high) override;
    void setStackFlag(std::uint8_t lane, std::int32_t slot, std::uint8_t value) override;
    void setStackMix(std::uint8_t lane, std::int32_t slot, bool ownTune, float pitch, float speed, bool locked) override;
    LanePitch lanePitch(std::uint8_t lane) override;

    // --- transport and live capture
    std::int64_t playPosition() override;
    Span loopSpan() override;
    std::int64_t playheadPosition() override;
    std::vector<CandidateMark> detectCandidates(std::uint8_t lane) override;
    std::vector<SuppressedHit> retriggerSuppressed(std::uint8_t lane) override;
    std::vector<LiveHitMark> laneLiveHits(std::uint8_t lane) override;
    std::span<const AnalysisFrame> liveFrames() override;
    std::int64_t liveFramesRevision() override;
    std::size_t liveFramesUnchanged(std::int64_t since) override;
    std::span<const std::uint16_t> liveFrameMarks() override;
    std::vector<LiveHitMark> liveHits() override;
    std::int64_t liveNowPosition() override;
    std::int64_t liveNowAgeMs(std::int64_t position) override;
    std::int64_t liveRevision() override;
    std::int64_t liveWindowStart() override;
    std::uint32_t liveGeneration() override;
    bool liveCaptureFlag() override;
    void pumpLiveCapture() override;

    // --- the hit editor's questions the lanes' kits answer
    std::uint64_t layerSerial() override;
    std::vector<std::string> stackChannelNames(std::uint8_t lane, std::int32_t slot) override;
    const void* laneMainLayer(std::uint8_t lane) override;

    // --- the shell's re-detect
    // Whether the hits come from a live capture: Live or Drum input where the
    // processor allows a live map (neither the standalone nor an ARA host).
    // Message thread; runs the session's predicate, no lock.
    bool isLiveCapture() override;
    bool isCaptureEmpty() override;
    bool clearCapture() override;
    bool hasCommittedMap() override;

    // Re-detection over a lane's stored analysis frames for [start, end) (session
    // samples), with the map's own onset detector and hit evaluator. Any thread; pure.
    static DetectResult detectHits(std::span<const map::FrameFeature> frames, std::int64_t start, std::int64_t end,
                                   const DetectSettings& settings, std::int32_t serial, std::uint8_t lane);

    // The direct channel (always there) and, per room channel, whether any sample of
    // the instrument uses it; empty without a named instrument. Any thread; allocates.
    static std::vector<bool> channelPresenceOf(const Instrument* instrument);

    map::MapSession& session() noexcept { return session_; }

    // --- replacement peaks: the decode thread and the cache
    // One lane's sample source as the cache knows it; lanes playing one source share
    // one reader name.
    struct LaneReader {
        std::string kitPath;
        std::string readerName;  // "reader<serial>", empty without a source
        std::weak_ptr<stream::TailReader> source;
    };
    struct DecodeRequest {
        std::string key;
        std::string readerName;
        std::shared_ptr<stream::TailReader> source;
        std::int32_t sampleIndex = 0;  // 0-based
        std::int32_t loadedSamples = 0;
        std::int32_t sampleRate = 0;
    };
    struct DecodeResult {
        std::string key;
        std::string readerName;
        std::shared_ptr<const ReplacementPeaks> peaks;
    };
    // Shared by the backend, the thread and every posted completion. Lock order: this
    // mutex is the only lock of the decode path and nothing is taken while it is held.
    struct DecodeShared : std::enable_shared_from_this<DecodeShared> {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<DecodeRequest> requests;
        std::vector<DecodeResult> done;
        bool stop = false;
        bool alive = true;
        bool postPending = false;
        // The backend's post hook as last handed over on the message thread; the
        // thread reads only this copy.
        std::function<void(std::function<void()>)> post;
    };
    struct PeakEntry {
        std::string key;
        std::shared_ptr<const ReplacementPeaks> peaks;
        std::uint64_t cost = 0;
    };
    // Frames read per call, and the longest decode in seconds.
    static constexpr std::uint32_t kDecodeChunk = 8192;
    static constexpr std::int32_t kDecodeSeconds = 3;

    // Body of "kv6-t22". Reads the shared record only; stops between reads once asked.
    static void decodeLoop(DecodeShared& shared, SessionBackend* backend);
    // The peaks of one request: at most three seconds of at most two channels, read
    // in calls of kDecodeChunk frames; returns null when `stop` was set meanwhile.
    // Any thread; allocates; locks the shared mutex between reads only.
    static std::shared_ptr<const ReplacementPeaks> decodePeaks(DecodeShared& shared, const DecodeRequest& request);

    // Cache state (message thread only; tests read it).
    std::uint64_t peakBudgetBytes = 67108864;
    std::uint64_t peakBytesUsed = 0;
    std::list<PeakEntry> peakLru;  // oldest first
    std::unordered_map<std::string, std::list<PeakEntry>::iterator> peakIndex;
    std::unordered_set<std::string> pendingKeys;
    std::array<LaneReader, map::kLaneCount> laneReaders{};
    std::uint64_t readerSerial = 0;
    std::shared_ptr<DecodeShared> decodeShared;
    std::thread decodeThread;
    // Starts the decode thread with the given body; empty means std::thread. Tests
    // put a failing starter here.
    std::function<std::thread(std::function<void()>)> startDecodeThread;

private:
    void pumpDecodeResults();
    void enqueueDecode(DecodeRequest request);
    bool readerInUse(const std::string& name) const;
    void purgeReaderPeaks(const std::string& name);
    void eraseEntry(std::list<PeakEntry>::iterator it);
    // The lane's instrument when it can serve peaks (a name and a stream reader).
    const Instrument* peakInstrument(std::uint8_t lane, std::shared_ptr<stream::TailReader>& source) const;
    void stopDecodeThread();

    struct FrameCache {
        const void* data = nullptr;
        std::size_t size = 0;
        std::uint64_t stamp = 0;
        bool valid = false;
        std::int64_t revision = 0;  // raised when a rebuild changed the frames or marks
        std::size_t unchangedPrefix = 0;  // frames the last raise left as they were
        std::vector<AnalysisFrame> frames;
        std::vector<std::uint16_t> marks;  // kMarksPerFrame fine levels per frame
    };
    // Each frame's block splits into this many fine levels, as the detail lane reads them.
    static constexpr std::size_t kMarksPerFrame = 16;
    struct MirrorCache {
        std::uint64_t fingerprint = 0;
        bool valid = false;
        HitMap map;
    };

    bool editsRefused() const noexcept { return kitView && boundBank < 0; }
    // Builds and appends one event to the current bank and runs the steps after it.
    std::uint32_t appendEvent(std::uint8_t kind, std::uint8_t lane, std::int64_t frame, std::int64_t value,
                              float velocity, std::int32_t tier, float measure);
    void rebuildUnlessOverridden();
    void rebuild();
    const HitMap& mirror(int bank);
    std::uint64_t fingerprint() const noexcept;
    // The session's counters and sizes without the event log: what changes when anything
    // but the backend's own log edits changes the map.
    std::uint64_t outsideToken() const noexcept;
    // The fingerprint, or inside a batch, a stand-in for it when only this backend's own
    // log edits happened since the last full one (a batch of N edits hashes the log once).
    std::uint64_t stateId();
    // Whether the stand-in still holds: in a batch, with no change since but tracked ones.
    bool idCurrent() const noexcept;
    std::uint64_t standInId() const noexcept;
    // Before an own log edit: the current bank's mirror when it shows the present state
    // and the edit may keep it in step; null otherwise (the next read rebuilds it).
    HitMap* syncedMirror();
    // After that edit, once the mirror got the same change: the state stays tracked.
    void noteTrackedEdit();
    FrameCache& frames(int bank, std::uint8_t lane);
    // The bank the kit view's frames come from: the session's bank override when one is in
    // force (the standalone kit pass's lanes live in bank 0 while Kit mode shows them), else
    // the kit bank.
    int kitFrameBank() const noexcept;
    // Rewrites a frame cache in place, raising its revision only when a frame or mark
    // differs from what it held.
    struct FrameRebuild {
        FrameRebuild(FrameCache& cache, std::size_t size);
        void frame(std::size_t i, const AnalysisFrame& a);
        void marks(std::size_t i, const std::uint16_t* sixteen);
        void finish(const void* data, std::size_t size, std::uint64_t stamp);
        FrameCache& c;
        std::size_t oldSize = 0;
        std::size_t firstChange = 0;  // the first frame that differs (size_t max: none yet)
    };
    static std::size_t unchangedSince(const FrameCache& c, std::int64_t since) noexcept;
    DetectSettings bankZeroSettings();
    const map::TriggerLog* engineTriggerLog();
    const Instrument* instrumentOf(std::uint8_t lane) const noexcept;
    const Instrument* layerInstrument(std::uint8_t lane, std::int32_t layer) const noexcept;
    render::LayerEngine* laneVoices(std::uint8_t lane) const noexcept;
    float sampleGainOf(std::uint8_t lane, std::int32_t sampleNumber, bool usePeak, float level, float altLevel,
                       bool signedGain) const noexcept;
    double clockNow() const;
    void watchTaps(std::int32_t lane, std::int32_t layer, bool armed);
    // Re-analysis is refused in the kit state, and while the transport plays (event 800).
    bool reanalysisRefused();
    // Event 801 with the counts, the rebuild and the processor's hook.
    bool reanalysed(const diag::EventValues& counts);
    render::LayerEngine* layerVoices(std::uint8_t lane, std::int32_t layer) const noexcept;

    map::MapSession& session_;
    render::RenderEngine* engines_;
    const std::atomic<std::int64_t>* positionSource_;

public:
    // View state (message thread).
    bool kitView = false;
    bool kitBankView = false;
    std::int32_t boundBank = -1;
    bool analysisHeld = false;
    std::int32_t monitorLane = -1;
    std::int32_t monitorLayer = -1;
    // The header-only map handed out in the kit state.
    HitMap viewCopy;

private:
    std::array<MirrorCache, 2> mirrors_{};
    std::array<std::array<FrameCache, map::kLaneCount>, 2> frameCaches_{};
    FrameCache liveCache_{};
    std::uint64_t serial_ = 0;
    std::uint64_t lastFingerprint_ = 0;
    bool fingerprintSeen_ = false;
    std::uint64_t ownChanges_ = 0;
    // Batch bookkeeping for stateId: the full fingerprint taken inside the batch, the own
    // change count and outside token at that point and after the last tracked edit.
    std::int32_t batchDepth_ = 0;
    bool idValid_ = false;
    std::uint64_t idBase_ = 0;
    std::uint64_t idOwn_ = 0;
    std::uint64_t trackedOwn_ = 0;
    std::uint64_t idToken_ = 0;
    bool idsBelowNext_ = false;  // while tracked: no event of the current bank has an id at or past its counter
    // The engine's trigger logs as last read, by lane.
    map::TriggerLog engineLog_;
};

}  // namespace kv6::ui::edit
