#pragma once
// The MIDI page and the record through which it reaches the processor. The
// editor fills the record once, when it is built, and moves it into the page;
// an empty member means the page does without. Every member is called on the
// message thread. The page holds the OUTPUT card's virtual port toggle, the
// MIDI drag chip and, once the shell attaches the hit editor's model, the piano
// roll; its note-map table, INPUT card and trigger ranges are not built yet.
#include "midi/NoteMapState.h"
#include "ui/midiview/MidiDragChip.h"
#include "ui/midiview/PianoRoll.h"
#include "ui/shell/Pages.h"
#include "ui/widgets/K6Button.h"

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

class MidiView final : public shell::MidiPage {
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
    // Re-reads the record: the virtual port toggle, the chip's file name and state.
    void syncFromModel() override;
    void openTriggerRanges(int lane) override;

    // The chip's state from the record: LIVE mode, a current kit file, else a drag
    // export ahead of the drag. Remembers the drag token. Message thread; may write the file.
    void updateDragChipState();
    // The drag export the chip asks for when a drag starts: LIVE mode gives no file;
    // else the record's file for the page's lane (a kit export covers every lane),
    // and the chip's state from whether it exists. Message thread; may write the file.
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
    // The kit family is shown (the record's focused lane is -1). Message thread.
    bool kitView() const;

    // The page's layout results (the normal arrangement; the NOTE MAP and INPUT cards'
    // painting and the INPUT card's controls come with the rest of the page).
    juce::Rectangle<int> noteMapPanel, inputPanel, outputPanel;
    widgets::K6Toggle virtualPortToggle;
    MidiDragChip dragChip;

    // The background, the OUTPUT card and the label of the toggle's row. Message thread.
    void paint(juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;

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
            if (!view.isShowing())
                return;
            if (getTimerInterval() == kTickMs) {
                view.vizTick();
            } else {
                view.handPlayhead();
                view.advanceTicks(kTicksPerCheck);
            }
            const int wanted = view.playheadMoving() ? kTickMs : kTickMs * static_cast<int>(kTicksPerCheck);
            if (getTimerInterval() != wanted)
                startTimer(wanted);
        }
        MidiView& view;
    };
    bool liveMode() const;
    // The roll's rows from the lane (every lane in kit view) and its timing from the record.
    void syncRoll();
    int noteMapRowsHeight(bool kit) const;

    juce::AudioProcessorValueTreeState* apvts = nullptr;
    Hooks hooks_;
    bool tempoLabelShown_ = false;
    int lane_ = 0;
    unsigned seenExportSerial = 0;
    unsigned tickCount = 0;
    midi::NoteMapState shownMap;
    std::unique_ptr<PianoRoll> roll;
    Ticker ticker{*this};
};

}  // namespace kv6::ui::midiview
