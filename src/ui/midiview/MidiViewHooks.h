#pragma once
// The MIDI page and the record through which it reaches the processor. The
// editor fills the record once, when it is built, and moves it into the page;
// an empty member means the page does without. Every member is called on the
// message thread. The page's piano roll, drag chip and trigger ranges are not
// built yet: the page keeps the record and its tempo label's visibility.
#include "midi/NoteMapState.h"
#include "ui/shell/Pages.h"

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

    MidiView();

    // Takes the editor's record, replacing every member the page held; the tempo
    // label shows exactly when the record can set the tempo. Message thread.
    void setHooks(Hooks record);
    // The record the page calls. Message thread.
    const Hooks& hooks() const noexcept { return hooks_; }
    // Whether the piano roll's tempo label is shown. Message thread.
    bool tempoLabelShown() const noexcept { return tempoLabelShown_; }

    void setLane(int lane) override;
    int lane() const override { return lane_; }
    void syncFromModel() override;
    void openTriggerRanges(int lane) override;

private:
    Hooks hooks_;
    bool tempoLabelShown_ = false;
    int lane_ = 0;
};

}  // namespace kv6::ui::midiview
