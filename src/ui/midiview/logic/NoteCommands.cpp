/*
 * Runs the piano roll's note edits on the backend's event log and takes them back. A first perform
 * finds or adds the event and saves what undo needs; the single-note undos then look events up by
 * key in the current map, since other edits may have changed the log in between. Event pointers
 * lead into that map, so ids and fields are copied out before a backend call changes it. A
 * single-note command answers false only when a first perform fails. BatchCmd relies on this when
 * it rolls back its children.
 */
#include "ui/midiview/logic/NoteCommands.h"

#include "ui/edit/model/HitMapCommands.h"
#include "ui/edit/model/HitSelection.h"

namespace kv6::ui::midiview::logic::cmds {

namespace {

using edit::EditBackend;
using edit::HitEvent;
using edit::HitMap;
namespace hit = edit::cmds;

// The two values of HitEvent::kind that count as a removal here. Unmuting accepts either, and its
// undo must append the kind that was withdrawn.
constexpr std::uint8_t kRemove = 0, kRemoveExact = 6;

// The model is told of the change even after a failed or undone step, because the log may have
// been rewritten on the way. Only a successful perform raises the count.
void noteEdited(EditViewModel& model, bool performing)
{
    model.hitMapChanged();
    if (performing)
        ++model.performCount;
}

// Any removal of either kind at exactly the key time.
const HitEvent* anyRemovalAt(const HitMap& map, const HitKey& key)
{
    // The loop runs to the end, so with matches at positions 3 and 7 the one at 7 is returned.
    const HitEvent* found = nullptr;
    for (const auto& e : map.events)
        if (e.lane == key.lane && e.frame == key.frame && (e.kind == kRemove || e.kind == kRemoveExact))
            found = &e;
    return found;
}

std::uint32_t addFull(EditBackend& b, const HitKey& k, std::int64_t length, std::int32_t drum, float velocity,
                      float feature)
{
    // Only drums 0 to 3 pass through; 4 or a negative number is sent as -1, meaning none.
    return b.addHitFull(k.lane, k.frame, length, drum >= 0 && drum <= 3 ? drum : -1, velocity, feature);
}

// Withdraws the exact removals of a key until none is left or one fails; how many.
int withdrawExactRemovals(EditBackend& b, const HitKey& key)
{
    int count = 0;
    // The map is read again on each pass because the last withdrawal changed it. Without the break
    // on failure the same event would be found forever.
    while (const HitEvent* e = hit::exactRemovalOf(b.hitMap(), key)) {
        const std::uint32_t id = e->id;
        if (!b.removeEdit(id))
            break;
        ++count;
    }
    return count;
}

// The add event's fields, on the first perform only.
void keepOnce(SavedAdd& kept, const HitEvent& add)
{
    // Undo rebuilds the note from these fields, so a redo must not overwrite them with those of a
    // note that was changed since.
    if (kept.saved)
        return;
    kept.velocity = add.velocity;
    kept.length = add.value;
    kept.feature = add.measure;
    kept.drum = add.tier <= 3 ? add.tier : -1;
    kept.saved = true;
}

// A first perform that finds nothing to act on records nothing; a redo that finds its
// note changed answers true, changes nothing and says so.
bool staleRedo(EditViewModel& model, bool performedBefore, const std::string& step)
{
    if (!performedBefore)
        return false;
    hit::noteStaleStep(model, step, false);
    return true;
}

// Re-appends under the old id where the backend lets it.
void keepId(EditBackend& b, std::uint32_t got, std::uint32_t wanted)
{
    // An id of 0 means nothing was appended or no old id is known, so there is nothing to
    // renumber.
    if (got != 0 && wanted != 0 && got != wanted)
        b.reassignEventId(got, wanted);
}

}  // namespace

std::string notesName(const char* verb, std::size_t count)
{
    // A count of 1 gives "Delete note" for the verb "Delete", and 3 gives "Delete 3 notes". Zero
    // takes the plural form.
    if (count == 1)
        return std::string(verb) + " note";
    return std::string(verb) + " " + std::to_string(count) + " notes";
}

// --- AddNoteCmd -------------------------------------------------------------------------------

bool AddNoteCmd::perform(EditViewModel& model)
{
    EditBackend& b = *model.backend;
    const float feature = b.measureHitAt(key.lane, key.frame);
    eventId = addFull(b, key, length, drum, velocity, feature);
    if (eventId == 0 && performed) {
        hit::noteStaleStep(model, name(), false);
        return true;
    }
    noteEdited(model, eventId != 0);
    performed = performed || eventId != 0;
    addedKey = key;
    return eventId != 0;
}

// Withdraws the add that stands at the key now, not the one in eventId, so a note re-added under
// another id is still found.
bool AddNoteCmd::undo(EditViewModel& model)
{
    EditBackend& b = *model.backend;
    const HitEvent* add = hit::addEventOf(b.hitMap(), key);
    if (add == nullptr) {
        hit::noteStaleStep(model, name(), true);
        return true;
    }
    const std::uint32_t id = add->id;
    if (!b.removeEdit(id)) {
        hit::noteStaleStep(model, name(), true);
        return true;
    }
    noteEdited(model, false);
    return true;
}

// --- RemoveAddCmd -----------------------------------------------------------------------------

bool RemoveAddCmd::perform(EditViewModel& model)
{
    EditBackend& b = *model.backend;
    const HitEvent* add = hit::addEventOf(b.hitMap(), key);
    if (add == nullptr)
        return staleRedo(model, kept.saved, name());
    const std::uint32_t addId = add->id;
    const bool first = !kept.saved;
    keepOnce(kept, *add);
    // Unlike the saved fields, the id is refreshed on every perform, as the note may have come
    // back under a different one.
    kept.id = addId;
    b.beginBatch();
    const int removals = withdrawExactRemovals(b, key);
    // A redo that finds no removals keeps an earlier true: with 2 withdrawn the first time and 0
    // on the redo, the flag stays set and undo still mutes the note.
    kept.hadExactRemovals = removals > 0 || (!first && kept.hadExactRemovals);
    const bool ok = b.removeEdit(addId);
    // The note stays, so as many exact removals go back as were withdrawn; otherwise a failed
    // delete would unmute it.
    if (!ok)
        for (int i = 0; i < removals; ++i)
            b.removeHitExact(key.lane, key.frame);
    b.endBatch();
    noteEdited(model, ok);
    if (!ok && !first) {
        hit::noteStaleStep(model, name(), false);
        return true;
    }
    // Makes the next perform count as a first one again, which saves fresh fields and may answer
    // false.
    if (!ok)
        kept.saved = false;
    return ok;
}

bool RemoveAddCmd::undo(EditViewModel& model)
{
    EditBackend& b = *model.backend;
    // Another edit has already put a note at this key, and restoring the old one would leave two.
    if (hit::addEventOf(b.hitMap(), key) != nullptr) {
        hit::noteStaleStep(model, name(), true);
        return true;
    }
    b.beginBatch();
    const std::uint32_t id = addFull(b, key, kept.length, kept.drum, kept.velocity, kept.feature);
    keepId(b, id, kept.id);
    bool whole = id != 0;
    if (whole && kept.hadExactRemovals && b.removeHitExact(key.lane, key.frame) == 0) {
        // An unmuted note where a muted one was is not the old state: take it out again.
        if (const HitEvent* back = hit::addEventOf(b.hitMap(), key))
            b.removeEdit(back->id);
        whole = false;
    }
    b.endBatch();
    noteEdited(model, false);
    if (!whole)
        hit::noteStaleStep(model, name(), true);
    return true;
}

// --- UnmuteCmd --------------------------------------------------------------------------------

bool UnmuteCmd::perform(EditViewModel& model)
{
    EditBackend& b = *model.backend;
    const HitEvent* removal = anyRemovalAt(b.hitMap(), key);
    if (removal == nullptr)
        return staleRedo(model, performed, name());
    // Both are taken again on every perform, so undo restores the removal that was last withdrawn.
    removalId = removal->id;
    removalKind = removal->kind;
    const bool ok = b.removeEdit(removalId);
    if (!ok && performed) {
        hit::noteStaleStep(model, name(), false);
        return true;
    }
    noteEdited(model, ok);
    performed = performed || ok;
    return ok;
}

bool UnmuteCmd::undo(EditViewModel& model)
{
    EditBackend& b = *model.backend;
    // The note is already muted again; a second removal would need a second unmute.
    if (anyRemovalAt(b.hitMap(), key) != nullptr) {
        hit::noteStaleStep(model, name(), true);
        return true;
    }
    b.beginBatch();
    const std::uint32_t id =
        removalKind == kRemoveExact ? b.removeHitExact(key.lane, key.frame) : b.removeHit(key.lane, key.frame);
    // The removal keeps its place in the id order, so later lookups answer as before.
    keepId(b, id, removalId);
    b.endBatch();
    noteEdited(model, false);
    if (id == 0)
        hit::noteStaleStep(model, name(), true);
    return true;
}

// --- ReplaceAddCmd ----------------------------------------------------------------------------

bool ReplaceAddCmd::perform(EditViewModel& model)
{
    EditBackend& b = *model.backend;
    const HitEvent* add = hit::addEventOf(b.hitMap(), oldKey);
    if (add == nullptr)
        return staleRedo(model, kept.saved, name());
    const std::uint32_t addId = add->id;
    const bool first = !kept.saved;
    keepOnce(kept, *add);
    // A change of velocity or length alone keeps the saved feature; a new lane or time is measured
    // afresh.
    const float feature = newKey == oldKey ? kept.feature : b.measureHitAt(newKey.lane, newKey.frame);
    // The drum belongs to its lane: drum 2 survives a move in time but becomes -1 in another lane.
    const std::int32_t drum = newKey.lane == oldKey.lane ? kept.drum : -1;
    kept.id = addId;
    b.beginBatch();
    const int removals = withdrawExactRemovals(b, oldKey);
    // Set on the first perform only. Redo and undo both read this flag to decide whether the note
    // they add must be muted, whatever they withdrew themselves.
    if (first)
        kept.hadExactRemovals = removals > 0;
    // The old add goes before the new one is appended because both keys may be equal, and the key
    // would then hold two adds.
    b.removeEdit(addId);
    const std::uint32_t newId = addFull(b, newKey, length, drum, velocity, feature);
    if (newId == 0) {
        // Refused: the old add comes back with its fields and id, muted as it was.
        keepId(b, addFull(b, oldKey, kept.length, kept.drum, kept.velocity, kept.feature), addId);
        for (int i = 0; i < removals; ++i)
            b.removeHitExact(oldKey.lane, oldKey.frame);
        b.endBatch();
        noteEdited(model, false);
        if (first) {
            kept.saved = false;
            return false;
        }
        hit::noteStaleStep(model, name(), false);
        return true;
    }
    if (kept.hadExactRemovals)
        b.removeHitExact(newKey.lane, newKey.frame);
    b.endBatch();
    noteEdited(model, true);
    addedKey = newKey;
    return true;
}

bool ReplaceAddCmd::undo(EditViewModel& model)
{
    EditBackend& b = *model.backend;
    const HitEvent* add = hit::addEventOf(b.hitMap(), newKey);
    if (add == nullptr) {
        hit::noteStaleStep(model, name(), true);
        return true;
    }
    // These are the fields of the note as it stands now, which may differ from what perform wrote.
    // They are needed if the old note is refused and this one has to return.
    const std::uint32_t addId = add->id;
    const float v = add->velocity;
    const std::int64_t len = add->value;
    const float m = add->measure;
    const std::int32_t d = add->tier <= 3 ? add->tier : -1;
    b.beginBatch();
    const int removals = withdrawExactRemovals(b, newKey);
    b.removeEdit(addId);
    const std::uint32_t back = addFull(b, oldKey, kept.length, kept.drum, kept.velocity, kept.feature);
    if (back == 0) {
        // The note stays where the step put it rather than vanish.
        keepId(b, addFull(b, newKey, len, d, v, m), addId);
        for (int i = 0; i < removals; ++i)
            b.removeHitExact(newKey.lane, newKey.frame);
        b.endBatch();
        noteEdited(model, false);
        hit::noteStaleStep(model, name(), true);
        return true;
    }
    keepId(b, back, kept.id);
    if (kept.hadExactRemovals)
        b.removeHitExact(oldKey.lane, oldKey.frame);
    b.endBatch();
    noteEdited(model, false);
    return true;
}

// --- RelaneDetectedCmd ------------------------------------------------------------------------

bool RelaneDetectedCmd::perform(EditViewModel& model)
{
    EditBackend& b = *model.backend;
    removalId = b.removeHit(oldKey.lane, oldKey.frame);
    const float feature = b.measureHitAt(newKey.lane, newKey.frame);
    // The add is tried only once the removal is in the log, so a refused removal leaves no second
    // note. The drum is -1 because the lane changes.
    addId = removalId != 0 ? b.addHitFull(newKey.lane, newKey.frame, length, -1, velocity, feature) : 0;
    const bool ok = removalId != 0 && addId != 0;
    if (!ok && removalId != 0) {
        // Half a move is no move: the removal goes again.
        b.removeEdit(removalId);
        removalId = 0;
    }
    if (!ok && performed) {
        hit::noteStaleStep(model, name(), false);
        return true;
    }
    noteEdited(model, ok);
    performed = performed || ok;
    if (ok)
        addedKey = newKey;
    return ok;
}

bool RelaneDetectedCmd::undo(EditViewModel& model)
{
    EditBackend& b = *model.backend;
    const HitEvent* add = hit::addEventOf(b.hitMap(), newKey);
    const HitEvent* removal = hit::removalEventOf(b.hitMap(), oldKey);
    // Both halves must be present before either is touched; taking back just one would leave the
    // hit in both lanes or in neither.
    if (add == nullptr || removal == nullptr) {
        hit::noteStaleStep(model, name(), true);
        return true;
    }
    // The whole event is copied, since withdrawing it changes the map it lives in and the fallback
    // below needs its fields.
    const HitEvent keptAdd = *add;
    const std::uint32_t removal_ = removal->id;
    if (!b.removeEdit(keptAdd.id)) {
        hit::noteStaleStep(model, name(), true);
        return true;
    }
    if (!b.removeEdit(removal_)) {
        // Puts back the add this call withdrew.
        keepId(b, b.addHitFull(keptAdd.lane, keptAdd.frame, keptAdd.value, keptAdd.tier <= 3 ? keptAdd.tier : -1,
                               keptAdd.velocity, keptAdd.measure),
               keptAdd.id);
        noteEdited(model, false);
        hit::noteStaleStep(model, name(), true);
        return true;
    }
    noteEdited(model, false);
    return true;
}

// --- BatchCmd ---------------------------------------------------------------------------------

BatchCmd::~BatchCmd()
{
    // Destroys the children last to first, an order the vector's own destructor does not promise.
    while (!children.empty())
        children.pop_back();
}

bool BatchCmd::perform(EditViewModel& model)
{
    const bool first = !performed;
    bool ok = true;
    model.beginBatch();
    std::size_t done = 0;
    for (; done < children.size(); ++done) {
        children[done]->selectionStamp = selectionStamp;
        if (!children[done]->perform(model)) {
            ok = false;
            // Only a first perform stops at a failure; a redo goes on through the remaining
            // children.
            if (first)
                break;
        }
    }
    // Here done is the index of the child that failed. If child 2 fails, children 1 and 0 are
    // undone in that order, and child 2 is left out because it was not applied.
    if (!ok && first)
        for (std::size_t i = done; i-- > 0;)
            children[i]->undo(model);
    if (ok && selectAfter) {
        // A pending deferred selection is dropped first so that it cannot replace the one set
        // here.
        model.deferredSelectionPending = false;
        model.deferredSelection.reset();
        if (selectKeyFlag)
            model.selection = selectKey;
        else
            model.selection.reset();
        model.rangeSelection.clear();
        model.notifyChanged();
    }
    model.endBatch();
    performed = performed || ok;
    // The pointer is cleared after one write, as the caller's variable may be gone by the time of
    // a redo.
    if (firstResult != nullptr) {
        *firstResult = ok;
        firstResult = nullptr;
    }
    return ok;
}

bool BatchCmd::undo(EditViewModel& model)
{
    bool ok = true;
    model.beginBatch();
    // Runs backwards, since later children may build on earlier ones. The undo call stands left of
    // && so that one failure does not skip the rest.
    for (std::size_t i = children.size(); i-- > 0;)
        ok = children[i]->undo(model) && ok;
    model.selectHit(selectionStamp);
    model.endBatch();
    return ok;
}

}  // namespace kv6::ui::midiview::logic::cmds
