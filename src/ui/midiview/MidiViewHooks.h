#pragma once
// The MIDI page and the record through which it reaches the processor. The
// editor fills the record once, when it is built, and moves it into the page;
// an empty member means the page does without. Every member is called on the
// message thread. The page holds the NOTE MAP card (preset, lane and articulation
// notes, the auto switches, the openness CC), the INPUT card ("Trigger from MIDI",
// the input channel), the OUTPUT card (virtual port, clip form, drag chip) and,
// once the shell attaches the hit editor's model, the piano roll.
#include "midi/NoteMapState.h"
#include "ui/midiview/MidiDragChip.h"
#include "ui/midiview/PianoRoll.h"
#include "ui/shell/Pages.h"
#include "ui/shell/ParamUndo.h"
#include "ui/viz/K6VizService.h"
#include "ui/widgets/K6Button.h"
#include "ui/widgets/K6SegmentGroup.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kv6 {
struct ClassVizTap;
}
namespace kv6::midi {
class HostTimeMap;
}

namespace kv6::ui::midiview {

// The overlay kind the trigger-range card is shown with.
inline constexpr int kTriggerRangeOverlayKind = 13;

// The last live hit of the hi-hat or tom lane as the trigger-range display shows it.
struct LastArticulationInfo {
    int serial = 0;
    int articulation = 0;
    bool fromSplits = false;
    float measure = -1.0f;
    int detected = -1;
    bool operator==(const LastArticulationInfo&) const = default;
};

namespace tomranges {

// Where the song's tom hits fall in pitch and time, and the splits that separate them.
struct Song {
    std::vector<float> pitches;    // Hz, one per tom record
    std::vector<float> positions;  // each record's time over the song, 0..1
    bool splitsEnabled = false;
    bool liveMode = false;
    bool fitValid = false;
    int fitGroups = 0;
    float splits[3] = {115.0f, 155.0f, 210.0f};
};

}  // namespace tomranges

// One row of the note-map table.
struct NoteMapRow {
    int kind = 0;  // 0 note row, 1 lane header (hi-hat or toms), 2 articulation row
    int lane = 0;
    int slot = -1;        // articulation slot for kind 2, else -1
    bool single = false;  // the hi-hat or tom note row under its header while its articulation notes are off
    int height = 28;
    juce::Rectangle<int> rowRect, rangeButton, labelRect;
};

// What the last layout was made for.
struct MidiLayoutKey {
    bool kitView = true;
    int lane = -1;
    bool autoArtAvailable = true;
    bool hatSlotsOn = true;
    bool tomSlotsOn = true;
    bool operator==(const MidiLayoutKey&) const = default;
};

// The flash envelope of an articulation row: 0 before any hit (sequence 0), else a
// 70 ms rise, full to 349 ms, a 480 ms fall, dark from 830 ms. `nowMs - startMs` is an
// unsigned difference, so a start ahead of the clock gives 0. Any thread, wait-free.
float articulationFlash(int sequence, std::uint32_t nowMs, std::uint32_t startMs) noexcept;

// One card of the MIDI page: shadow, rounded box and title, or only the inside when the
// clip lies within it. Message thread.
void paintPageCard(juce::Graphics& g, juce::Rectangle<int> card, const juce::String& title);

class MidiView final : public shell::MidiPage,
                       public juce::TooltipClient,
                       private juce::AudioProcessorValueTreeState::Listener,
                       private juce::AsyncUpdater {
public:
    struct Hooks {
        std::function<midi::NoteMapState()> readNoteMap;
        std::function<void(const midi::NoteMapState&)> applyNoteMap;
        std::function<void()> beginNoteMapEdit;
        std::function<void()> commitNoteMapEdit;
        std::function<bool()> virtualMidiOutputEnabled;
        std::function<void(bool)> setVirtualMidiOutputEnabled;
        std::function<bool()> virtualMidiOutputAvailable;
        std::function<int()> focusedLane;
        // Whether the shown playhead must equal the report (false when absent).
        std::function<bool()> isPlayheadInCapture;
        std::function<unsigned()> changeToken;
        std::function<unsigned()> dragChangeToken;
        std::function<double()> tempo;
        std::function<void(double)> setTempo;  // standalone application only
        std::function<std::pair<int, int>()> meter;
        std::function<std::shared_ptr<const midi::HostTimeMap>()> hostTimeMap;
        std::function<void(int lane, float velocity, int articulation)> auditionHit;
        std::function<ClassVizTap*(int lane)> classVizTap;
        std::function<LastArticulationInfo(int lane)> lastArticulation;
        std::function<double()> detectionRate;
        std::function<bool()> tomFitEnabled;
        std::function<void(bool)> setTomFitEnabled;
        std::function<tomranges::Song()> tomRangesSong;
        std::function<juce::File(int lane)> midiDragFile;
        std::function<bool()> hasExportableHits;
        std::function<bool()> midiDragFileCurrent;
        std::function<void(std::unique_ptr<juce::Component>, int kind)> showOverlay;
        std::function<void()> dismissOverlay;
        // Whether the hit editor has the kit analysis behind auto articulation (true when absent).
        std::function<bool()> kitAnalysisAvailable;
        // Whether the last drag hook was turned away by a busy processor (false when
        // absent): its empty file or false is no answer about the hits.
        std::function<bool()> midiDragBusy;
    };

    // The page over the processor's parameters (null: none, the page then never
    // sees the LIVE input mode). Message thread.
    explicit MidiView(juce::AudioProcessorValueTreeState* parameters = nullptr);
    ~MidiView() override;

    // Takes the editor's record, replacing every member the page held; the tempo
    // label shows exactly when the record can set the tempo. Message thread.
    void setHooks(Hooks record);
    // The record the page calls. Message thread.
    const Hooks& hooks() const noexcept { return hooks_; }
    // Whether the piano roll's tempo label is shown. Message thread.
    bool tempoLabelShown() const noexcept { return tempoLabelShown_; }

    void setLane(int lane) override;
    // Builds the piano roll over the hit editor's model (once). Message thread.
    void attachModel(edit::EditViewModel& model) override;
    std::unique_ptr<juce::Component> makeQuantizeDialog(
        logic::QuantizeDiv initial, std::function<void(std::optional<logic::QuantizeDiv>)> onResult) override;
    void returnToStart(bool notifyScroll) override;
    // The roll, null until the model is attached. Message thread.
    PianoRoll* pianoRoll() const noexcept { return roll.get(); }
    int lane() const override { return lane_; }
    // Re-reads the record and pushes it into the note-map table, the switches, the INPUT
    // and OUTPUT cards, the roll and the chip. Message thread; may write the drag file.
    void syncFromModel() override;
    // The trigger ranges of lane 2 or 3; nothing without the overlay hook or while
    // the kit analysis is unavailable. Message thread.
    void openTriggerRanges(int lane) override;
    // GM (0, below 0 too), SD3 (1) or EZD (2) replace the whole map; above 2 only turns
    // it CUSTOM. One "MIDI map" step through the record. Message thread.
    void applyPreset(int index);
    // The record's lane and slot note edits as the roll sends them: lanes 0..5, slots
    // of the hi-hat (0..2) and toms (0..3); notes limited to 0..127. Message thread.
    void setLaneNote(int lane, int note);
    void setSlotNote(int lane, int slot, int note);
    // The row menu of a note-map row at the pointer's x (below 0: the whole row),
    // shown asynchronously. Message thread.
    void showRowMenu(int lane, int slot, int mouseX);
    // The menu showRowMenu shows, and what an answer does. Message thread; allocates.
    juce::PopupMenu buildRowMenu(int lane, int slot) const;
    void answerRowMenu(int id, int lane, int slot);
    // The screen-independent target of the row menu in page coordinates. Message thread.
    juce::Rectangle<int> rowMenuArea(int lane, int slot, int mouseX) const;
    // The layout key of the current state. Message thread.
    MidiLayoutKey currentLayoutKey() const;
    // Whether the hi-hat openness row is shown. Message thread.
    bool ccToggleShown() const;
    // The auto switch of lane 2 or 3: enabled when its zem has articulations, with the
    // tooltip that says why not. Message thread.
    void updateAutoToggle(juce::Button& toggle, int lane);
    // The lane outside kit view: the record's focused lane when 0..5, else the page's. Message thread.
    int currentLane() const;
    // The flash of an articulation row of lane 2 (the hi-hat) or any other lane (toms). Message thread.
    float flashOf(int lane, int slot, std::uint32_t nowMs) const;

    // The chip's state from the record: LIVE mode, a current kit file, else a drag
    // export ahead of the drag. Remembers the drag token; a busy processor leaves the
    // chip unread, asked again on the next check tick. Message thread; may write the file.
    void updateDragChipState();
    // The drag export the chip asks for when a drag starts: LIVE mode gives no file;
    // else the record's file for the page's lane (a kit export covers every lane),
    // and the chip's state from whether it exists; a busy processor keeps the state and
    // marks the chip unread. Message thread; may write the file, never waits for a lock.
    juce::File dragExport();
    // One page tick: the playhead to the roll, and every eighth compares the drag
    // token and refreshes the chip when it moved. Message thread.
    void vizTick();
    // The backend's playhead to the roll, with the shell's overlay and hover copies
    // handed over first (a cleared hover copy restarts the roll's smoothing). Message thread.
    void handPlayhead();
    // The roll's playhead moves: the page then ticks at the visualisation rate.
    bool playheadMoving() const noexcept;
    // `ticks` page ticks at once: the token is compared when they reach or pass
    // an eighth tick. Message thread.
    void advanceTicks(unsigned ticks);
    // The kit family is shown (the record's focused lane is -1, or without that hook
    // "input.mode" is KIT or missing) and the kit analysis is available. Message thread.
    bool kitView() const;
    // The page takes ticks: on screen and not covered by a page overlay. Message thread.
    bool takesTicks() const { return isShowing() && !pageOverlay; }

    // Undo of the INPUT card's parameter edits; the editor gives it the shell's undo host.
    shell::ParamUndo paramUndo;
    // The shell's visualisation feed the trigger-range card ticks from (null: the page's own).
    viz::K6VizService* vizService = nullptr;
    midi::NoteMap noteMap;  // the map read at the last sync (auto switches cleared without kit analysis)
    MidiLayoutKey layoutKey;
    unsigned seenMapSerial = 0;
    bool autoArtAvailable = true;
    bool wideLayout = false;
    int hoverRangeLane = -1;
    int hatFlashSeq = 0, tomFlashSeq = 0;
    std::uint32_t hatFlashStartMs = 0, tomFlashStartMs = 0;
    int hatFlashSlot = -1, tomFlashSlot = -1;
    bool flashing = false;
    unsigned syncCount = 0;  // full syncs run, for the tick and listener checks
    // The millisecond clock of the flash (empty: juce::Time's counter); tests inject one.
    std::function<std::uint32_t()> clockMs;
    // Shows the row menu in place of juce::PopupMenu::showMenuAsync (tests; empty: the real menu).
    std::function<void(juce::PopupMenu, juce::Rectangle<int> pageArea, std::function<void(int)> answer)> showMenu;

    // Layout results.
    juce::Rectangle<int> noteMapPanel, inputPanel, outputPanel, tableArea, ccRow;
    std::vector<NoteMapRow> rows;

    widgets::K6SegmentGroup presetGroup{{"GM", "SD3", "EZD", "CUSTOM"}, 2, "Note map"};
    std::unique_ptr<widgets::K6Toggle> ccToggle, hatAutoToggle, tomsAutoToggle, triggerToggle;
    widgets::K6DropChip channelChip{"MIDI channel"};
    std::unique_ptr<juce::ParameterAttachment> triggerAttachment, channelAttachment;
    widgets::K6SegmentGroup clipGroup{{"ONE TRACK", "MULTIPLE"}, 2, "MIDI clip"};
    widgets::K6Toggle virtualPortToggle;
    MidiDragChip dragChip;

    // The wide arrangement follows the room layout the editor picks.
    void setRoomLayout(bool on) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;
    void mouseMove(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    juce::String getTooltip() override;

private:
    static constexpr unsigned kTicksPerCheck = 8;  // page ticks per drag-token check
    static constexpr int kTickMs = 33;               // the visualisation tick
    struct Ticker final : juce::Timer {
        explicit Ticker(MidiView& v) : view(v) {}
        // Ticks count only while the page is on screen. A moving playhead needs every
        // tick; while everything is still the timer wakes only for the token check,
        // each wake counting as the ticks it stands for, so an idle editor stays idle.
        void timerCallback() override
        {
            if (!view.takesTicks())
                return;
            if (getTimerInterval() == kTickMs) {
                view.vizTick();
            } else {
                view.handPlayhead();
                view.flashTick();
                view.advanceTicks(kTicksPerCheck);
            }
            const int wanted = view.playheadMoving() || view.flashing ? kTickMs : kTickMs * static_cast<int>(kTicksPerCheck);
            if (getTimerInterval() != wanted)
                startTimer(wanted);
        }
        MidiView& view;
    };
    // The page's sync after trigger-range writes: at most one per visualisation tick
    // while a line is dragged (the sync may rewrite the drag file), one after the last.
    struct SyncSoon final : juce::Timer {
        explicit SyncSoon(MidiView& v) : view(v) {}
        void timerCallback() override
        {
            stopTimer();
            view.resized();
            view.syncFromModel();
        }
        MidiView& view;
    };
    // The page's entry in the model's view listeners; the destructor removes it.
    struct ViewListener {
        MidiView* page = nullptr;
        void operator()(const std::int32_t& source) const;
    };
    bool liveMode() const;
    // The roll's map, rows (every lane in kit view) and timing from the page's copy.
    void syncRoll();
    // Reads, changes and writes back the note map as one step, then syncs; nothing
    // without both state hooks.
    void editMap(const std::function<void(midi::NoteMapState&)>& change);
    void parameterChanged(const juce::String& id, float value) override;
    void handleAsyncUpdate() override;
    void channelChipChanged();
    void flashTick();
    void viewFromModel(std::int32_t source);
    void publishView();
    void buildRows();
    void layoutNormal(bool ccShown);
    void layoutWide(bool ccShown);
    juce::Rectangle<int> layoutPresetGroup(juce::Rectangle<int> card);
    void layoutInputOutput(juce::Rectangle<int> area);
    void layoutRow(NoteMapRow& row, int x, int y, int w);
    void placeCcToggle(bool ccShown);
    void paintRow(juce::Graphics& g, const NoteMapRow& row, std::uint32_t nowMs) const;
    void paintLabels(juce::Graphics& g) const;
    std::uint32_t nowMs() const;

    juce::AudioProcessorValueTreeState* apvts = nullptr;
    Hooks hooks_;
    bool tempoLabelShown_ = false;
    int lane_ = 0;
    unsigned seenExportSerial = 0;
    unsigned tickCount = 0;
    midi::NoteMapState shownMap;
    edit::EditViewModel* model = nullptr;
    std::unique_ptr<PianoRoll> roll;
    std::unique_ptr<viz::K6VizService> ownViz;
    Ticker ticker{*this};
    SyncSoon syncSoon{*this};
};

}  // namespace kv6::ui::midiview
