#pragma once
// The bodies of the MIDI page's hooks over the running processor: tempo, the host
// time map, change tokens, the focused lane, the detection rate, the tom-split fit
// flag, the virtual MIDI switch and the MIDI drag export. Message thread; they may
// allocate, the drag writes files.
#include "ui/midiview/MidiViewHooks.h"

#include <cstdint>

namespace kv6 {
class Kolvaren6AudioProcessor;
}
namespace kv6::ui::shell {
struct UndoHost;
}
namespace kv6::ui::midiview {
class NoteMapUndo;
}

namespace kv6::editorhooks {

// The page's tempo: the standalone tempo in the standalone wrapper, else the host's.
double midiTempo(Kolvaren6AudioProcessor& p);
// The standalone tempo's setter: clamped, exchanged atomically; a change drops the
// drag cache so the next drag writes the new tempo. Outside the standalone wrapper
// and for values that are not finite it does nothing.
void writeStandaloneTempo(Kolvaren6AudioProcessor& p, double bpm);
// "Change tempo" as one undo step; nothing for values that are not finite or that
// clamp to the current tempo.
void setMidiTempo(Kolvaren6AudioProcessor& p, ui::shell::UndoHost* host, double bpm);
// -1 in the kit family (raw "input.mode" missing or at least 1.5), else the focus lane.
int midiFocusedLane(Kolvaren6AudioProcessor& p);
// "toms.art.fit" at least 0.5; true when the parameter is missing.
bool tomFitEnabled(Kolvaren6AudioProcessor& p);
// The drag file of a lane ("Kit.mid" in a kit export); an empty path when nothing was written.
juce::File midiDragFile(Kolvaren6AudioProcessor& p, int lane);
bool hasExportableHits(Kolvaren6AudioProcessor& p);
// In the kit family only: the last written file still matches the current analysis.
bool midiDragFileCurrent(Kolvaren6AudioProcessor& p);

// Posts one preview hit to the audio thread: the time stamp first, then the
// request word (release); a newer request replaces one not yet taken. Wait-free.
void auditionHit(Kolvaren6AudioProcessor& p, int lane, float velocity, int articulation);
// The last live hit of the hi-hat (lane 2) or tom lane (3); any other lane has none.
// Wait-free.
ui::midiview::LastArticulationInfo lastArticulation(Kolvaren6AudioProcessor& p, int lane);
// Whether the shared virtual MIDI output is open, so other programs see it (false
// without a port, or when the system could not open it). Message thread; wait-free.
bool virtualMidiOutputEnabled(Kolvaren6AudioProcessor& p);
// The tom ranges' song data from the hits the processor fits its tom splits to. Allocates.
ui::midiview::tomranges::Song tomRangesSong(Kolvaren6AudioProcessor& p);

// The engine's trigger-range tap of the hi-hat (lane 2) or tom lane (3); null for every
// other lane. The processor owns both for its whole life. Wait-free.
ClassVizTap* classVizTap(Kolvaren6AudioProcessor& p, int lane);

// Whether a playhead lies in captured audio: a capture exists, the playhead is not
// negative, and the playhead less the processing latency (outside the standalone
// application at least 0.094 s of audio, 4145 samples while the rate is unknown) lies
// before the capture's end. Any thread.
bool playheadInCapture(bool captured, std::int64_t playhead, std::int64_t captureEnd, int latency, bool standalone,
                       double sampleRate) noexcept;
// The same over the processor: its transport playhead and its live capture window.
bool isPlayheadInCapture(Kolvaren6AudioProcessor& p);

// The rate the class taps run at: the processor's rate (48000 while none is known),
// divided by 2, 4 or 8 while the kit analyses rates above 50 kHz divided. Locks the
// engine mutex.
double detectionRateOf(Kolvaren6AudioProcessor& p);

// Fills the record's members that read or write the processor directly. setTempo is
// left to the caller, which installs it only in the standalone wrapper.
void fillProcessorHooks(ui::midiview::MidiView::Hooks& hooks, Kolvaren6AudioProcessor& p);

// The whole record the editor hands to the MIDI page: the processor's members, the
// note-map edits through the shared undo keeper (when there is one) and, in the
// standalone wrapper only, the tempo as one undo step on the shell's history.
ui::midiview::MidiView::Hooks makeMidiViewHooks(Kolvaren6AudioProcessor& p, ui::shell::UndoHost* host,
                                                const std::shared_ptr<ui::midiview::NoteMapUndo>& noteMap);

}  // namespace kv6::editorhooks
