#pragma once
// The in-memory form of everything the plug-in saves: one group per chunk of
// the state block, in chunk order, each with its defaults. A model is large
// (fixed arrays for six lanes and 64 stack entries per lane) and lives on the
// heap. Copies are deep (strings and vectors duplicated); moves leave the
// source's vectors empty. No JUCE, no locks: the owner serialises access.
#include "hosting/HostedPluginState.h"
#include "midi/NoteMap.h"
#include "state/ByteIo.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv6::state {

inline constexpr int kLanes = 6;
inline constexpr int kStackSlots = 64;

struct ParamValue {
    std::string id;
    float value = 0.0f;  // raw, not normalised
    bool operator==(const ParamValue&) const = default;
};

struct CurveEntry {
    std::uint8_t mode = 0;  // 0 or 1
    std::uint8_t lane = 0;  // 0..5
    std::uint64_t pointCount = 0;
    std::uint8_t format = 0;  // 0: 20 bytes a point, 8: 36 bytes a point
    std::uint8_t packed = 0;  // 1: data is a zlib stream of the raw points
    std::uint32_t rawSize = 0;
    Bytes data;
    bool operator==(const CurveEntry&) const = default;
};

struct CurveSet {
    std::uint32_t curveRate = 0;
    std::vector<CurveEntry> entries;  // at most one per (mode, lane)
    std::uint16_t version = 2;
    Bytes tail;

    // Adds an entry, replacing one of the same (mode, lane), so the set never
    // holds a pair twice (a reader drops a chunk that does). False, and nothing
    // changes, for a mode above 1 or a lane above 5. Any thread, allocates.
    bool addEntry(CurveEntry entry);
    bool operator==(const CurveSet&) const = default;
};

struct ZemLaneRef {
    std::uint8_t loaded = 0;
    std::string path;
    std::uint64_t reserved = 0;
    bool operator==(const ZemLaneRef&) const = default;
};

struct IrSlot {
    std::int32_t index = -1;
    std::string path;
    bool operator==(const IrSlot&) const = default;
};

struct EditPanelLayer {
    float trimDb = 0.0f;
    std::uint8_t solo = 0;
    std::uint8_t mute = 0;
    float levelPercent = 100.0f;
    float velocityCurve = 1.0f;
    float curveA = -1.0f;
    float curveB = -1.0f;
    float curveC = -1.0f;
    bool operator==(const EditPanelLayer&) const = default;
};

struct EditPanelLane {
    std::array<EditPanelLayer, 6> layers{};
    std::uint8_t laneOption = 0;
    // One stored byte with two readings: the room-mix mode here, the level state
    // (2 to be seeded, 1 set by the user) for the kit loader. The readers take the
    // room-mix reading (a value above 2 reads as 0); 0..2 pass through unchanged.
    std::uint8_t roomMixMode = 2;
    float laneScale = 1.0f;
    std::uint8_t dynLo = 0;
    std::uint8_t dynHi = 127;
    std::uint8_t dynInputLo = 0;
    std::uint8_t dynInputHi = 127;
    float envelopeA = -1.0f;
    float envelopeB = -1.0f;
    float envelopeC = -1.0f;
    std::uint8_t articulationCount = 1;
    std::array<std::uint8_t, 4> zoneArticulation{};
    std::uint16_t ladderWord = 0;
    std::array<std::uint8_t, 15> ladderCuts{};
    std::array<std::uint8_t, 16> ladderOrder{};
    bool operator==(const EditPanelLane&) const = default;
};

struct EditPanelState {
    std::array<EditPanelLane, kLanes> lanes{};
    float editWindow = 0.0f;
    bool operator==(const EditPanelState&) const = default;
};

struct LaneSynthState {
    std::uint8_t wave = 2;
    float freq = 174.0f, drop = 20.0f, decay = 180.0f, noise = 34.0f, noisef = 3500.0f, cutoff = 3800.0f;
    float reso = 15.0f, drive = 1.5f, sweep = 25.0f;
    std::uint8_t velLevelOn = 1;
    std::uint8_t velCutoffOn = 0;
    std::uint8_t morphon = 0;
    float morphhue = 0.35f;
    std::uint8_t morphvariation = 1;
    float pitchenv = 0.0f, pitchtime = 60.0f, click = 0.0f, clicktone = 0.0f;
    std::uint8_t noisemode = 2;
    float noisedecay = 0.0f, attack = 1.0f, vellevel = 100.0f, velcutoff = 0.0f, velpitch = 0.0f;
    float veldecay = 0.0f, humanize = 0.0f;
    std::uint8_t polarity = 0;
    float offset = 0.0f, duck = 0.0f;
    std::uint8_t fmode = 0;
    float osc2 = 0.0f;
    std::uint8_t osc2ratio = 0;
    float velmin = 0.0f, velmax = 100.0f, noisewidth = 100.0f;
    bool operator==(const LaneSynthState&) const = default;
};

struct SynthGroup {
    std::array<LaneSynthState, kLanes> synthLanes{};
    std::array<std::string, kLanes> bankPaths;
    std::uint16_t synthVersion = 4;
    Bytes extraBytes;
    bool operator==(const SynthGroup&) const = default;
};

struct LayerBlock {
    std::array<EditPanelLayer, 6> layers{};
    std::uint8_t layerOption = 0;
    std::uint8_t roomMixMode = 2;  // the shared byte of EditPanelLane::roomMixMode
    std::uint8_t dynLo = 0;
    std::uint8_t dynHi = 127;
    std::uint8_t dynInputLo = 0;
    std::uint8_t dynInputHi = 127;
    bool operator==(const LayerBlock&) const = default;
};

struct StackSlot {
    std::uint8_t used = 0;
    std::string path;
    std::uint64_t stamp = 0;
    std::uint8_t level = 100;
    LayerBlock block{};
    std::uint8_t rangeLo = 0;
    std::uint8_t rangeHi = 127;
    std::uint8_t classBits = 0;
    std::uint8_t pitchOn = 0;
    float pitch = 0.0f;
    float speed = 0.0f;
    std::uint8_t pitchLock = 0;
    std::uint8_t slotType = 0;  // 0 stacked kit, 1 tom class slot, 2 hi-hat class slot
    std::uint8_t articulation = 0;
    bool operator==(const StackSlot&) const = default;
};

using LaneStackState = std::array<StackSlot, kStackSlots>;

struct StackGroup {
    std::array<LaneStackState, kLanes> stackLanes{};
    std::uint16_t stackVersion = 6;
    Bytes extraBytes;
    bool operator==(const StackGroup&) const = default;
};

struct InputLaneState {
    std::uint8_t present = 0;
    std::uint8_t bound = 0;
    std::uint8_t lane = 1;
    std::uint16_t revision = 0;
    Bytes extraBytes;
    bool operator==(const InputLaneState&) const = default;
};

struct PhaseDecision {
    std::uint32_t fingerprint = 0;
    std::uint8_t known = 0;
    std::uint8_t flag = 0;
    bool operator==(const PhaseDecision&) const = default;
};

struct PhaseDecisionSet {
    std::uint8_t present = 0;
    std::array<PhaseDecision, kLanes> decisions{};
    std::uint16_t revision = 0;
    Bytes extraBytes;
    bool operator==(const PhaseDecisionSet&) const = default;
};

struct LanePhaseRow {
    std::uint8_t lane = 0;
    std::uint8_t slot = 0;
    std::uint32_t fingerprint = 0;
    std::uint8_t flag = 0;
    bool operator==(const LanePhaseRow&) const = default;
};

struct StackPhaseRows {
    std::uint8_t present = 0;
    std::vector<LanePhaseRow> rows;
    std::uint16_t revision = 0;
    Bytes extraBytes;
    bool operator==(const StackPhaseRows&) const = default;
};

struct ModeZems {
    std::uint8_t present = 0;
    std::array<std::string, kLanes> kitPaths;
    std::uint8_t singleLane = 1;
    std::string singlePath;
    bool operator==(const ModeZems&) const = default;
};

struct StripValue {
    std::string suffix;
    float value = 0.0f;
    bool operator==(const StripValue&) const = default;
};

struct ModeStrip {
    std::uint8_t present = 0;
    std::vector<StripValue> values;
    std::int32_t irIndex = -1;
    std::string irPath;
    std::string morphPath;
    std::uint8_t roomMixMode = 0;
    std::uint8_t hasRoomMixMode = 0;
    bool operator==(const ModeStrip&) const = default;
};

struct ModeStripSet {
    std::uint8_t present = 0;
    std::array<ModeStrip, kLanes> kitStrips;
    ModeStrip singleStrip;
    std::uint16_t extension = 0;
    Bytes tail;
    bool operator==(const ModeStripSet&) const = default;
};

struct PhaseRow {
    std::uint8_t slot = 0;
    std::uint32_t fingerprint = 0;
    std::uint8_t flag = 0;
    bool operator==(const PhaseRow&) const = default;
};

struct ModeStack {
    std::uint8_t present = 0;
    LaneStackState entries{};
    std::vector<PhaseRow> phaseRows;
    bool operator==(const ModeStack&) const = default;
};

struct ModeArticulation {
    std::uint8_t present = 0;
    std::vector<StripValue> values;
    std::array<std::uint8_t, 4> zoneArticulation{};
    std::uint16_t ladderWord = 0;
    std::array<std::uint8_t, 15> ladderCuts{};
    std::array<std::uint8_t, 16> ladderOrder{};
    bool operator==(const ModeArticulation&) const = default;
};

struct ModeStackSet {
    std::uint8_t present = 0;
    std::array<ModeStack, kLanes> kitStacks;
    ModeStack singleStack;
    std::array<ModeArticulation, kLanes> kitArticulation;
    std::array<ModeArticulation, kLanes> singleArticulation;
    std::uint16_t extension = 0;
    Bytes tail;
    bool operator==(const ModeStackSet&) const = default;
};

struct ClassSlotRef {
    std::uint8_t kind = 0;  // 0 stacks, 1 kitStacks, 2 singleStack
    std::uint8_t lane = 0;
    std::uint8_t slot = 0;
    std::uint8_t row = 0;
    std::uint8_t articulation = 0;
    std::string path;
    std::uint64_t stamp = 0;
    bool operator==(const ClassSlotRef&) const = default;
};

struct KitPitch {
    std::uint8_t present = 0;
    float pitchHz = 0.0f;
    std::uint16_t extension = 0;
    Bytes tail;
    bool operator==(const KitPitch&) const = default;
};

struct SimilarRef {
    std::uint8_t lane = 0;
    std::int64_t hitId = 0;
    std::int32_t selectionValue = 0;
    float selectionLevel = 0.0f;
    std::int32_t profileRate = 0;
    std::uint8_t profileKind = 0;
    std::vector<float> profile;
    bool operator==(const SimilarRef&) const = default;
};

struct SimilarRefSet {
    std::vector<SimilarRef> refs;
    std::uint16_t extension = 0;
    Bytes tail;
    bool operator==(const SimilarRefSet&) const = default;
};

struct ThresholdLock {
    std::uint8_t present = 0;
    std::uint8_t lockBits = 0;
    std::uint16_t extension = 0;
    Bytes tail;
    bool operator==(const ThresholdLock&) const = default;
};

struct UnsavedEdit {
    std::uint8_t present = 0;
    std::string instanceTag;
    std::uint8_t editorLane = 0;
    std::uint8_t dirty = 0;
    std::uint8_t provenance = 0;
    std::uint64_t stamp = 0;
    std::string editorSource;
    std::string editorSnapshot;
    std::array<std::vector<std::string>, kLanes> dropSources;
    std::uint16_t extension = 0;
    Bytes tail;
    bool operator==(const UnsavedEdit&) const = default;
};

// The recording the saved map was made from (chunk TAKE): the file's own rate,
// channels and frames and a digest of its decoded samples.
struct TakeIdentity {
    std::uint8_t present = 0;
    std::uint16_t channels = 0;
    double fileRate = 0.0;
    std::uint64_t frames = 0;
    std::array<std::uint8_t, 16> digest{};
    bool operator==(const TakeIdentity&) const = default;
};

struct UnknownChunk {
    std::uint32_t tag = 0;
    Bytes bytes;  // the complete chunk: frame, payload and CRC
    bool operator==(const UnknownChunk&) const = default;
};

struct PluginStateModel {
    std::vector<ParamValue> params;
    Bytes mapChunk;
    // The hit-feature cache, opaque here. Its builder and applier use a 12-byte
    // header of three u32 (1, 1726, record count) before the 6,926-byte records.
    Bytes hidnBytes;
    Bytes stptBytes;
    CurveSet curves;
    std::array<ZemLaneRef, kLanes> zemLanes;
    std::array<IrSlot, kLanes> irSlots;
    EditPanelState editPanel;
    midi::NoteMap noteMap;
    std::uint8_t hasTempo = 0;
    double tempoBpm = 120.0;
    HostedPluginState hostedPlugin;
    SynthGroup synth;
    StackGroup stacks;
    InputLaneState ilan;
    PhaseDecisionSet aphs;
    StackPhaseRows apsr;
    ModeZems modeZems;
    ModeStripSet modeStrips;
    ModeStackSet modeStacks;
    KitPitch kitPitch;
    SimilarRefSet ksim;
    SimilarRefSet dsim;
    ThresholdLock lock;
    UnsavedEdit unsaved;
    TakeIdentity take;
    std::vector<UnknownChunk> unknownChunks;
    bool operator==(const PluginStateModel&) const = default;
};

// Gives every group its defaults. Any thread, allocates.
void initStateRecord(PluginStateModel& model);

// copy = a deep copy of source, group by group. Any thread, allocates.
void copyStateRecord(PluginStateModel& copy, const PluginStateModel& source);

// A fresh model on the heap with its defaults. Any thread, allocates.
std::unique_ptr<PluginStateModel> makeStateRecord();

// Copies six {index, path} IR settings into the model; when source is the
// model's own slots only the indexes are copied. Any thread, allocates.
void copyIrSlots(const std::array<IrSlot, kLanes>& source, PluginStateModel& model);

// The id of a lane parameter, "kick.dyn.hi" for lane 0 and "dyn.hi"; a lane
// outside 0..5 gives the suffix alone. Any thread, allocates.
std::string laneParamName(int lane, std::string_view suffix);

// The last finite entry of the model's params with the lane parameter's id,
// clamped to 0..127 and rounded half away from zero; the default when none.
// Any thread, allocates.
int laneParamByte(const PluginStateModel& model, int lane, std::string_view suffix, int fallback);

}  // namespace kv6::state
