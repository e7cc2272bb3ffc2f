#pragma once
// Turns each note-map edit of the MIDI page, or each drag over several edits, into
// one undo step "MIDI map" of the editor's history. An undo or redo merges only the
// fields the step changed into the current map, and a step made in the other
// input-mode family writes its family-scoped values into that family's parked record.
// Message thread only; steps allocate.
#include "midi/NoteMapState.h"

#include <functional>
#include <optional>

namespace kv6::ui::shell {
struct UndoHost;
}

namespace kv6::ui::midiview {

class NoteMapUndo {
public:
    std::function<void(const midi::NoteMapState& before, const midi::NoteMapState& after)> onCommitted;
    std::function<bool()> readFit;
    std::function<void(bool)> writeFit;
    shell::UndoHost* host = nullptr;
    std::function<midi::NoteMapState()> readState;  // always set
    std::function<void(const midi::NoteMapState&)> writeState;  // always set
    std::function<void()> refresh;
    std::optional<midi::NoteMapState> before;
    bool fitBefore = true;

    // Opens an edit (a snapshot of the state and the fit flag); nothing while open.
    void begin();
    // Closes the open edit and records what changed as one step; nothing while idle.
    void commit();
    // Writes the state; outside an open edit the write is one step of its own.
    void apply(const midi::NoteMapState& state);
    // Writes the fit flag; outside an open edit the write is one step of its own.
    void setFit(bool on);
};

// Copies into `current` every field of `target` that differs between the step's
// before and after, leaving the rest as they are now. With `parkFamily` the
// family-scoped fields (the articulation-auto flags and the splits) go to `park`
// (parameter id, value) first and are copied only when it answers false (not parked).
// Any thread; allocates.
void mergeNoteMapStep(midi::NoteMapState& current, const midi::NoteMapState& before, const midi::NoteMapState& after,
                      const midi::NoteMapState& target, const std::function<bool(const char*, float)>* park);

}  // namespace kv6::ui::midiview
