#pragma once
// The MIDI page's drag chip: the user drags the detected hits out of the page as a
// MIDI file onto a track of another application. The page writes the file ahead of
// the drag and sets the chip's state; the chip says in its tooltip why nothing can be
// dragged. Message thread only.
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kv6::ui::midiview {

class MidiDragChip final : public juce::Component, public juce::SettableTooltipClient {
public:
    enum class State { Ready, NoHits, WriteFailed, LiveMode };

    std::function<juce::File()> fileProvider;
    juce::String label;
    juce::String fileName = "Kit.mid";
    State state = State::NoHits;
    bool dragging = false;
    // The page could not read the record at its last try (a busy processor): `state` is
    // the last answer it had, and a drag asks `fileProvider` again whatever the state.
    bool unread = false;
    // Starts the external drag of one file; JUCE's own (not movable, this chip the
    // source, no completion) unless a test replaces it.
    std::function<void(const juce::String& path)> startExternalDrag;

    MidiDragChip();

    // Stores a changed state with its tooltip and cursor, then repaints.
    void setState(State next);

    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;
};

// The label the page gives the chip: "⠿  Drag". Any thread; allocates.
juce::String dragChipLabel();
// A state's tooltip text. Any thread; allocates.
juce::String dragChipTooltip(MidiDragChip::State state);
// The palette role of a state's text. Any thread, wait-free.
int dragChipTextRole(MidiDragChip::State state) noexcept;

}  // namespace kv6::ui::midiview
