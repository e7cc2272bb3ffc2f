#pragma once
// One drum lane's audio-side engine. Six live inside the render engine, lane 0
// kick to 5 crash. Everything a block of the lane needs is a member, so no
// processing step allocates; the few heap buffers are sized by the engine
// rebuild, off the audio thread.
#include "analysis/dsp/LaneFilterChain.h"
#include "audio/engine/EngineConfig.h"
#include "audio/hits/HandoverState.h"
#include "audio/hits/PhaseLog.h"
#include "audio/lane/LaneDetector.h"
#include "audio/chain/ConvolutionReverb.h"
#include "audio/snapshot/LaneSettings.h"
#include "audio/chain/MorphTone.h"
#include "audio/synth/SynthVoice.h"
#include "audio/voices/LayerRenderStates.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace kv6::render {

struct RenderWorkerContext;

struct LaneConfig {
    float sampleRate = 44100.0f;
    std::int32_t block = 4096;
    std::int64_t maximumBlock = 3528;  // the detector preparation stores the host's maximum block here
    std::int32_t words[3] = {0, 1, 1};
    std::uint8_t flag = 0;
    float rateB = 44100.0f, zeroA = 0.0f, factor = 1.1f, zeroB = 0.0f;
    std::uint16_t word16 = 0;
    float detectionRate = 44100.0f;
    float thresholds[3] = {0.187928f, 23.0f, 0.5f};
    std::uint64_t word64 = 0;
    std::uint16_t word16b = 0;
    // Random generator: kind 1 two minimal-standard steps, 2 one, else 64-bit linear.
    std::uint8_t randomKind = 0;
    std::uint64_t randomState = 0xb0a3e85a992afe5bull;
    std::int64_t randomIncrement = 1;
    std::uint32_t word32 = 0;
    std::uint8_t byte = 0;
    std::int64_t mode = 6;
    float optional[6] = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
    std::uint32_t word32b = 0;
    std::uint16_t word16c = 0;
    std::uint32_t word32c = 0;
    float pair[2] = {0.12f, 0.03f};
    std::uint16_t word16d = 0;
    std::uint8_t byteB = 0;
    std::uint64_t lastCount = 1;
    std::uint64_t lastWord = 0;
    std::uint16_t lastWord16 = 1;
    std::uint64_t lastWord64 = 0;
};

// A gain ramp: value and target, remaining count and length, and the step pairs.
struct RampRecord {
    float value = 1.0f;
    float target = 1.0f;
    std::int32_t count = 0;
    std::int32_t length = 64;
    std::array<float, 2> stepA{0.0f, 1.0f};
    std::array<float, 2> stepB{1.0f, 0.0f};
    std::int32_t lengthB = 64;
    std::uint8_t active = 0;
    float step = 0.0f;  // per sample while count > 0

    // Idle at unity with the given ramp length.
    void resetIdle(std::int32_t rampLength) noexcept;
};

struct TriggerCore {
    std::int32_t countA = 1;
    std::int32_t countB = 1;
    std::int64_t countC = 1;
    std::int32_t countD = 1;
    std::int64_t indexA = -1;
    std::int64_t indexB = -1;
    float levelA = -1.0f;
    float levelB = -1.0f;
    std::uint16_t wordA = 0xffff;
    std::uint16_t wordB = 0xff00;
    std::array<float, 2> pair{0.0f, -1.0f};
};
struct TriggerRecord : TriggerCore {
    std::uint32_t lastWord = 0;
};

struct LatencySlot {
    std::uint8_t reported = 0;
    std::int64_t length = 0;
};

// The header every lane gets from the active engine configuration.
struct LaneHeader {
    EngineConfig config{};
    std::uint32_t laneIndex = 0;
    RandomStream random{};
    std::uint64_t seed = 0;
    std::int32_t staggerA = 0;
    std::int32_t staggerB = 0;
    std::int64_t lookAhead = 0;
    LatencySlot* latencyTable = nullptr;
};

// The settings a render state is reset from.
struct RenderStateTemplate {
    LaneConfig settings{};
    float sampleRate = 44100.0f;
    std::int32_t maxBlock = 4096;
    std::int64_t lookAhead = 3528;
    RandomStream random{};
    std::uint64_t seed = 0;
};

// A power-of-two delay ring.
struct DelayRing {
    std::vector<float> data;
    std::uint64_t mask = 0;
    std::int64_t delay = 0;
    std::int64_t writePos = 0;
    std::int64_t readPos = 0;

    // Capacity the smallest power of two >= max(2, minimum), zero-filled, positions reset.
    void prepare(std::uint64_t minimum, std::int64_t delaySamples);
    std::uint64_t capacity() const noexcept { return data.size(); }
};

// A block-rate decimator: one value every `step` samples at `rate`.
struct BlockDecimator {
    std::int32_t step = 44;
    double rate = 44100.0;
};

struct VoiceTrack {
    std::int64_t position = -1;
    std::int64_t index = -1;
    float level = -1.0f;
    std::int32_t wordA = -65536;
    std::int32_t wordB = 65280;
    std::int64_t counter = 0;
    RampRecord ramp{};

    void reset(std::int32_t rampLength) noexcept;
};

// The state of the lane's input filter chain (its rate, timings, level ramp and
// EQ bands); the chain's filters are `inputChain`.
struct PreChainState {
    double rate = 44100.0;
    std::int64_t msScale = 1001;
    std::array<float, 2> msSettings{0.0f, 0.0f};
    std::int32_t secondInSamples = 1;
    std::array<float, 2> levelRamp{1.0f, 1.0f};
    std::array<float, 4> state{};
    std::array<EqBand, 8> bands = defaultEqBands();
};

// A lane's layer record as the lane sync writes it.
struct LaneLayerRecord {
    std::uint8_t level = 0;
    std::uint8_t velocityLow = 0;
    std::uint8_t velocityHigh = 127;
};

struct WorkArea {
    std::array<float, 256> data{};
    double markRate = 0.0;
    std::int32_t markCount = 0;
};

using LaneModelTensors = std::array<std::vector<float>, 13>;

// A candidate record of the render state's alignment search.
struct CandidateRecord {
    std::int64_t index = -1;
    std::int64_t a = 0;
    std::int64_t b = 0;
    bool operator==(const CandidateRecord&) const = default;
};

// A sample-channel slot of a render state with its 5 ms gain ramp.
struct ChannelGainSlot {
    std::uint8_t enabled = 0;
    std::int32_t kind = 0;  // sample-channel kind, 0..12 take a gain
    float current = 1.0f;
    float target = 1.0f;
    std::int32_t steps = 0;
    float step = 0.0f;
};
inline constexpr int kChannelGainSlots = 16;

// The six values the render engine watches for changes.
struct SixValues {
    float tracking = 1.0f;
    std::uint8_t headValid = 1;
    float unitValue = 1.0f;
    float kitLayerGain = 1.0f;
    float channelGain = 1.0f;
    std::uint8_t kitLayerGainsAbsent = 1;
};

// The stealth blend's running state.
struct StealthState {
    std::array<float, 2> gains{1.0f, 1.0f};
    std::array<std::int64_t, 2> positions{};
    std::int64_t marker = -1;
};

inline constexpr int kLaneLayers = 64;
inline constexpr int kLaneStreamHandles = 256;
inline constexpr int kLaneMidiQueue = 256;

// A MIDI trigger waiting in a lane's queue for the lane's clock to reach it.
struct LaneMidiEntry {
    std::int64_t time = 0;
    float velocity = 0.0f;
    std::uint8_t note = 0;
    std::uint8_t articulation = 255;  // 255 none
};

}  // namespace kv6::render

#include "audio/chain/LaneChainState.h"  // needs DelayRing above
#include "audio/lane/PendingRenderState.h"  // needs CandidateRecord and ChannelGainSlot above

namespace kv6 {

class LaneEngine {
public:
    // The per-instrument playback state of a lane: its detector, hit analysis,
    // correlation voices, random generator and history. One for the lane's own
    // kit (`render`) and one per stack entry that has held an instrument
    // (`layerStates`). Made on the message thread or in the engine rebuild.
    class RenderState {
    public:
        // The peer callbacks: how the states of one lane consult each other.
        using PeerToggleFn = bool (*)(const void* context, const RenderState& asking, std::uint8_t& bit);
        using PeerPickFn = bool (*)(const void* context, const RenderState& asking, const kv6::voices::PeerHit& hit,
                                    int articulation, int band, std::int32_t& pick, std::int32_t& position);

        // The default state (44.1 kHz, block 4096, no detector kind yet);
        // allocates nothing. Any thread, wait-free.
        RenderState() noexcept;
        RenderState(const RenderState&) = delete;
        RenderState& operator=(const RenderState&) = delete;

        // Prepares for the settings' rate and block size: the classic front end,
        // hit analysis, voices, buffers, then `reset` and the random stream with
        // its discarded outputs. Throws std::bad_alloc (or a length error) when
        // memory runs out. Message thread; allocates.
        void prepare(const kv6::voices::RenderSettings& settings);

        // Back to silence, keeping every allocation. Throws
        // std::bad_variant_access only when the detector has no kind yet.
        // Audio thread, wait-free.
        void reset();

        // The detector to the preset-based kind (kindFlag non-zero) or back to the
        // classic kind; 1 when it rebuilt the classic detector, else the previous
        // kind. Preparation thread or a thread owning the lane; allocates.
        std::int32_t reset(std::int32_t kindFlag);
        // Takes over the lane's detection part. Audio thread, wait-free.
        void applySettings(const kv6::render::TriggerFrontEnd& front, const kv6::render::DetectionSettings& detection) noexcept;
        // Clears playing voices, the MIDI trigger queue count, the detector
        // history and running values. Audio thread, wait-free.
        void resetPlayback() noexcept;

        // ---- Head ----
        kv6::voices::RenderSettings settings{};
        kv6::voices::RenderLengths lengths{};
        // Kind -1 none yet, 0 the classic front end, 1 the preset-based detector.
        kv6::render::LaneDetector detector{};
        kv6::render::BiquadCoeffs lowPass = kv6::render::analysisLowPass();
        std::array<double, 2> lowPassState{};
        std::array<kv6::detect::Al6, 2> hitAnalysis{};
        std::int64_t analysisWindow = kv6::voices::kAnalysisWindow;
        std::int64_t ringLength = 3528;
        std::int32_t firstValue = 0;
        std::array<std::int32_t, 4> fixedCounts{1014, 1014, 5512, 882};  // the same at every rate
        kv6::voices::HistoryRings rings{};
        std::int64_t ringLengthCopy = 0;

        // ---- Correlation voices ----
        std::vector<std::unique_ptr<kv6::voices::CorrelationVoice>> voices;  // owners
        std::vector<kv6::voices::CorrelationVoice*> voiceListA;
        std::vector<kv6::voices::CorrelationVoice*> voiceListB;
        std::vector<kv6::voices::CorrelationTableRecord> voiceTable;  // voiceCount / 2 + 1
        std::array<std::uint8_t, kv6::voices::kPickTableBytes + kv6::voices::kPickTableTail> pickTable{};

        // ---- Working lists and scratch ----
        std::vector<kv6::voices::TriggerWork> triggerWork;  // 64 reserved
        std::vector<kv6::voices::BlockWork> blockWorkA;     // blockSize / 256 + 10 reserved
        std::vector<kv6::voices::BlockWork> blockWorkB;     // the same
        std::vector<kv6::voices::PickWork> pickWork;        // 512 reserved
        std::vector<float> scratch;                         // 4 blockSize + 140 + m
        std::vector<float> scratchCopy;                     // as long as scratch
        std::vector<float> blockAndWindow;                  // blockSize + 2304
        std::array<std::int64_t, 4> scratchPositions{};

        // ---- Running fields ----
        std::array<kv6::voices::SmoothingRecord, kv6::voices::kSmoothingRecords> smoothing{};
        std::int32_t smoothingCount = kv6::voices::kSmoothingRecords;
        std::array<std::int64_t, 6> counters{};
        std::array<std::uint8_t, 8> stageFlags{};
        std::uint8_t stateFlags = 0;

        // ---- Voices of the lane's pool: slot references (index or -1) ----
        std::array<std::int32_t, kv6::voices::kRenderVoiceSlots> voiceSlots{};
        kv6::render::RenderWorkerContext* voicePool = nullptr;

        // ---- Place in the lane ----
        std::uint8_t isStackEntry = 0;
        PeerToggleFn peerToggleBit = nullptr;
        const void* peerToggleContext = nullptr;
        PeerPickFn peerPick = nullptr;
        const void* peerPickContext = nullptr;
        kv6::voices::PeerState peer{};  // the instrument binding the peers read

        kv6::voices::RandomStream3 random{};
        // `random` as preparation seeded it, and the draws taken from it since:
        // a plan ahead of playback puts it back to where those draws took it.
        kv6::voices::RandomStream3 randomSeed{};
        std::int64_t randomDraws = 0;
        std::unique_ptr<kv6::voices::VoiceBank> voiceBank;
        long double clockRatio = 0.0L;

        // ---- What the engine rebuild resets it from, and the lane's sentinels ----
        kv6::render::RenderStateTemplate templateSettings{};
        std::uint64_t ringCapacity = 0;
        std::array<std::int64_t, 2> markers{-1, -1};
        float level = -1.0f;
        double peak = -std::numeric_limits<double>::infinity();
        std::uint64_t tailA = 0;
        std::uint64_t tailB = 0;

        // ---- Detector preparation and settings ----
        std::int64_t maxBlock = -1;
        std::int64_t maxBlockCopy = -1;
        std::array<std::int64_t, 5> blockCounters{};
        std::array<std::int64_t, 4> moreCounters{};
        std::int64_t* attachedCounter = nullptr;  // the first counter of an attached record
        std::uint8_t loaded = 0;                  // an instrument is bound
        std::atomic<std::uint64_t> settingsChanges{0};
        kv6::render::TriggerFrontEnd storedFront{};
        kv6::render::DetectionSettings storedDetection{};
        std::uint8_t storedValid = 0;
        std::array<std::uint8_t, 2> simpleAlignMirror{};
        std::uint64_t alignChanges = 0;
        std::array<kv6::render::CandidateRecord, 8> candidates{};
        std::array<std::int64_t, 2> candidateCounters{};
        float blendGain = 1.0f;
        std::array<kv6::render::ChannelGainSlot, kv6::render::kChannelGainSlots> channelSlots{};
        kv6::render::SixValues sixValues{};
        kv6::render::SixValues workingSix{};
        std::atomic<std::uint64_t> sixChanges{0};
        std::int64_t totalDelay = 0;
        std::int64_t lookAhead = 0;
        // ---- Playback clock (reset by the playback reset) ----
        std::int64_t playbackClock = std::numeric_limits<std::int64_t>::min();
        std::uint8_t restart = 0;
        std::int64_t resetTime = 0;
        std::int32_t midiQueueCount = 0;
        // Time order, equal times in arrival order; the lane's pass takes the due ones.
        std::array<kv6::render::LaneMidiEntry, kv6::render::kLaneMidiQueue> midiQueue{};
        std::uint64_t midiQueueOverflow = 0;
        std::uint8_t rateFollow = 0;  // the host-rate tracker is active
        // The running fields parked for the next application of hand-overs
        // (audio/lane/OfflineLaneState.h).
        kv6::render::PendingRenderState pendingHandover{};
    };

    // Constructs with the 44100 Hz and 4096-sample defaults; throws only when
    // memory runs out.
    LaneEngine();
    LaneEngine(const LaneEngine&) = delete;
    LaneEngine& operator=(const LaneEngine&) = delete;

    // Prepares the lane's detectors for a new maximum block: block fields and
    // histories of the lane's own and every entry render state, the configuration
    // copy, and the main detector's kind. Refuses (false, nothing changed) a
    // block of 0 or less and one above the block the engine was rebuilt for.
    // Preparation thread, or the message thread while the audio thread does
    // not process the lane; allocates.
    bool prepareDetector(std::int64_t maxBlock, std::uint8_t kindFlag);

    struct StreamFormat {
        float sampleRate = 44100.0f;
        std::int32_t maximumBlock = 4096;
        std::uint8_t flag = 1;
        std::uint32_t laneIndex = 0;
    };

    struct BlockLog {
        std::array<std::int64_t, 12> blocks{};
        std::array<std::uint8_t, 12> written{};
    };

    struct MarkerRecord {
        float value = -1.0f;
        std::int32_t rest = 0;
    };

    // The stage values kept beside the lane reverb.
    struct GateStageB {
        double scale = 2097152.0;
        std::int64_t countLimit = 2147483647;
        std::array<kv6::render::RampRecord, 2> ramps{};
        std::uint32_t word = 0x01000000;
        std::array<float, 2> stealth{0.030517f, 34.0136f};
        double rate = 44100.0;
        std::int32_t countA = 1500;
        std::int32_t countB = 1001;
        std::array<float, 2> unity{1.0f, 1.0f};
    };

    // ---- Members, in construction order ----
    StreamFormat streamFormat{};
    kv6::render::LaneConfig config{};
    kv6::render::LaneSettingsRecord incomingSettings{};
    // The builds incomingSettings holds; the stage driver alone writes both.
    kv6::render::LaneSerials incomingSerials{};
    std::uint8_t settingsDirty = 1;
    std::uint8_t settingsModeBits = 0xff;
    // Set by whatever changes the state the settings apply derives from outside
    // the published record (a detector reset, a rebuild, an offline park); the
    // apply clears it. While it is clear, a block with the same record need not
    // apply again.
    std::uint8_t settingsTouched = 1;
    // The lane reverb's requested switch the last apply saw.
    std::uint8_t appliedReverbRequest = 1;
    std::uint64_t settingsApplies = 0;  // applies run on this lane
    std::uint64_t handOverWord = 0;
    std::uint8_t settingsHold = 0;
    std::uint8_t handOverMask = 0;
    std::uint8_t applyOnPrepare = 0;
    std::unique_ptr<BlockLog> blockLog;
    std::array<float, 4> unityGains{1.0f, 1.0f, 1.0f, 1.0f};
    kv6::render::LaneSettingsRecord appliedSettings{};
    // The builds appliedSettings holds; the settings apply alone writes both.
    // Whatever writes appliedSettings.layers by other means clears them.
    kv6::render::LaneSerials appliedSerials{};
    // The layer-slot build the apply's layer steps (gains, slot windows,
    // stack picks) last ran with; 0: none since the lane was made.
    std::uint64_t layerStepsSerial = 0;
    std::int64_t preparedBlock = 3528;
    std::int64_t preparedBlockCopy = 0;
    RenderState render{};
    // Entry render states: made the first time an entry holds an instrument,
    // kept until the lane engine goes; the rebuild prepares them at each rate.
    std::array<RenderState*, kv6::render::kLaneLayers> layerStates{};
    std::vector<std::unique_ptr<RenderState>> layerStateOwners;
    kv6::voices::RenderSettings layerSettings{};  // written by the rebuild
    std::uint8_t layerSettingsValid = 0;
    std::uint64_t layerSeed = 0;  // written with layerSettings
    std::uint64_t layerSettingsSerial = 0;  // moved on with each write of layerSettings
    kv6::render::LaneConfig configCopy{};
    std::array<kv6::render::RampRecord, 32> rampStates{};
    kv6::render::RampRecord rampExtra{};
    std::uint16_t rampWord = 1;
    std::vector<float> markerVector;
    std::array<MarkerRecord, 8> markerRecords{};
    kv6::render::LaneModelTensors featuresA{};
    kv6::render::LaneModelTensors featuresB{};
    std::array<double, 2> scalePair{1.0, 24.0};
    std::uint64_t scaleCount = 1;
    std::array<std::vector<float>, 4> workVectors{};
    std::array<std::int64_t, 3> workMarkers{-1, -1, -1};
    std::array<std::array<std::int64_t, 3>, 193> candidateRecords{};
    synth::SynthVoice synth{};
    std::array<std::array<std::int64_t, 2>, 64> synthSlots{};
    kv6::render::MorphTone morphTone{};       // the colour of the synth morph send
    kv6::render::ConvolutionReverb synthMorph;  // 1 s: convolves the coloured send
    kv6::render::ConvolutionReverb laneReverb;  // 12 s, with its pre-delay
    GateStageB gateStageB;
    kv6::render::PreChainState preChain{};
    kv6::dsp::LaneFilterChain inputChain;  // gate, pre-EQ and pre-shaper of the lane's input
    kv6::render::EffectsMemo inputChainMemo{};  // the effects inputChain was last configured from
    std::array<kv6::render::WorkArea, 3> workAreas{};
    std::array<std::vector<float>, 19> vectors{};
    std::array<kv6::render::TriggerRecord, 128> triggers{};
    std::array<kv6::render::TriggerCore, 24> candidateTriggers{};
    std::array<kv6::render::TriggerRecord, 16> queuedTriggers{};

    // ---- What the engine rebuild sizes and resets ----
    kv6::render::LaneHeader header{};
    kv6::render::RenderStateTemplate laneTemplate{};  // the template's settings with the lane seed
    std::array<kv6::render::RampRecord, kv6::render::kLaneLayers> layerRamps{};
    kv6::render::RampRecord laneRamp{};
    std::uint8_t highRate = 0;
    std::vector<float> decimatedHistory;
    std::array<kv6::render::BlockDecimator, 2> decimators{};
    std::array<std::vector<float>, 15> scratch{};
    std::array<kv6::render::DelayRing, 4> delayRings{};  // two pairs
    std::int32_t rampLength = 220;
    std::array<std::int64_t, 2> delayCounters{};
    std::array<kv6::render::VoiceTrack, 8> voiceTracks{};
    std::uint64_t largestRing = 0;
    std::vector<float> extraBlock;  // allocated once, on the first rebuild
    std::array<std::uint8_t, 2> laneFields{};
    std::uint8_t settingsPending = 0;
    std::int64_t currentLookAhead = 0;
    kv6::render::RenderWorkerContext* workerContext = nullptr;
    std::array<std::int32_t, kv6::render::kLaneStreamHandles> streamHandles{};
    std::array<kv6::render::LaneLayerRecord, kv6::render::kLaneLayers> layerRecords{};
    std::array<std::atomic<std::uint32_t>, 2> irChangeCounters{};
    std::array<std::uint8_t, 2> noUsableIr{};
    std::array<std::uint8_t, 16> tail{};

    // ---- Audio-side settings application ----
    std::uint8_t lastMorphOn = 0xff;  // none applied yet
    std::uint8_t stealthWasOn = 0;
    float stealthLevel = 0.0f;
    std::int32_t stealthFadeSamples = 1;
    kv6::render::StealthState stealth{};
    std::int64_t baseDelay = 0;
    std::int64_t synthOffsetSamples = 0;
    std::int64_t synthLookAhead = 0;
    std::uint8_t rampJump = 0;
    // ---- Detector preparation ----
    std::int32_t kindFlag = 0;  // of the last preparation
    std::int64_t kindFlagBlock = 0;
    std::int64_t workLength = 0;  // used length of the four work vectors
    // ---- Lane reset and availability ----
    std::uint8_t laneAvailable = 0;
    std::uint8_t laneInputFlag = 1;  // the map session's input flag, copied by preparation
    std::uint8_t featureByte = 0;  // the lane runs the feature model
    std::array<std::uint8_t, 2> featureStatus{};
    std::uint64_t featureWord = 0;
    std::int64_t featureMarker = -1;
    std::array<std::int32_t, 2> featureCounters{};
    std::array<std::int64_t, 2> workPositions{};
    std::uint64_t synthCounter = 0;
    std::int64_t synthResetTime = 0;
    std::int64_t candidateWord = 0;
    std::array<std::int64_t, 2> candidateIndexes{-1, -1};
    std::int64_t candidateWordB = 0;
    std::array<std::int32_t, 2> triggerCounts{};
    std::int32_t queuedBefore = 0;
    std::int32_t queuedAfter = 0;
    std::int32_t trackingCount = 0;
    std::uint8_t hitTracking = 0;
    std::int64_t trackingMarker = 0;

    // ---- Hit hand-over to the stacked layer engines (audio/hits/HitHandover.cpp) ----
    kv6::render::LaneHandover handover{};
    // The inline engine's phase log (its hit production writes it, the poll
    // reads it); kept here across rebuilds of the layer engine.
    kv6::render::PhaseLog phaseLog{};

    // ---- Lane chain (audio/chain/LaneChain.cpp) ----
    kv6::render::LaneChainState chain{};
    // The chain's two output gains, parked with `render`'s pending hand-over.
    std::array<kv6::render::GainRamp, 2> pendingOutputGains{};

    // ---- Polarity the map decided for the lane (kit hand-over, map engine rebuild) ----
    // Written on the message thread while the callback lock holds the audio
    // thread off; the audio side watches the counter.
    std::uint8_t polarityInvert = 0;  // 1: invert
    std::uint8_t polaritySet = 0;
    std::uint8_t polarityLocked = 0;
    std::atomic<std::uint32_t> polarityChanges{0};
    // Raised when the poll gives a stack entry's render state a remembered
    // decision back (its toggle bit); same rules as polarityChanges.
    std::array<std::atomic<std::uint32_t>, kv6::render::kLaneLayers> entryPolarityChanges{};

    // Gives a hit to every stacked engine whose slot admits it (groups, stacked
    // mode, velocity window) and that holds a kit: detector B hits without a
    // window, others with the capture-ring window ending at the hit. Audio
    // thread, wait-free.
    void distributeHit(const kv6::detect::HitRecord& hit, std::int64_t blockPosition, bool anyGroup, bool direct) noexcept;

    // Turns a committed-map hit into a lane-event hit record in the inline
    // engine's event queue: the event sits at a + b - the lane's block base (a:
    // its offset, b: the segment's position); what falls due before b is past,
    // and is not queued either when it falls due before `dueFrom`. Audio
    // thread, wait-free.
    void queueLaneEvent(const kv6::render::LaneEvent& event, std::int64_t a, std::int64_t b,
                        std::int64_t dueFrom = std::numeric_limits<std::int64_t>::min()) noexcept;
};

// Resets a render state from a template: its template settings, cleared
// sentinels, the fixed counts and the analysis low-pass. Message thread (the
// engine rebuild), wait-free.
void resetRenderState(LaneEngine::RenderState& state, const render::RenderStateTemplate& from) noexcept;

}  // namespace kv6

namespace kv6::voices {

// The render state under the name the voice code knows it by: the same type.
using RenderState = kv6::LaneEngine::RenderState;

}  // namespace kv6::voices
