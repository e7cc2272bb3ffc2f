/*
 * Records note-map edits as undoable steps and replays them on undo and redo. An edit runs from
 * begin to commit, which compares two snapshots and puts a map action and, if needed, a fit-flag
 * action into one transaction. Replaying merges the changed fields into the state as it is then,
 * so unrelated later changes survive. Each action also remembers the family active at commit,
 * which decides whether family-scoped values go to parked records or to the live state.
 */
#include "ui/midiview/NoteMapUndo.h"

#include "ui/shell/UndoHost.h"

#include <memory>
#include <string>

namespace kv6::ui::midiview {

namespace {

using midi::NoteMapState;

// The family an edit was made in, held weakly: a step whose records were replaced
// since applies live.
struct FamilyScope {
    std::weak_ptr<shell::ParkedRecords> records;
    int family = -1;

    // Without a host or its parked records the scope stays empty, and the step then applies to the
    // live state.
    static FamilyScope of(shell::UndoHost* host)
    {
        FamilyScope s;
        if (host != nullptr && host->parked != nullptr) {
            s.records = host->parked;
            s.family = host->parked->activeIndex();
        }
        return s;
    }

    // The parked records when the family changed since the edit, else null.
    std::shared_ptr<shell::ParkedRecords> parkedNow() const
    {
        // Asked afresh on each replay, since the family may switch between an undo and the redo
        // after it. Null covers three cases: the records are gone, no family was noted, or the
        // step's family is active again.
        auto r = records.lock();
        return r != nullptr && family >= 0 && r->activeIndex() != family ? r : nullptr;
    }
};

// A split that is NaN in both snapshots therefore still counts as changed.
bool sameFloat(float a, float b) noexcept { return a == b; }  // NaN never equals

class Action final : public juce::UndoableAction {
public:
    // Copies the callbacks out of the NoteMapUndo instead of keeping a reference to it, so the
    // action does not depend on that object's lifetime.
    Action(NoteMapState from, NoteMapState to, const NoteMapUndo& u, FamilyScope s)
        : before(std::move(from)), after(std::move(to)), readState(u.readState), writeState(u.writeState),
          refresh(u.refresh), scope(std::move(s))
    {
    }

    bool perform() override
    {
        // The edit is already in the state when commit records it, so the history's first perform
        // must not write it again. Later calls are redos and do apply it.
        if (skipFirstPerform) {
            skipFirstPerform = false;
            return true;
        }
        applyState(after);
        return true;
    }
    bool undo() override
    {
        applyState(before);
        return true;
    }

private:
    void applyState(const NoteMapState& target)
    {
        if (!readState || !writeState)
            return;
        // Merging starts from the state as it is now, not from a snapshot, so fields this step did
        // not change are written back unaltered.
        NoteMapState current = readState();
        const auto records = scope.parkedNow();
        const int family = scope.family;
        // A value the records do not park there (answer 1) goes to the live state.
        const std::function<bool(const char*, float)> park = [&](const char* id, float value) {
            return records->storeParked(family, id, value) != 1;
        };
        // The callback dereferences the records, so it is passed only when they exist; otherwise
        // the merge treats every field as live.
        mergeNoteMapStep(current, before, after, target, records != nullptr ? &park : nullptr);
        writeState(current);
        if (refresh)
            refresh();
    }

    NoteMapState before, after;
    std::function<NoteMapState()> readState;
    std::function<void(const NoteMapState&)> writeState;
    std::function<void()> refresh;
    bool skipFirstPerform = true;
    FamilyScope scope;
};

class FitAction final : public juce::UndoableAction {
public:
    FitAction(bool from, bool to, std::function<void(bool)> write, FamilyScope s)
        : fitBefore(from), fitAfter(to), writeFit(std::move(write)), scope(std::move(s))
    {
    }

    bool perform() override
    {
        if (skipFirstPerform) {
            skipFirstPerform = false;
            return true;
        }
        applyFlag(fitAfter);
        return true;
    }
    bool undo() override
    {
        applyFlag(fitBefore);
        return true;
    }

private:
    void applyFlag(bool on)
    {
        // Once the flag is parked for the step's own family, the live flag must stay untouched, as
        // it belongs to the family now active. An answer of 1 falls through to the live write.
        if (const auto records = scope.parkedNow()) {
            if (records->storeParked(scope.family, "toms.art.fit", on ? 1.0f : 0.0f) != 1)
                return;
        }
        if (writeFit)
            writeFit(on);
    }

    bool fitBefore, fitAfter;
    std::function<void(bool)> writeFit;
    bool skipFirstPerform = true;
    FamilyScope scope;
};

// The note is run only when the history accepted the action.
void record(shell::UndoHost& host, juce::UndoableAction* action)
{
    if (host.history.perform(action))
        host.history.runNote();
}

}  // namespace

void mergeNoteMapStep(NoteMapState& current, const NoteMapState& before, const NoteMapState& after,
                      const NoteMapState& target, const std::function<bool(const char*, float)>* park)
{
    auto& c = current.map;
    const auto& b = before.map;
    const auto& a = after.map;
    const auto& t = target.map;
    // The step's own two snapshots decide whether a field is copied; its current value plays no
    // part. If a step moved lane 0 from 36 to 38 and lane 1 was later set to 40, undo puts lane 0
    // back to 36 and leaves lane 1 at 40.
    const auto byte = [](auto& cur, const auto& bf, const auto& af, const auto& tg) {
        if (bf != af)
            cur = tg;
    };
    byte(c.mode, b.mode, a.mode, t.mode);
    byte(c.switchA, b.switchA, a.switchA, t.switchA);
    for (std::size_t i = 0; i < c.laneNotes.size(); ++i) {
        byte(c.laneNotes[i].note, b.laneNotes[i].note, a.laneNotes[i].note, t.laneNotes[i].note);
        byte(c.laneNotes[i].channel, b.laneNotes[i].channel, a.laneNotes[i].channel, t.laneNotes[i].channel);
    }
    byte(c.opennessCc, b.opennessCc, a.opennessCc, t.opennessCc);
    byte(c.switchB, b.switchB, a.switchB, t.switchB);
    for (std::size_t i = 0; i < c.tomNotes.size(); ++i)
        byte(c.tomNotes[i], b.tomNotes[i], a.tomNotes[i], t.tomNotes[i]);
    for (std::size_t i = 0; i < c.hatNotes.size(); ++i)
        byte(c.hatNotes[i], b.hatNotes[i], a.hatNotes[i], t.hatNotes[i]);
    byte(c.switchC, b.switchC, a.switchC, t.switchC);
    byte(current.oneTrack, before.oneTrack, after.oneTrack, target.oneTrack);
    // The step restores the entry list it changed, so "MIDI map" undoes all it shows.
    byte(current.entries, before.entries, after.entries, target.entries);

    // The family-scoped fields, in the parked record's order.
    const auto flag = [&](const char* id, std::uint8_t& cur, std::uint8_t bf, std::uint8_t af, std::uint8_t tg) {
        if (bf == af)
            return;
        // A parked value must not reach the current map as well, or the step would change the
        // active family's setting.
        if (park == nullptr || !(*park)(id, tg != 0 ? 1.0f : 0.0f))
            cur = tg;
    };
    const auto split = [&](const char* id, float& cur, float bf, float af, float tg) {
        if (sameFloat(bf, af))
            return;
        if (park == nullptr || !(*park)(id, tg))
            cur = tg;
    };
    flag("toms.art.auto", c.tomsAuto, b.tomsAuto, a.tomsAuto, t.tomsAuto);
    flag("hat.art.auto", c.hatAuto, b.hatAuto, a.hatAuto, t.hatAuto);
    static const char* const kTomIds[] = {"toms.split1", "toms.split2", "toms.split3"};
    static const char* const kHatIds[] = {"hat.split1", "hat.split2"};
    for (std::size_t i = 0; i < 3; ++i)
        split(kTomIds[i], c.tomSplitsHz[i], b.tomSplitsHz[i], a.tomSplitsHz[i], t.tomSplitsHz[i]);
    for (std::size_t i = 0; i < 2; ++i)
        split(kHatIds[i], c.hatSplits[i], b.hatSplits[i], a.hatSplits[i], t.hatSplits[i]);
}

void NoteMapUndo::begin()
{
    // Keeping the first snapshot lets a drag call this repeatedly and still end as one step from
    // where it began.
    if (before.has_value())
        return;
    before = readState();
    fitBefore = readFit ? readFit() : true;
}

void NoteMapUndo::commit()
{
    if (!before.has_value())
        return;
    // Moving out of the optional leaves it engaged, so the reset is what closes the edit. It
    // happens before any callback, so one that calls begin starts a fresh edit.
    NoteMapState from = std::move(*before);
    before.reset();
    NoteMapState to = readState();
    // Without a reader the flag compares equal to itself, and no fit action is recorded.
    const bool fitAfter = readFit ? readFit() : fitBefore;
    // An edit that ends where it began leaves no step and sends no notification.
    if (from == to && fitAfter == fitBefore)
        return;
    if (host != nullptr) {
        // Both actions join this one transaction, so a single undo reverts the map and the fit
        // flag together.
        host->history.beginNewTransaction("MIDI map");
        record(*host, new Action(from, to, *this, FamilyScope::of(host)));
        if (fitAfter != fitBefore)
            record(*host, new FitAction(fitBefore, fitAfter, writeFit, FamilyScope::of(host)));
    }
    if (onCommitted)
        onCommitted(from, to);
    // Opens a new unnamed transaction so that later actions do not join this step.
    if (host != nullptr)
        host->history.beginNewTransaction(juce::String());
}

void NoteMapUndo::apply(const NoteMapState& state)
{
    // Within an open edit only the write happens; the eventual commit reads the final state back.
    if (before.has_value()) {
        writeState(state);
        return;
    }
    begin();
    writeState(state);
    commit();
}

void NoteMapUndo::setFit(bool on)
{
    // Remembered before begin changes it, so that a call in the middle of a drag does not close
    // the caller's edit.
    const bool wasOpen = before.has_value();
    if (!wasOpen)
        begin();
    if (writeFit)
        writeFit(on);
    if (!wasOpen)
        commit();
}

}  // namespace kv6::ui::midiview
