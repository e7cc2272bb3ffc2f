#pragma once
// Room ui/editor/hooks, the hook bodies the editor hands its pages, over the processor
// or its parts without the editor: the edit page's adapter, these hooks and their
// wiring, the class slots, stacks, strips and track audio, the engine settings, the
// MIDI page, the plug-in picker and the hit audition. Message thread, unless a
// function says otherwise. It includes ui/editor/kits and never the editor.
//
// The bodies of the edit page's hooks: the panel records and their 40 lane
// parameters, the engine fields, the threshold-line mask, the parked records of the
// input-mode family that is not playing, the transport readings of the session
// backend and the note map. Every strip write goes through one StripWriter, which
// picks the live parameters or the parked set by the strip set the page shows.
// Message thread, unless a function says otherwise.
#include "midi/NoteMapState.h"
#include "runtime/DiagLog.h"
#include "state/StateModel.h"
#include "state/kitload/LaneStackPark.h"
#include "state/kitload/ParkedWrites.h"
#include "ui/edit/model/EditBackend.h"
#include "ui/edit/model/EditViewModel.h"
#include "ui/midiview/MidiViewHooks.h"
#include "ui/session/StackHistoryAction.h"
#include "ui/shell/UndoHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace kv6::editorhooks {

// Diagnostic event of the parked-set writes: the set, the operation (2 panel, 3 stack
// settings, 4 entry value and text, 5 entry text), the lane, writes, skips.
inline constexpr std::uint16_t kParkedWriteEvent = 310;

// A pair published under a sequence counter (odd while written).
struct SequencedPair {
    std::atomic<std::uint32_t> sequence{0};
    std::atomic<std::int64_t> first{-1};
    std::atomic<std::int64_t> second{-1};
    // The writer's side. One writer thread, wait-free.
    void publish(std::int64_t a, std::int64_t b) noexcept;
};
// The processor's transport values as one reading.
struct TransportFacts {
    std::int64_t playhead = -1;  // host playhead in samples; negative: unknown
    bool hostPlaying = false;
    std::int64_t heldPosition = -1;
    bool held = false;
    // The ARA playback link.
    bool araEnabled = false;
    bool araLinked = false;
    std::int64_t araReaderPosition = -1;
    bool araReaderPlaying = false;
    bool araFurtherLinks = false;  // both further links present
    // The host's play functions; absent in every Linux host.
    bool hostPlayFunctions = false;
    int hostPlayState = 0;
    double hostPlaySeconds = -1.0;
    double sampleRate = 0.0;
    int reportedLatency = 0;
    bool standalone = false;
    bool countOn = false;
    double count = 0.0;  // 3.5 samples a unit
    bool delayOn = false;
    double delayMs = 0.0;  // 0..5000
    bool lastBlockPlaying = false;
};

// What the hooks reach of the processor. Every function may stay empty: its step is
// then skipped (a read answers the default).
struct EditPageRoom {
    juce::AudioProcessorValueTreeState* parameters = nullptr;
    state::kit::ModeStripRecords* strips = nullptr;
    // Kit mode plays; empty: "input.mode" is missing or at least 1.5.
    std::function<bool()> kitModeActive;
    // The lane the Live and Drum family's single entry belongs to.
    std::function<int()> singleKitLane;
    // The processor's stored panel record: a copy, and an edit in place (under the
    // processor's model lock).
    std::function<state::EditPanelState()> readPanelState;
    std::function<void(const std::function<void(state::EditPanelState&)>&)> editPanelState;
    // The processor's lane operations.
    std::function<void(bool allLanes)> syncLaneArticulation;
    std::function<void(int lane)> refreshLaneLayerGains;
    std::function<void(int lane)> syncLaneParameters;
    // The threshold-line mask byte of the saved state.
    std::function<std::uint8_t()> readLineMask;
    std::function<void(std::uint8_t)> storeLineMask;
    // The processor's note map, and its hand-over to the audio thread.
    std::function<midi::NoteMapState()> readNoteMap;
    std::function<void(const midi::NoteMapState&)> storeNoteMap;
    std::function<void(const midi::NoteMap&)> publishNoteMap;
    std::function<void()> applyTomSplits;
    // The transport: one reading of the processor's values, the play-start pair and
    // the pair the mapped position reads (null: never published), the loop span.
    std::function<TransportFacts()> transport;
    const SequencedPair* playStart = nullptr;
    const SequencedPair* mappedPair = nullptr;
    std::function<ui::edit::Span()> mapSpan;
    // The hit editor's backend over the processor's session (empty: none), and the
    // restart of the session's block history once the backend is attached.
    std::function<std::unique_ptr<ui::edit::EditBackend>(const EditPageRoom&)> makeBackend;
    std::function<void()> restartBlockHistory;
    // The standalone application's loaded file (null: none, or not standalone).
    std::function<std::shared_ptr<const juce::AudioBuffer<float>>()> loadedAudio;
    // Outside the standalone application: the host document's audio (mean when average).
    std::function<bool(std::int64_t, std::int64_t, std::vector<float>&, bool)> documentAudio;
    // The ARA side's answers to the hit editor: live capture shown, an ARA
    // instance, a fresh document pass requested (true when it started).
    std::function<bool()> showsLiveCapture, isAraInstance, reanalyseDocument;
    // The lanes' stacks and their parked families, and the cells with their loaded
    // instruments (null: no stacks).
    state::kit::LaneStackRoom* stacks = nullptr;
    const voices::LaneInstruments* cells = nullptr;
    // The processor's state-change bits (bit 2: the mask, bit 4: history reset).
    std::atomic<std::uint32_t>* changeFlags = nullptr;
    // The diagnostic sinks; empty: the log.
    std::function<void(std::uint16_t, const diag::EventValues&)> event;
    std::function<void(const std::string&)> line;

    bool kitMode() const;
    int singleLane() const;
    state::kit::ParkedScope parkedScope() const;
    void log(std::uint16_t code, const diag::EventValues& values) const;
    void logLine(const std::string& text) const;
};

// Whether the viewed strip set (-1: the active one) is the parked one of the other
// family. Any thread, wait-free.
bool viewsParkedSet(int viewedStripSet, bool kitModeActive) noexcept;

// The shell's parked-record store over the processor's parked strips.
class Records final : public ui::shell::ParkedRecords {
public:
    explicit Records(std::shared_ptr<const EditPageRoom> room) : room(std::move(room)) {}

    bool isKitModeActive() const;
    // 0 written, 1 not parked (apply it live), 2 not finite or no parked place in use.
    int setParkedParameter(int set, const std::string& id, float value);
    // The IR choice (index and name) of the lane's parked entry; logs event 310 unless refused.
    bool setParkedEntryValue(int set, int lane, int value, const std::string& text);
    // The morph bank path of the lane's parked entry; logs event 310 unless refused.
    bool setParkedEntryText(int set, int lane, const std::string& text);

    int activeIndex() override { return isKitModeActive() ? 1 : 0; }
    int storeParked(int set, const std::string& id, float value) override { return setParkedParameter(set, id, value); }
    bool storeParkedLaneValue(int set, int lane, int value, const std::string& text) override
    {
        return setParkedEntryValue(set, lane, value, text);
    }
    bool storeParkedLaneText(int set, int lane, const std::string& text) override
    {
        return setParkedEntryText(set, lane, text);
    }

private:
    bool writeEntry(int set, int lane, int operation, const std::function<void(state::kit::LaneModeEntry&)>& store);
    std::shared_ptr<const EditPageRoom> room;
};

// The one writer of strip values: the live parameter while the page shows the active
// set, else the parked set it shows. Answers as Records::setParkedParameter; a live
// write answers 0 when it changed the parameter, 1 when it was already there.
class StripWriter {
public:
    StripWriter(const EditPageRoom& room, const int& viewedStripSet) : room(room), viewed(viewedStripSet) {}
    bool parked() const { return viewsParkedSet(viewed, room.kitMode()); }
    int set() const { return viewed; }
    int write(const std::string& id, float value) const;
    std::optional<float> readParked(const std::string& id) const;

private:
    const EditPageRoom& room;
    const int& viewed;
};

// The panel record the page shows: the processor's, with the parked set laid over it
// while the page shows that, and layer 1's envelope mirroring the lane's.
state::EditPanelState panelStateFor(const EditPageRoom& room, int viewedStripSet);
// Applies a panel change: only the fields and parameters that changed, live or into
// the parked set. A field that is not finite is skipped with one diagnostic line.
void applyPanelChange(const EditPageRoom& room, int viewedStripSet, const state::EditPanelState& before,
                      const state::EditPanelState& after);

// The parameter suffix of engine fields 1..5 ("hand", "rr", "stealth", "det.gauge",
// "align.mode"), else null. Any thread.
const char* engineFieldSuffix(ui::edit::EngineField field) noexcept;
using EngineFieldSetter = std::function<bool(ui::edit::EngineField, std::int32_t, float)>;
using EngineFieldGetter = std::function<std::optional<float>(ui::edit::EngineField, std::int32_t)>;
// The engine-field setter and getter around the shell's: fields 1..5 go to the parked
// set (as 0 or 1) while the page shows one, everything else to the wrapped hook.
EngineFieldSetter parkedEngineFieldSetter(const EditPageRoom& room, const int& viewedStripSet,
                                          EngineFieldSetter wrapped);
EngineFieldGetter parkedEngineFieldGetter(const EditPageRoom& room, const int& viewedStripSet,
                                          EngineFieldGetter wrapped);

// The threshold-line mask: stored, then bit 2 of the state-change bits.
void storeLineMask(const EditPageRoom& room, std::uint8_t mask);

// --- Transport ---------------------------------------------------------------------

// Reads the pair: an even counter unchanged across both values, at most four
// attempts; none when every attempt met a write. Any thread, wait-free.
std::optional<std::pair<std::int64_t, std::int64_t>> readSequenced(const SequencedPair& pair) noexcept;

// The latency window w in samples. Any thread, wait-free.
double latencyWindow(const TransportFacts& t) noexcept;
std::int64_t displayPosition(const TransportFacts& t) noexcept;
std::int64_t mappedPosition(const TransportFacts& t, const SequencedPair* second) noexcept;
bool transportPlaying(const TransportFacts& t) noexcept;
bool holdWindow(const TransportFacts& t) noexcept;
// Microseconds since the play start while `position` is where the start shows.
std::int64_t playElapsed(const TransportFacts& t, std::int64_t position, const SequencedPair* start,
                         std::int64_t nowMicros) noexcept;

// The block history's sizes for a restart: samples per entry, entries for 60 s and
// the side table's bytes. Any thread, wait-free.
struct BlockHistorySizes {
    std::int64_t entrySamples = 256;
    std::int64_t entries = 1;
    std::int64_t sideBytes = 16;
};
BlockHistorySizes blockHistorySizes(int channels, double sampleRate) noexcept;

// --- Stacked samples ------------------------------------------------------------------

// Performs one step in the undo host: on success the history's note and the host's
// change callback; then a new unnamed transaction, so the next edit stays apart.
void performStep(ui::shell::UndoHost& host, std::unique_ptr<juce::UndoableAction> action);
// What the undoable stack and class-slot edits reach of the processor through the room.
core::StackEditSite stackEditSite(const EditPageRoom& room);
// The lane's stacked samples the page lists: live, every record with a loaded kit
// that is not a class row; for a parked view, the parked family's valid records (set
// 0: the single-kit lane only). Empty for lanes outside 0..5.
std::vector<ui::edit::EditBackend::StackSlotInfo> stackSlotList(const EditPageRoom& room, int viewedStripSet, int lane);
// A stacked sample's level (0..100), velocity range (high 0..127, low 0..high) and
// group (low 4 bits): live, the record then the render's tables; parked, the parked
// record (event 310, operation 3). Anything out of range does nothing.
void setStackLevel(const EditPageRoom& room, int viewedStripSet, int lane, int slot, int level);
void setStackVelocity(const EditPageRoom& room, int viewedStripSet, int lane, int slot, int low, int high);
void setStackGroup(const EditPageRoom& room, int viewedStripSet, int lane, int slot, std::uint8_t group);
// The undoable add (slot -1) or remove of a stacked sample: refused silently for
// lanes above 5 and, for remove, slots that are not a loaded record; else one step
// "Add stacked sample" or "Remove stacked sample". Failures reach onError.
void stackEdit(const EditPageRoom& room, ui::shell::UndoHost& host, bool remove, int lane, int slot,
               std::function<void(const juce::String&)> onError, std::function<void()> onChanged);

// --- Stack pitch, layer blocks, articulation and the viewed set ------------------------

// A stacked record's own pitch (pitch and speed: not finite 0, else -12..12): live,
// the record then the lane's mix records; parked, the parked record (event 310).
void setStackSlotPitch(const EditPageRoom& room, int viewedStripSet, int lane, int slot, bool ownPitch, float pitch,
                       float speed, bool pitchLock);
// The lane's "pitch", "speed" and "pitchlock" parameters (the suffix alone outside
// 0..5); a missing one reads 0 or false.
ui::edit::LanePitch lanePitch(const EditPageRoom& room, int lane);
// A stacked record's layer block, live or parked; the default block otherwise.
state::LayerBlock stackLayerBlock(const EditPageRoom& room, int viewedStripSet, int lane, int slot);
void setStackLayerBlock(const EditPageRoom& room, int viewedStripSet, int lane, int slot,
                        const state::LayerBlock& block);
// The lane's articulation selection (1..16): parked "art.sel" rounded to the nearest
// (ties to even) while the page shows a parked set, else the panel record's byte.
int articulationSelect(const EditPageRoom& room, int viewedStripSet, int lane);
// Stores the selection (clamped 1..16): parked, or the panel byte, "art.sel" and the
// lane's layer gains and parameters.
void setArticulationSelect(const EditPageRoom& room, int viewedStripSet, int lane, int value);
// The strip set the page shows from a request: 0 or 1 unless it is the active one,
// else -1. Returns the previous one.
int setViewedStripSet(const EditPageRoom& room, int& viewedStripSet, int mode);
// The kit layer block as the panels show it, and back. Any thread, wait-free.
state::LayerBlock panelLayerBlock(const state::kit::LayerBlock& block) noexcept;
void storePanelLayerBlock(state::kit::LayerBlock& out, const state::LayerBlock& block) noexcept;

// --- Track audio and tuning -----------------------------------------------------------

// The standalone application's loaded file read as one channel: the mean of the
// first channel and the second (the first alone for mono) for frames [start,
// start + count), zeros past its end. False, with `out` untouched, for a count below
// 1, a negative start, a start at or past the end, or a buffer without channels.
// Any thread; allocates.
bool readTrackAudio(const juce::AudioBuffer<float>* audio, std::int64_t start, std::int64_t count,
                    std::vector<float>& out);
// The host document's audio for timeline frames [start, start + count) through the
// room's document read: the channels' mean when average, else their peak. False, with
// `out` untouched, when there is no document read or it refuses (a huge count
// included). Message thread; allocates.
bool readDocumentAudio(const EditPageRoom& room, std::int64_t start, std::int64_t count, std::vector<float>& out,
                       bool average);
// Whether lane captures of a loaded file at `fileRate` are refused at the processor's
// rate (0 or less counts as 44,100 Hz): they differ by more than 1e-6.
bool captureRateRefused(double fileRate, double processorRate) noexcept;
// The lane's "blend" over 100; 1 when the parameter is missing.
float laneBlend(const EditPageRoom& room, int lane);
// The map tuning spread to the six lanes: A from t3 (lanes with the alternate flag)
// or t0, B from t2, C = 0.5 + 1.86 t1, each clamped as the map session does.
struct LaneTuning {
    std::array<float, 6> a{}, b{}, c{};
};
LaneTuning spreadMapTuning(const std::array<float, 4>& t, const std::array<bool, 6>& alternate) noexcept;

// --- Note map --------------------------------------------------------------------

// Writes the note map into the processor: stored, its parameters in the writer's
// order ("hat.art.auto", "toms.art.auto", "midi.hatcc.on", "hat.split1", "hat.split2",
// "toms.split1", "toms.split2", "toms.split3"), the tom splits applied, the map handed
// to the audio thread, then every lane's parameters synced.
void writeNoteMap(const EditPageRoom& room, const midi::NoteMapState& state);
// The note-map parameter ids in the writer's order. Any thread.
const std::array<const char*, 8>& noteMapParameterOrder() noexcept;
// The last articulation word of the hi-hat (2) or tom (3) lane: articulation in bits
// 8 and up, code bits 0-2, flag bit 7, second code bits 3-5 when bit 6 is set.
// Any other lane gives the empty answer. Any thread, wait-free.
ui::midiview::LastArticulationInfo unpackLastArticulation(int lane, std::uint32_t word, float measure) noexcept;

}  // namespace kv6::editorhooks

namespace kv6 {
class Kolvaren6AudioProcessor;
}
namespace kv6::ui::shell {
class ShellEditor;
}
namespace kv6::ui::edit {
class EditView;
}
namespace kv6::ui::midiview {
class NoteMapUndo;
}

namespace kv6::editorhooks {

// The room over a running processor. Message thread; allocates.
std::shared_ptr<EditPageRoom> makeEditPageRoom(Kolvaren6AudioProcessor& processor);

// What the edit page's wiring fills.
struct EditPageWiring {
    ui::shell::ShellEditor& shell;
    ui::edit::EditView* view = nullptr;  // null: the page shows no hit editor
    int& viewedStripSet;
    std::shared_ptr<EditPageRoom> room;  // null: no processor, nothing is filled
    // The note-map undo keeper, shared with the MIDI page.
    std::shared_ptr<ui::midiview::NoteMapUndo>& noteMapUndo;
    // The editor's notice (title, text); empty: none shown.
    std::function<void(const juce::String&, const juce::String&)> showNotice;
};
// Installs the panel, engine-field and mask hooks and the parked records, the
// note-map hooks, the session backend with its transport hooks, then restarts the
// block history. Message thread; allocates.
void wireEditPageHooks(EditPageWiring& w);

}  // namespace kv6::editorhooks
