/*
 * Turns a mouse drag on the chip into an external file drag, and gives each state its tooltip,
 * text colour and cursor. setState keeps the tooltip, cursor and picture in step with `state`. A
 * gesture runs from mouseDown, which clears `dragging`, to mouseDrag, which checks the state, asks
 * `fileProvider` for the file and hands its path to `startExternalDrag`.
 */
#include "ui/midiview/MidiDragChip.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <cmath>

namespace kv6::ui::midiview {

juce::String dragChipLabel() { return juce::String::fromUTF8("\xe2\xa0\xbf  Drag"); }

juce::String dragChipTooltip(MidiDragChip::State state)
{
    switch (state) {
    case MidiDragChip::State::Ready: return juce::String::fromUTF8("Drag onto a track \xe2\x80\x94 lands on the DAW grid");
    case MidiDragChip::State::NoHits:
        return juce::String::fromUTF8("No hits yet \xe2\x80\x94 hits appear after the track is analyzed");
    case MidiDragChip::State::WriteFailed:
        return juce::String::fromUTF8("Couldn't write the MIDI file \xe2\x80\x94 check disk space");
    case MidiDragChip::State::LiveMode:
        return "There's nothing to drag in Live mode. To capture what it sends, record Kolvaren's MIDI output on a "
               "track in your DAW.";
    }
    return {};
}

int dragChipTextRole(MidiDragChip::State state) noexcept
{
    switch (state) {
    case MidiDragChip::State::Ready: return textBright;
    case MidiDragChip::State::WriteFailed: return warn;
    default: return textMuted;
    }
}

MidiDragChip::MidiDragChip() : label(dragChipLabel())
{
    setName("MIDI drag chip");
    setTitle("MIDI drag chip");
    setTooltip(dragChipTooltip(state));
    startExternalDrag = [this](const juce::String& path) {
        juce::DragAndDropContainer::performExternalDragDropOfFiles(juce::StringArray(path), false, this, nullptr);
    };
}

void MidiDragChip::setState(State next)
{
    // Writing `state` directly would skip the tooltip and cursor, and a later call with the same
    // value would return here without updating them.
    if (next == state)
        return;
    state = next;
    setTooltip(dragChipTooltip(state));
    setMouseCursor(state == State::Ready ? juce::MouseCursor::DraggingHandCursor : juce::MouseCursor::NormalCursor);
    repaint();
}

void MidiDragChip::mouseDown(const juce::MouseEvent&) { dragging = false; }

void MidiDragChip::mouseDrag(const juce::MouseEvent& e)
{
    // `dragging` limits a gesture to one external drag. `unread` lets a drag through in a state
    // other than Ready, because that state may be out of date.
    if (dragging || (state != State::Ready && !unread) || !fileProvider)
        return;
    // The rounded distance must reach 5: 4.4 px rounds to 4 and starts nothing, 4.6 px rounds to 5
    // and goes on.
    if (juce::roundToInt(e.getDistanceFromDragStart()) <= 4)
        return;
    const juce::File file = fileProvider();
    // A missing file leaves `dragging` false, so the next move of the same gesture asks again.
    if (file.getFullPathName().isEmpty() || !file.existsAsFile())
        return;
    // Set before the call, so that mouse moves delivered while the external drag runs return at
    // the top.
    dragging = true;
    if (startExternalDrag)
        startExternalDrag(file.getFullPathName());
}

void MidiDragChip::paint(juce::Graphics& g)
{
    const auto w = static_cast<float>(getWidth());
    const auto h = static_cast<float>(getHeight());
    widgets::paintRoundedBox(g, bgInset, border, {0.0f, 0.0f, w, h}, std::min(h * 0.5f, 10.0f));
    g.setColour(Theme::get().colour(dragChipTextRole(state)));
    g.setFont(widgets::makeFont(widgets::styles::body14));
    const juce::Rectangle<int> area(12, 0, std::max(getWidth() - 24, 0), getHeight());
    g.drawText(label, area, juce::Justification::centredLeft, true);
    g.drawText(fileName, area, juce::Justification::centredRight, true);
}

}  // namespace kv6::ui::midiview
