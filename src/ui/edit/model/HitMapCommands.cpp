// The shared hit-map commands, the lane reset, hit batches and the drag of a hit.
#include "ui/edit/model/HitMapCommands.h"
#include "ui/edit/model/HitSelection.h"
#include "ui/edit/model/ModelBatch.h"

#include <algorithm>

namespace kv6::ui::edit::cmds {

namespace {

constexpr std::uint8_t kRemove = static_cast<std::uint8_t>(HitEventKind::removeNear);
constexpr std::uint8_t kAdd = static_cast<std::uint8_t>(HitEventKind::add);
constexpr std::uint8_t kMove = static_cast<std::uint8_t>(HitEventKind::move);
constexpr std::uint8_t kVelocity = static_cast<std::uint8_t>(HitEventKind::velocity);
constexpr std::uint8_t kChoice = static_cast<std::uint8_t>(HitEventKind::drum);
constexpr std::uint8_t kLength = static_cast<std::uint8_t>(HitEventKind::noteLength);
constexpr std::uint8_t kRemoveExact = static_cast<std::uint8_t>(HitEventKind::removeExact);

// Velocity edits stay within 0.06 to 1.0: a sum of 0.02 becomes 0.06 and one of 1.3 becomes 1.0,
// so lowering a hit step by step does not bring it to zero.
float clampVelocity(float v) { return std::clamp(v, 0.06f, 1.0f); }

// Turns the stored drum byte into the backend's signed form: 0 to 3 pass through, and a larger
// byte, such as the 255 these commands use for no drum, becomes -1.
std::int32_t tierOf(std::uint8_t drum) { return drum <= 3 ? drum : -1; }

// A perform marks the hit map changed and counts itself; an undo only marks it.
void noteEdited(EditViewModel& model, bool performing)
{
    model.hitMapChanged();
    if (performing)
        ++model.performCount;
}

// Withdraws the exact removals of a key until none is left or one fails; whether any was.
bool withdrawExactRemovals(EditViewModel& model, const HitKey& key)
{
    bool any = false;
    for (;;) {
        // The search starts again on each round because the removal below changes the log that the
        // pointer refers to.
        const HitEvent* e = exactRemovalOf(model.backend->hitMap(), key);
        if (e == nullptr)
            return any;
        // The id is copied out first, since the event may no longer be there once removeEdit has
        // run.
        const std::uint32_t id = e->id;
        if (!model.backend->removeEdit(id))
            return any;
        any = true;
    }
}

// The detected hit's own velocity at exactly the frame, 0.55 when there is none.
float mapVelocityAt(EditBackend& backend, const HitKey& key)
{
    if (key.lane >= kEditLanes)
        return 0.55f;
    const auto& hits = backend.hitMap().hits[key.lane].hits;
    // The binary search relies on the lane's detected hits being sorted by frame. It finds the
    // first hit not earlier than the key, so equality must still be checked: a hit one frame later
    // does not count.
    const auto it = std::lower_bound(hits.begin(), hits.end(), key.frame,
                                     [](const DetectedHit& h, std::int64_t f) { return h.frame < f; });
    return it != hits.end() && it->frame == key.frame ? it->velocity : 0.55f;
}

}  // namespace

// --- lookups -------------------------------------------------------------------------------

namespace {

// The last event the filter takes at the key's time, else the last one created at the
// key's time and re-targeted since.
template <typename Filter>
const HitEvent* eventByTime(const HitMap& map, const HitKey& key, Filter&& takes)
{
    // Both candidates are kept through the whole scan, so an exact match wins wherever it stands
    // in the log. With a key at 1000, an event at 1000 is preferred to a later one now at 1200
    // that was created at 1000.
    const HitEvent* exact = nullptr;
    const HitEvent* byCreation = nullptr;
    for (const auto& e : map.events) {
        if (e.lane != key.lane || !takes(e))
            continue;
        if (e.frame == key.frame)
            exact = &e;
        else if (e.originalFrame == key.frame)
            byCreation = &e;
    }
    return exact != nullptr ? exact : byCreation;
}

}  // namespace

const HitEvent* addEventOf(const HitMap& map, const HitKey& key)
{
    return eventByTime(map, key, [](const HitEvent& e) { return e.kind == kAdd; });
}

const HitEvent* removalEventOf(const HitMap& map, const HitKey& key)
{
    return eventByTime(map, key, [](const HitEvent& e) { return e.kind == kRemove; });
}

const HitEvent* exactRemovalOf(const HitMap& map, const HitKey& key)
{
    return eventByTime(map, key, [](const HitEvent& e) {
        // An exact removal counts here only while it has no resolved frame and is not flagged
        // unresolved, so the withdrawal loop and the replacements leave the others in the log.
        return e.kind == kRemoveExact && e.resolvedFrame == -1 && e.unresolved == 0;
    });
}

const HitEvent* lastEventAt(const HitMap& map, std::uint8_t kind, const HitKey& key)
{
    // Compares the current frame only. Unlike the add and removal lookups there is no fall-back to
    // the creation frame, so an event that was re-targeted is not found under its old key.
    const HitEvent* found = nullptr;
    for (const auto& e : map.events)
        if (e.kind == kind && e.lane == key.lane && e.frame == key.frame)
            found = &e;
    return found;
}

void noteStaleStep(EditViewModel& model, const std::string& step, bool undoing)
{
    // The log callback is optional; without one the stale step passes silently.
    if (model.appendLogLine)
        model.appendLogLine((undoing ? "Undo of \"" : "Redo of \"") + step +
                            "\" found its hits changed; nothing was changed");
}

// --- FoldEditCmd ---------------------------------------------------------------------------

std::string FoldEditCmd::name() const
{
    switch (kind) {
        case kMove: return "Move hit";
        case kVelocity: return "Hit velocity";
        case kChoice: return drumGiven ? "Choose drum" : "Edit";
        case kLength: return "Note length";
        default: return "Edit";
    }
}

// The single place where a fold's kind is mapped to a backend call, used alike for the edit, its
// redo, its undo and a put-back. Each kind reads only its own arguments, so callers can pass all
// three.
std::uint32_t FoldEditCmd::append(EditBackend& b, std::int64_t v, float vel, std::uint8_t d) const
{
    switch (kind) {
        case kMove: return b.moveHit(key.lane, key.frame, v);
        case kVelocity: return b.setHitVelocity(key.lane, key.frame, vel);
        case kChoice:
            // The 64-bit sample index is clamped before it is narrowed: a negative one becomes 0
            // and one above 0x7fffffff becomes that limit, so the cast cannot wrap.
            return b.setHitDrumTier(key.lane, key.frame, static_cast<std::int32_t>(std::clamp<std::int64_t>(v, 0, 0x7fffffff)),
                                    tierOf(d));
        case kLength: return b.setNoteLength(key.lane, key.frame, v);
        default: return 0;
    }
}

// The first run turns the relative delta into absolute values and records what it replaces. A redo
// appends those absolute values again without adding the delta a second time.
bool FoldEditCmd::perform(EditViewModel& model)
{
    EditBackend& b = *model.backend;
    const bool redo = prepared;
    if (redo) {
        if (const HitEvent* e = lastEventAt(b.hitMap(), kind, key)) {
            const std::uint32_t id = e->id;
            b.removeEdit(id);
        }
        eventId = append(b, value, velocity, appliedDrum);
    } else {
        // The key may name the place a move already brought the hit to. It is then rewound to the
        // frame that move is logged under: if a move at 1000 resolved to 1200, a key at 1200
        // becomes 1000, and the new offset folds into the old one.
        if (kind == kMove)
            for (const auto& e : b.hitMap().events)
                if (e.kind == kMove && e.lane == key.lane && e.unresolved == 0 && e.resolvedFrame == key.frame) {
                    key.frame = e.frame;
                    break;
                }
        std::uint32_t previousId = 0;
        // The earlier event's fields are copied while it is still in the log; undo and putBack
        // rebuild it from them.
        if (const HitEvent* e = lastEventAt(b.hitMap(), kind, key)) {
            hadPrevious = true;
            previousValue = e->value;
            previousVelocity = e->velocity;
            previousDrum = e->tier;
            previousId = e->id;
        } else {
            previousValue = 0;
            previousVelocity = 0.0f;
            previousDrum = 255;
        }
        // Without a drum of its own the edit carries on the earlier event's drum. With no earlier
        // event that is 255, which reaches the backend as -1.
        appliedDrum = drumGiven ? drum : previousDrum;
        // For these two kinds the delta holds the wanted value itself, so an earlier choice or
        // length is replaced, not added to.
        if (kind == kChoice || kind == kLength)
            value = delta;
        // The change builds on the earlier velocity edit, or else on the detected velocity: 0.50
        // raised by 0.10 gives 0.60, and 0.95 raised by 0.10 stops at 1.0.
        if (kind == kVelocity)
            velocity = clampVelocity((hadPrevious ? previousVelocity : mapVelocityAt(b, key)) + velocityDelta);
        // Offsets are counted from the logged frame, so they add up: an earlier move of 200 and a
        // delta of 50 give one move of 250.
        if (kind == kMove)
            value = (hadPrevious ? previousValue : 0) + delta;
        prepared = true;
        // The earlier event goes before the new one is appended, so the folded value takes its
        // place and does not stack on it.
        if (hadPrevious)
            b.removeEdit(previousId);
        eventId = append(b, value, velocity, appliedDrum);
        if (eventId == 0) {
            // Refused: the edit it replaced comes back under its id, and no step is kept.
            if (hadPrevious)
                putBack(b, previousId);
            // Clearing the flag makes another perform work out its values afresh and not run as a
            // redo.
            prepared = false;
            noteEdited(model, false);
            return false;
        }
    }
    noteEdited(model, true);
    HitKey shown = key;
    // The selection follows a moved hit to the frame its move resolved to; with a resolved frame
    // of -1 it stays on the key.
    if (kind == kMove)
        for (const auto& e : b.hitMap().events)
            if (e.id == eventId && e.resolvedFrame != -1)
                shown.frame = e.resolvedFrame;
    model.selection = shown;
    model.notifyChanged();
    if (redo && eventId == 0) {
        noteStaleStep(model, name(), false);
        return true;
    }
    return eventId != 0;
}

void FoldEditCmd::putBack(EditBackend& b, std::uint32_t previousId) const
{
    // An id of 0 means the backend refused this too, and then nothing is renamed. The renaming is
    // also skipped when the backend hands out the old id again.
    const std::uint32_t id = append(b, previousValue, previousVelocity, previousDrum);
    if (id != 0 && id != previousId)
        b.reassignEventId(id, previousId);
}

// Finds the event by kind and key, not by the stored id. With an earlier edit on record that one
// is appended again; without one, removing the event is the whole undo.
bool FoldEditCmd::undo(EditViewModel& model)
{
    EditBackend& b = *model.backend;
    const HitEvent* e = lastEventAt(b.hitMap(), kind, key);
    if (e == nullptr) {
        noteStaleStep(model, name(), true);
        return true;
    }
    const std::uint32_t id = e->id;
    // These copies are taken before the removal because they are what brings the edit back if the
    // backend refuses the earlier one.
    const std::int64_t withdrawnValue = e->value;
    const float withdrawnVelocity = e->velocity;
    const std::uint8_t withdrawnDrum = e->tier;
    b.removeEdit(id);
    if (hadPrevious) {
        eventId = append(b, previousValue, previousVelocity, previousDrum);
        if (eventId == 0) {
            // Refused: the edit this undo withdrew comes back under its id, so the hit
            // keeps a state the history knows.
            const std::uint32_t back = append(b, withdrawnValue, withdrawnVelocity, withdrawnDrum);
            if (back != 0 && back != id)
                b.reassignEventId(back, id);
            noteEdited(model, false);
            noteStaleStep(model, name(), true);
            return true;
        }
    }
    noteEdited(model, false);
    model.selectHit(selectionStamp);
    return true;
}

// The merged step takes the applied state of the later edit and the starting state of the earlier
// one. Moves of 10 and then 20 leave a value of 30 in the log; the merged step redoes 30 and
// undoes straight to the state before the 10.
std::unique_ptr<EditCmdBase> FoldEditCmd::coalesce(const EditCmdBase& later) const
{
    const auto* next = dynamic_cast<const FoldEditCmd*>(&later);
    // The keys can be compared directly because a move's perform has already rewound its key to
    // the logged frame.
    if (next == nullptr || next->kind != kind || !(next->key == key))
        return nullptr;
    auto merged = std::make_unique<FoldEditCmd>(*next);
    merged->hadPrevious = hadPrevious;
    merged->previousValue = previousValue;
    merged->previousVelocity = previousVelocity;
    merged->previousDrum = previousDrum;
    merged->selectionStamp = selectionStamp;
    // Shifts and velocity changes add up, while for a choice or a length the later value stands
    // alone.
    merged->delta = kind == kMove || kind == kVelocity ? delta + next->delta : next->delta;
    merged->velocityDelta = velocityDelta + next->velocityDelta;
    return merged;
}

// --- ReplaceAddedCmd -----------------------------------------------------------------------

bool ReplaceAddedCmd::perform(EditViewModel& model)
{
    EditBackend& b = *model.backend;
    const HitEvent* add = addEventOf(b.hitMap(), oldKey);
    // With no added hit at the old key, a first perform fails and leaves no step, while a redo
    // logs the stale step and answers true.
    if (add == nullptr) {
        if (!saved)
            return false;
        noteStaleStep(model, name(), false);
        return true;
    }
    const std::uint32_t addId = add->id;
    const bool first = !saved;
    // Taken on the first perform only, so undo and each redo use the same original hit. For an add
    // event, value holds the note length and measure holds the feature.
    if (!saved) {
        savedVelocity = add->velocity;
        savedLength = add->value;
        savedFeature = add->measure;
        savedDrum = add->tier;
        saved = true;
    }
    // A hit that stays where it is keeps its saved feature; only a new place is measured.
    const float feature = newKey == oldKey ? savedFeature : b.measureHitAt(newKey.lane, newKey.frame);
    const std::uint8_t d = drumGiven ? drum : savedDrum;
    b.beginBatch();
    // The mute of the old hit is noted before its add event goes, so it can be set again on
    // whichever hit ends up in the log. Several exact removals come back as one.
    hadExactRemovals = withdrawExactRemovals(model, oldKey);
    // The old add leaves first. A drum or velocity change uses the same key for both, and two adds
    // would otherwise meet at one frame.
    b.removeEdit(addId);
    const std::uint32_t newId = b.addHitFull(newKey.lane, newKey.frame, savedLength, tierOf(d), velocity, feature);
    if (newId == 0) {
        // Refused: the added hit comes back where it was, muted as it was; a first
        // perform keeps no step, a redo changes nothing.
        const std::uint32_t back =
            b.addHitFull(oldKey.lane, oldKey.frame, savedLength, tierOf(savedDrum), savedVelocity, savedFeature);
        if (back != 0 && back != addId)
            b.reassignEventId(back, addId);
        if (hadExactRemovals)
            b.removeHitExact(oldKey.lane, oldKey.frame);
        b.endBatch();
        noteEdited(model, false);
        // Dropping the saved flag lets another perform read the hit again, as if this one had not
        // run.
        if (first) {
            saved = false;
            return false;
        }
        noteStaleStep(model, name(), false);
        return true;
    }
    if (hadExactRemovals)
        b.removeHitExact(newKey.lane, newKey.frame);
    b.endBatch();
    noteEdited(model, true);
    addedKey = newKey;
    selectOnly(model, newKey);
    return newId != 0;
}

// Mirrors the perform: the hit at the new key and its mute go, then the saved hit comes back with
// the mute it had. Everything is one backend batch.
bool ReplaceAddedCmd::undo(EditViewModel& model)
{
    EditBackend& b = *model.backend;
    const HitEvent* add = addEventOf(b.hitMap(), newKey);
    if (add == nullptr) {
        noteStaleStep(model, name(), true);
        return true;
    }
    const std::uint32_t addId = add->id;
    b.beginBatch();
    withdrawExactRemovals(model, newKey);
    b.removeEdit(addId);
    b.addHitFull(oldKey.lane, oldKey.frame, savedLength, tierOf(savedDrum), savedVelocity, savedFeature);
    if (hadExactRemovals)
        b.removeHitExact(oldKey.lane, oldKey.frame);
    b.endBatch();
    noteEdited(model, false);
    model.selectHit(selectionStamp);
    return true;
}

// --- RestoreRemovedCmd ---------------------------------------------------------------------

bool RestoreRemovedCmd::perform(EditViewModel& model)
{
    EditBackend& b = *model.backend;
    // Each perform collects anew, so a redo resets what the lane holds at that time, and the count
    // in the step's name follows it.
    savedEdits.clear();
    std::vector<std::uint32_t> ids;
    for (const auto& e : b.hitMap().events) {
        if (e.lane != lane || (e.kind != kRemove && e.kind != kMove && e.kind != kVelocity && e.kind != kRemoveExact))
            continue;
        savedEdits.push_back({e.kind, e.frame, e.value, e.velocity, e.id});
        ids.push_back(e.id);
    }
    if (ids.empty()) {
        // The name is still the one from the last successful perform here, so the log line names
        // the step as the history shows it.
        if (!performed)
            return false;
        noteStaleStep(model, resetName, false);
        return true;
    }
    performed = true;
    resetName = savedEdits.size() == 1 ? std::string("Reset 1 hit edit")
                                       : "Reset " + std::to_string(savedEdits.size()) + " hit edits";
    // The ids were gathered first because removing events inside the scan would change the list
    // being walked.
    b.removeEdits(ids.data(), ids.size());
    noteEdited(model, true);
    return true;
}

bool RestoreRemovedCmd::undo(EditViewModel& model)
{
    EditBackend& b = *model.backend;
    b.beginBatch();
    // The edits are appended in the order they were found, so where two share a kind and a frame
    // the same one is last again, and the lookups that take the last match give the same answer.
    for (auto& s : savedEdits) {
        std::uint32_t id = 0;
        switch (s.kind) {
            case kRemove: id = b.removeHit(lane, s.frame); break;
            case kMove: id = b.moveHit(lane, s.frame, s.value); break;
            case kVelocity: id = b.setHitVelocity(lane, s.frame, s.velocity); break;
            case kRemoveExact: id = b.removeHitExact(lane, s.frame); break;
            default: break;
        }
        // Other steps in the history hold the old ids; a backend that cannot give one
        // back keeps the new id, and the next perform collects it all the same.
        if (id != 0 && id != s.id && !b.reassignEventId(id, s.id))
            s.id = id;
    }
    b.endBatch();
    noteEdited(model, false);
    model.selectHit(selectionStamp);
    return true;
}

// --- HitBatchCmd ---------------------------------------------------------------------------

void HitBatchCmd::restoreSelection(EditViewModel& model) const
{
    // The parts' own selections were deferred inside the batch; the batch's keys win.
    model.deferredSelectionPending = false;
    model.deferredSelection.reset();
    if (selectionKeys.empty())
        model.selection.reset();
    else
        model.selection = selectionKeys.front();
    model.rangeSelection.clear();
    // The first key is already the primary selection, so keys A, B and C give A as primary and B
    // and C as the range.
    for (std::size_t i = 1; i < selectionKeys.size(); ++i)
        model.rangeSelection.push_back(selectionKeys[i]);
    model.notifyChanged();
}

// All or nothing: when a part fails, those before it are undone. A failed first perform then
// answers false and keeps no step; a failed redo only logs.
bool HitBatchCmd::perform(EditViewModel& model)
{
    const bool redo = performed;
    bool ok = true;
    withinBatch(model, [&] {
        std::size_t done = 0;
        // On a failure the counter rests on the failing part. If part 2 of 0 to 3 fails, parts 1
        // and 0 are undone, in that order, and part 2 itself is not.
        for (; done < parts.size(); ++done) {
            // The parts get the batch's stamp because their own undo hands it to the model to
            // select by.
            parts[done]->selectionStamp = selectionStamp;
            if (!parts[done]->perform(model)) {
                ok = false;
                break;
            }
        }
        // The parts that succeeded are taken back, newest first.
        if (!ok)
            for (std::size_t i = done; i-- > 0;)
                parts[i]->undo(model);
        restoreSelection(model);
    });
    if (!ok && redo) {
        noteStaleStep(model, batchName, false);
        return true;
    }
    performed = performed || ok;
    return ok;
}

bool HitBatchCmd::undo(EditViewModel& model)
{
    bool ok = true;
    withinBatch(model, [&] {
        // The index is lowered before the body runs, so after a break it names the part that
        // failed. With parts 3 and 2 undone and part 1 failing, parts 2 and 3 are performed again.
        // After a full run it has wrapped, but then it is not read.
        std::size_t i = parts.size();
        while (i-- > 0) {
            parts[i]->selectionStamp = selectionStamp;
            if (!parts[i]->undo(model)) {
                ok = false;
                break;
            }
        }
        // The parts already undone are made again: the step stays as it was.
        if (!ok)
            for (std::size_t j = i + 1; j < parts.size(); ++j)
                parts[j]->perform(model);
        restoreSelection(model);
    });
    if (!ok)
        noteStaleStep(model, batchName, true);
    return true;
}

// --- DragCmd -------------------------------------------------------------------------------

bool DragCmd::perform(EditViewModel& model)
{
    EditBackend& b = *model.backend;
    const bool redo = performed;
    bool ok = true;
    if (timeDelta != 0) {
        // The move is built once and kept, so a redo repeats its prepared offset and does not fold
        // the delta in again.
        if (moveCmd == nullptr) {
            moveCmd = std::make_unique<FoldEditCmd>(kMove, key);
            moveCmd->delta = timeDelta;
        }
        moveCmd->selectionStamp = selectionStamp;
        ok = moveCmd->perform(model);
        // A refused first move has changed nothing: neither does the velocity.
        if (!ok && !redo) {
            moveCmd.reset();
            return false;
        }
    }
    if (hasVelocity) {
        const bool first = velocityCmd == nullptr;
        std::uint32_t previousId = 0;
        if (first) {
            // This fold is filled in by hand because its own perform would derive the velocity
            // from a change, while a drag gives an absolute one. The earlier edit must be recorded
            // here, as its undo depends on it.
            velocityCmd = std::make_unique<FoldEditCmd>(kVelocity, key);
            velocityCmd->selectionStamp = selectionStamp;
            velocityCmd->velocity = velocity;
            if (const HitEvent* e = lastEventAt(b.hitMap(), kVelocity, key)) {
                velocityCmd->hadPrevious = true;
                velocityCmd->previousVelocity = e->velocity;
                velocityCmd->previousValue = e->value;
                previousId = e->id;
                b.removeEdit(previousId);
            }
            velocityCmd->prepared = true;
        } else if (const HitEvent* e = lastEventAt(b.hitMap(), kVelocity, key)) {
            // On a redo the velocity event now at the key is replaced, so the log does not gain a
            // second one.
            const std::uint32_t id = e->id;
            b.removeEdit(id);
        }
        velocityCmd->eventId = b.setHitVelocity(key.lane, key.frame, velocity);
        if (velocityCmd->eventId == 0 && first) {
            // Refused: the earlier velocity and the move are taken back, and no step is kept.
            if (velocityCmd->hadPrevious)
                velocityCmd->putBack(b, previousId);
            velocityCmd.reset();
            // The move had already succeeded, so it is undone through its own command before it is
            // dropped.
            if (moveCmd != nullptr) {
                moveCmd->undo(model);
                moveCmd.reset();
            }
            noteEdited(model, false);
            return false;
        }
        noteEdited(model, true);
    }
    selectOnly(model, key);
    performed = true;
    if (!ok && redo) {
        noteStaleStep(model, name(), false);
        return true;
    }
    return ok;
}

bool DragCmd::undo(EditViewModel& model)
{
    // The parts are undone in the reverse of the order they were made, velocity before move. A
    // drag without one of them has a null command there.
    if (velocityCmd != nullptr) {
        velocityCmd->selectionStamp = selectionStamp;
        velocityCmd->undo(model);
    }
    if (moveCmd != nullptr) {
        moveCmd->selectionStamp = selectionStamp;
        moveCmd->undo(model);
    }
    model.selectHit(selectionStamp);
    return true;
}

// --- the drum choice -----------------------------------------------------------------------

std::unique_ptr<EditCmdBase> makeChooseDrumCmd(EditViewModel& model, const HitKey& key, int drum, const char* text)
{
    const LaneHit* found = model.findHit(key);
    if (found == nullptr)
        return nullptr;
    // Copied because the pointer leads into the model's hits, which later reads may rebuild.
    const LaneHit hit = *found;
    // Any number outside 0 to 3 means no drum: 7 becomes -1 and is stored as 255.
    const int wanted = drum >= 0 && drum <= 3 ? drum : -1;
    const auto drumByte = static_cast<std::uint8_t>(wanted < 0 ? 255 : wanted);
    if (!hit.added) {
        const HitEvent* choice = lastEventAt(model.backend->hitMap(), kChoice, key);
        const int current = choice != nullptr ? tierOf(choice->tier) : -1;
        // Nothing changes only if no explicit sample is set either. A choice with sample 5 and
        // drum 1 still yields a command when drum 1 is asked for, since the fold puts the sample
        // index back to 0.
        if ((choice == nullptr || choice->value == 0) && wanted == current)
            return nullptr;
        auto fold = std::make_unique<FoldEditCmd>(kChoice, key);
        fold->delta = 0;
        fold->drum = drumByte;
        fold->drumGiven = true;
        return fold;
    }
    if (wanted == tierOf(hit.sampleOverride))
        return nullptr;
    // Both keys are the same, so the replacement stays in place and keeps its measured feature and
    // velocity; only the drum differs.
    auto replace = std::make_unique<ReplaceAddedCmd>(key, key, hit.velocity, text);
    replace->drum = drumByte;
    replace->drumGiven = true;
    return replace;
}

}  // namespace kv6::ui::edit::cmds
