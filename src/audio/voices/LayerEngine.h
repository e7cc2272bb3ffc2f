#pragma once
// The sample-voice side of one kit layer of a lane: 256 voice slots, their stream handles,
// the chokes the lane chain posts, and the fade-out tail that hides an instrument change.
// sampleVoices plays one block of the layer.
#include "audio/detect/ColumnChoice.h"
#include "audio/detect/SampleChoice.h"
#include "audio/hits/HitRecord.h"
#include "audio/hits/HandoverState.h"
#include "audio/hits/HitQueue.h"
#include "audio/snapshot/LaneSettings.h"
#include "audio/stream/RenderWorkerContext.h"
#include "audio/voices/SampleVoice.h"
#include "audio/voices/VoiceLogs.h"

#include <array>
#include <memory>
#include <cstdint>
#include <vector>

namespace kv6::render {

inline constexpr std::int32_t kVoiceSlots = 256;
inline constexpr std::int32_t kMaxChokes = 64;
inline constexpr std::int32_t kWindowMarginBefore = 66;
inline constexpr std::int32_t kWindowMarginAfter = 69;

// One sample of the layer's instrument as the voices read it: lengths in output-rate frames
// and the resident head's channels (a mono head serves both sides).
struct VoiceSampleData {
    std::int64_t outputLength = 0;
    std::int64_t headLength = 0;
    std::uint16_t channels = 0;
    const float* head[2] = {nullptr, nullptr};
};

// What the voices read of a layer's instrument (the kit loading fills it).
struct VoiceInstrument {
    std::int32_t sampleCount = 0;
    std::vector<VoiceSampleData> samples;  // sample s at index s - 1; may be shorter than sampleCount
    const TailSource* tailSource = nullptr;
    // Linked samples: cell (r, j) at (r - 1) x columns + (j - 1), sample numbers, 0 = none.
    std::int32_t slotRows = 0;
    std::int32_t slotColumns = 0;
    std::vector<std::int32_t> slotCells;
    float kitMainGain = 1.0f;
    std::array<float, 12> kitSlotGains{};
    // Per sample (index s - 1); shorter vectors read as 0.
    std::vector<float> peakReference;
    std::vector<float> measuredReference;
    std::vector<std::int32_t> sampleTags;  // the tag of each sample's info record
    // The layer and sample choice: the kit's selection table (none: hits play their own
    // sample), its row-memory flag and each sample's layer number (index s - 1).
    const SelectionTable* selection = nullptr;
    std::uint8_t selectionRowMemory = 0;
    std::vector<std::uint8_t> sampleLayers;
};

// What triggering reads of a hit (the lane chain fills it from the hit record).
struct VoiceHit {
    std::int32_t offset = 0;
    std::int64_t hitPosition = 0;
    std::int64_t hostPosition = 0;
    float level = 0.0f;
    float levelClamped = 0.0f;
    float rawLevel = 0.0f;
    std::uint8_t levelMeasured = 0;
    std::int32_t sample = 0;         // the chosen main sample, 1-based
    float subSampleOffset = 0.0f;    // the window analysis's onset offset in frames
    std::int32_t lateBy = 0;
    std::uint8_t voiceLayer = 255;   // 255 = none
    std::uint8_t sourceKind = 0;
    // What the layer and sample choice read.
    float layerLevel = 0.0f;
    float sampleLevel = 0.0f;
    std::uint8_t forcedPositionOn = 0;
    std::int8_t forcedPosition = -1;
    std::int8_t secondPosition = -1;
    // What the voice layer reads: the edited position (-1 none), the measured level (-1 not
    // measured) and the articulation class (-1 none).
    std::int8_t choicePosition = -1;
    float articulationLevel = -1.0f;
    std::int8_t articulationClass = -1;
};

// How hits choose their layer: the lane's trigger settings, read as mode (positionMode),
// mask use (honourExclusions), levelA and levelB (threshold1, threshold2), the category
// layers (positionColumns), the layer mask (columnMask), position percents (splitPercents)
// and the explicit layer list (columnOrder).
using LayerChoiceSettings = TriggerSettings;

// The lane's choice settings a layer engine copies.
struct SampleChoiceSettings {
    std::uint8_t rowMemory = 0;
    std::int32_t layerLimit = 1;  // how many layers a hit may choose among; 0 or less: 1
    LayerChoiceSettings layerChoice{};
    detect::LaneChoiceSettings sampleChoice{};  // hands, round robin, curve and level window
};

// A sample choice made for a hit, kept so linked layers can play the same sample.
struct RecentChoice {
    std::int64_t hitPosition = 0;
    std::int64_t hostPosition = 0;
    std::int32_t sample = 0;
};

struct LayerEngine;
struct HitProduction;
struct HitProductionConfig;
// Answers a linked layer's sample for a hit: (context, engine, hit, row, layer, out sample,
// out cell position).
using LinkCallback = bool (*)(void*, const LayerEngine&, const VoiceHit&, std::int32_t, std::int32_t,
                              std::int32_t&, std::int32_t&);
// Answers a polarity decided by a linked layer: (user data, engine, out polarity byte).
using PolarityCallback = bool (*)(void*, const LayerEngine&, std::uint8_t&);

// Voices of one hit that run their stretch engines in lock step.
struct VoiceGroup {
    std::array<std::int16_t, 8> members{};
    std::int32_t memberCount = 0;
};

// The voices one hit started and the level terms their gains were computed with, kept for a
// late level update of that hit.
struct HitVoiceSet {
    std::uint8_t used = 0;
    std::int64_t hitPosition = 0;
    std::int64_t position = 0;
    float level = 0.0f;
    float levelClamped = 0.0f;  // in [0.02, 1]
    float curveAmount = 0.0f;
    std::uint8_t curveOn = 0;
    std::int32_t voiceCount = 0;
    std::array<std::int32_t, 8> voices{};
    std::array<float, 8> exponents{};    // the level exponent each voice's gain used
    std::array<float, 8> curveLevels{};  // the level each voice's velocity curve used
};

// A hit's final level, sent after its voices started.
struct LevelUpdate {
    std::uint8_t used = 0;
    std::int64_t hitPosition = 0;
    std::int64_t expiry = 0;
    float level = 0.0f;
};

// The fade-in of a voice that starts part-way into its sample because its hit
// came later than the look-ahead allows: 1 ms, so it does not jump in with a
// click, yet far too short to be heard as a second stroke. Frames at `rate`,
// at least 1. Any thread, wait-free.
std::int32_t lateStartFadeIn(double rate) noexcept;

// The voice settings a layer takes from its lane.
struct SampleVoiceSettings {
    std::uint8_t lengthPadding = 0;
    std::int32_t leadIn = 882;
    std::int32_t crossfade = 221;
    std::int32_t lateFadeIn = 0;
    std::uint8_t curveOn = 0;
    float curveAmount = 0.0f;
    float layerGain = 1.0f;
    float mainGain = 1.0f;
    std::array<float, 12> slotGains{};
    std::uint8_t useKitGains = 0;
    double playStep = 1.0;
    float mainMix = 1.0f;
    std::array<float, 12> slotMix{};
    std::uint8_t invertPolarity = 0;
    float attackMs = -1.0f;
    float holdMs = 0.0f;
    float decayMs = 0.0f;
    std::array<float, 6> levelExponents{};
    std::array<float, 6> slotAttackMs{-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
    std::array<float, 6> slotHoldMs{};
    std::array<float, 6> slotDecayMs{};
    std::uint8_t envelopeOff = 0;
    double timeRate = 0.0;
    std::uint8_t readQuality = 0;
};

// How a layer makes its stretchers: rate, largest host block, count, frame and hop seconds.
struct StretcherConfig {
    float sampleRate = 44100.0f;
    std::int32_t maxHostBlock = 512;
    std::int32_t count = 0;
    float frameSeconds = 0.12f;
    float hopSeconds = 0.03f;
};

struct ChokeEntry {
    std::int32_t offset = 0;
    std::int32_t voiceLayer = -1;
    std::int32_t fade = 0;
};

struct StreamHandle {
    std::int32_t entry = -1;
    std::uint32_t generation = 0;
};

struct LayerEngine {
    float sampleRate = 44100.0f;
    const VoiceInstrument* instrument = nullptr;
    const VoiceInstrument* rememberedInstrument = nullptr;
    std::int64_t layerGeneration = 0;

    std::array<SampleVoice, kVoiceSlots> voices{};
    std::int32_t voiceSlotCount = 0;
    std::array<std::int8_t, kVoiceSlots> voiceLayerBySlot{};
    std::array<std::uint8_t, kVoiceSlots> groupedThisBlock{};
    std::array<std::int32_t, kVoiceSlots> groupBySlot{};
    RenderWorkerContext* streamPool = nullptr;
    std::array<StreamHandle, kVoiceSlots> streamHandleBySlot{};

    std::array<ChokeEntry, kMaxChokes> chokes{};
    std::int32_t chokeCount = 0;

    float lastOutput[2] = {0.0f, 0.0f};
    float tailFrom[2] = {0.0f, 0.0f};
    std::int32_t tailLength = 0;
    std::int32_t tailLeft = 0;

    std::int64_t lastBlockEnd = 0;
    std::vector<float> windowLeft;
    std::vector<float> windowRight;

    SampleVoiceSettings settings{};
    std::uint8_t isStackLayer = 0;
    std::uint8_t polarityBit = 0;
    std::int32_t onsetAlgorithm = 0;
    std::array<HitVoiceSet, 8> hitVoiceSets{};
    std::int32_t hitVoiceSetNext = 0;
    std::array<LevelUpdate, 8> levelUpdates{};
    std::vector<std::unique_ptr<VoiceStretcher>> stretchers;
    std::vector<VoiceStretcher*> freeStretchers;  // reserved for every stretcher; never grows
    std::array<VoiceStretcher*, kVoiceSlots> stretcherBySlot{};
    std::vector<VoiceGroup> groups;

    std::uint64_t chokedVoices = 0;
    std::uint64_t underruns = 0;
    std::uint64_t hitsTriggered = 0;
    std::uint64_t voicesStolen = 0;
    std::uint64_t stretchersLent = 0;
    std::uint64_t stretcherShortages = 0;
    std::uint64_t streamRequests = 0;
    std::uint64_t streamRequestFailures = 0;
    std::uint64_t startsDropped = 0;
    TriggerTrace trace{};
    VoiceStartRing starts{};
    SampleLog sampleLog{};
    LevelMonitor levelMonitor{};
    TriggerLog triggerLog{};
    StartList startList{};
    HitLog hitLog{};

    // Layer and sample choice, persisting across hits and blocks.
    SampleChoiceSettings choiceSettings{};
    detect::RoundRobinState choiceState{};
    std::int64_t choiceLastPosition = 0;  // where elapsed was last advanced to
    std::uint8_t linkEnabled = 0;
    std::int32_t linkId = 0;
    LinkCallback linkCallback = nullptr;
    void* linkContext = nullptr;
    std::array<RecentChoice, 8> recentChoices{};
    std::int32_t recentWrite = 0;
    std::int32_t recentCount = 0;
    std::uint64_t linkedChoices = 0;
    std::uint64_t ownChoices = 0;
    std::int32_t linkGroup = 0;
    std::uint8_t polarityDecided = 0;
    PolarityCallback polarityCallback = nullptr;
    void* polarityContext = nullptr;

    std::uint64_t levelUpdatesApplied = 0;
    std::uint64_t voicesRegained = 0;  // starts refused for sample indexes outside the instrument

    LayerEngine();

    // Sizes the window buffers for blocks of up to maxBlock frames plus the stretch margin.
    // Message thread; allocates.
    void prepareWindows(std::int32_t maxBlock, std::int32_t stretchMargin = 0);

    // Installs a new instrument and counts the change. Message thread, under the callback lock.
    void setInstrument(const VoiceInstrument* next) noexcept;

    // Destroys the stretchers (last first) and makes config.count new ones, each with a
    // two-channel stretch engine set up for the rate and sized for the largest host block, all
    // on the free list; also prepares the kernel tables and the window buffers.
    // Message thread; allocates.
    void setUpRenderState(const StretcherConfig& config);

    // Adopts the current instrument when it changed: stops every voice, clears the chokes and
    // starts a 5 ms fade of the last output pair when an adopted instrument was replaced or
    // removed (then true). Audio thread, wait-free.
    bool resync() noexcept;

    // The polarity of the first engine of the lane (the inline engine first, then the stacked
    // ones in slot order) in this engine's non-zero link group that has decided one; false
    // when there is none. `lane` is the lane's LinkedLayers. Audio thread, wait-free.
    static bool linkedPolarity(void* lane, const LayerEngine& engine, std::uint8_t& polarity) noexcept;

    // Puts a stretcher back on the free list when it has room. Audio thread, wait-free.
    void returnStretcher(VoiceStretcher* stretcher) noexcept;

    std::int32_t groupCapacity = 0;

    // Hit production, made by prepareHitProduction for the engines that turn a
    // lane's input into hits; null in the stacked engines.
    std::unique_ptr<HitProduction> production;

    ~LayerEngine();

    // Makes (or keeps) the hit production state and sizes it. Message thread; allocates.
    HitProduction& prepareHitProduction(const HitProductionConfig& config);

    struct HitList {
        const detect::HitEntry* entries = nullptr;
        std::int32_t count = 0;
    };

    // Turns one block of the lane's input into the block's hits, in offset order:
    // the instrument resync, the onset algorithm, window scoring and the gate,
    // then hit production from candidates, scored windows, edits and external
    // triggers. `input.frames` is at most the block size hit production was
    // prepared for. Empty without hit production. Audio thread, wait-free.
    HitList processBlock(std::int64_t blockStart, detect::BlockInput input) noexcept;

    // ---- Hit hand-over (audio/hits/HitHandover.cpp) ----
    // The pending queue: the current record (posted) and the hits waiting to sound.
    HitQueue hitQueue{};
    LayerHandover handover{};

    // Decides the polarity from one window (kHandoverWindow samples ending at
    // position) measured against kit sample `sample` in both polarities: the
    // opposite one wins when it scores kPolarityMargin more. Not decided without a
    // kit, an analysis or a sample in 1..sample count. Audio thread, wait-free.
    PolarityDecision decidePolarity(const float* window, std::int32_t sample, std::int64_t position) noexcept;
};

// The window of source frames voice k may read over n output frames from its position (the
// margins and the cap of the source-window rules): [start, end). Audio thread, wait-free.
struct VoiceWindow {
    std::int64_t start = 0;
    std::int64_t end = 0;
};
VoiceWindow voiceWindow(const SampleVoice& v, std::int64_t outputLength, std::int32_t n) noexcept;

// Renders voice slot k over n output frames into out (already offset to the segment): builds
// its source window from the resident head, or from head and stream entry, counts an
// underrun and starts a 20 ms fade when the tail is short, and releases consumed tail frames.
// Audio thread, wait-free; in synchronous mode, where it streams inline: audio thread; locks,
// allocates.
void renderVoiceSegment(LayerEngine& engine, std::int32_t k, std::int32_t n, float* outLeft, float* outRight) noexcept;

// Runs the voices prepared for the grouped pass in this segment: per group, seeks the members'
// engines together when the lead was primed, renders them in lock step (the lead's counts
// apply to all) and mixes each member's lead-in, hand-over and engine output over n frames
// into out (already offset to the segment). Audio thread, wait-free.
void runGroupedStretchPass(LayerEngine& engine, std::int32_t n, float* outLeft, float* outRight) noexcept;

// Releases every playing voice of a voice layer above L over F frames (a choke). Audio
// thread, wait-free.
void applyChoke(LayerEngine& engine, const ChokeEntry& choke) noexcept;

// Returns the stretchers, group places and stream entries of voices that ended. Audio
// thread, wait-free.
void reclaimFinishedVoices(LayerEngine& engine) noexcept;

// Starts the voices of one hit at blockStart + hit.offset: up to eight starts from the main
// sample and its linked samples, their gains, envelopes and positions, a voice slot each
// (stealing when all are busy), stretchers for stretch-mode voices and a stream entry for a
// streamed tail. Audio thread, wait-free.
void triggerHit(LayerEngine& engine, const VoiceHit& hit, std::int64_t blockStart) noexcept;

// Re-gains, with a 5 ms ramp, the voices of every hit whose late level update arrived; drops
// updates that found no hit by their expiry. Audio thread, wait-free.
void applyLevelUpdates(LayerEngine& engine, std::int64_t end) noexcept;

// Plays one block of the layer: hits (ascending offsets) and chokes cut it into segments;
// overwrites out[0 .. frames). Audio thread, wait-free; in synchronous mode, where voices
// stream inline: audio thread; locks, allocates.
void sampleVoices(LayerEngine& engine, const VoiceHit* hits, std::uint64_t hitCount, std::int64_t blockStart,
                  float* outLeft, float* outRight, std::int32_t frames) noexcept;

}  // namespace kv6::render
