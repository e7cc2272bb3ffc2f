#include "ui/midiview/MidiViewHooks.h"

#include "runtime/Pending.h"

#include <utility>

namespace kv6::ui::midiview {

MidiView::MidiView() { setName("MIDI page"); }

void MidiView::setHooks(Hooks record)
{
    hooks_ = std::move(record);
    // The piano roll's tempo editor closes with its label; the roll comes with the page.
    tempoLabelShown_ = static_cast<bool>(hooks_.setTempo);
    syncFromModel();
}

void MidiView::setLane(int lane)
{
    lane_ = lane;
    KV6_PENDING("ui/midiview");
}

void MidiView::syncFromModel()
{
    // The roll, the note-map table and the drag chip read the record here.
    KV6_PENDING("ui/midiview");
}

void MidiView::openTriggerRanges(int)
{
    KV6_PENDING("ui/midiview");
}

}  // namespace kv6::ui::midiview
