/*
 * Runs the hit editor's edits and keeps selection, caches and listeners in step with them. A
 * command goes through run, which wraps it for its bank or mode family and hands it to the history
 * sink; the resulting VmAction performs, undoes and redoes it inside a model batch. The wrappers
 * rebind the backend for the inner command and put back the visible bank or family afterwards.
 * Changes inside a batch mark caches dirty at once but hold back notification and selection until
 * the outermost batch closes.
 */
#include "ui/edit/model/EditViewModel.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace kv6::ui::edit {

namespace {

// Absolute gap between two frames: 3 and -5 give 8, and the two ends of the int64 range give 2^64
// - 1, which still fits the unsigned result.
std::uint64_t distance(std::int64_t a, std::int64_t b)
{
    // In unsigned arithmetic: the difference of two far-apart frames overflows int64.
    return a > b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                 : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

}  // namespace

// --- backend ----------------------------------------------------------------------------

void EditViewModel::attachBackend(EditBackend* attached)
{
    // Runs before the pointer changes, so whatever it commits still meets the old backend. Pending
    // adds are then dropped and don't reach the new one.
    commitPanelGesture();
    pendingAdds.clear();
    // Null selects the built-in empty backend, so the other methods can call through the pointer
    // without testing it.
    backend = attached != nullptr ? attached : &emptyBackend;
    ++backendSerial;
    backend->setViewMode(kitMode, viewMode == 0);
    // Taken before hitMapChanged so that the next syncHitMapSerial doesn't count the new backend's
    // starting serial as a further change.
    lastHitMapSerial = backend->hitMapSerial();
    hitMapChanged();
}

// --- batches ----------------------------------------------------------------------------

void EditViewModel::beginBatch()
{
    // Batches nest: the backend hears only the outermost begin, and endBatch passes on only the
    // matching outermost end.
    if (batchDepth++ == 0)
        backend->beginBatch();
}

void EditViewModel::endBatch()
{
    // An unmatched call is ignored; decrementing at 0 would wrap the unsigned depth.
    if (batchDepth == 0)
        return;
    if (--batchDepth > 0)
        return;
    // Depth is already 0 here, so this flag is what makes changes reported during the close
    // collect into one notification. selectHit tests the depth alone and therefore runs at once
    // below.
    closingBatch = true;
    try {
        backend->endBatch();
        // The serial is read after the backend closed its batch and before the deferred selection
        // is resolved, so selectHit searches lanes already marked dirty if the map moved.
        syncHitMapSerial();
        if (deferredSelectionPending) {
            deferredSelectionPending = false;
            const auto key = deferredSelection;
            deferredSelection.reset();
            selectHit(key);
        }
    } catch (...) {
        // A throwing hook must not leave every later notification pending.
        changedInBatch = false;
        closingBatch = false;
        throw;
    }
    changedInBatch = false;
    closingBatch = false;
    if (!notifyPending)
        return;
    // Once, now; or pending again when a deferred selection opened a new batch.
    notifyPending = false;
    notifyChanged();
}

void EditViewModel::notifyChanged()
{
    // Many calls in a batch collapse into one: three edits between begin and end raise
    // changeCounter once, when the batch closes.
    if (batchDepth > 0 || closingBatch) {
        notifyPending = true;
        return;
    }
    ++changeCounter;
    if (onViewChanged)
        onViewChanged();
    if (onMidiChanged)
        onMidiChanged();
}

void EditViewModel::hitMapChanged()
{
    // Set on each call, even in a batch, because a lane may have been read and cached again
    // between two edits of the same batch. The generation below rises just once per batch.
    laneDirty.fill(true);
    // A closing batch still counts as open: the serial it re-reads belongs to the
    // changes already counted.
    if (batchDepth > 0 || closingBatch) {
        if (!changedInBatch) {
            ++cacheGeneration;
            changedInBatch = true;
        }
        notifyPending = true;
        return;
    }
    ++cacheGeneration;
    notifyChanged();
}

void EditViewModel::syncHitMapSerial()
{
    const std::uint64_t serial = backend->hitMapSerial();
    if (serial == lastHitMapSerial)
        return;
    // Stored before the call below, so a listener that syncs again during the notification finds
    // nothing new and doesn't recurse.
    lastHitMapSerial = serial;
    hitMapChanged();
}

void EditViewModel::invalidateLanes() { hitMapChanged(); }

// --- selection --------------------------------------------------------------------------

void EditViewModel::selectHit(const std::optional<HitKey>& key)
{
    // Hits may still change before the batch closes, so the choice waits. The last request wins,
    // and the separate flag lets an empty key survive as a request to clear the selection.
    if (batchDepth > 0) {
        deferredSelectionPending = true;
        deferredSelection = key;
        notifyPending = true;
        return;
    }
    rangeSelection.clear();
    if (!key) {
        selection.reset();
        notifyChanged();
        return;
    }
    // A lane number out of range falls back to lane 0.
    const int lane = key->lane < kEditLanes ? key->lane : 0;
    const auto& hits = hitsOf(lane);
    const LaneHit* best = nullptr;
    std::uint64_t bestDistance = 0;
    bool exact = false;
    for (const auto& hit : hits) {
        if (hit.key == *key) {
            exact = true;
            break;
        }
        const std::uint64_t d = distance(hit.key.frame, key->frame);
        // Strictly less, so on a tie the hit listed first stays: with hits at 100 and 200, a key
        // at 150 selects 100. A lane without hits leaves the selection unchanged.
        if (best == nullptr || d < bestDistance) {
            best = &hit;
            bestDistance = d;
        }
    }
    if (exact)
        selection = *key;
    else if (best != nullptr)
        selection = best->key;
    notifyChanged();
}

// Finds the selected slot again after the lane's stack changed. A nonzero key identifies the slot
// even if its number moved; with key 0 the number itself is compared.
void EditViewModel::syncSelectedSlot()
{
    std::vector<EditBackend::StackSlotInfo> slots;
    if (!stackingEnabled || stackingEnabled())
        slots = backend->stackSlots(static_cast<std::uint8_t>(selectedLane));
    if (slots.empty()) {
        if (selectedSlot >= 0)
            selectedChannel = 0;
        selectedSlot = -1;
        selectedSlotKey = 0;
        return;
    }
    const EditBackend::StackSlotInfo* chosen = nullptr;
    for (const auto& s : slots)
        if (selectedSlotKey != 0 ? s.key == selectedSlotKey : s.slot == selectedSlot) {
            chosen = &s;
            break;
        }
    // The slot is gone, so take the last listed one whose number isn't above the old one, else the
    // first. With slots 0, 2, 5 and old number 3 this gives 2; with old number -1 it gives 0. The
    // channel belonged to the lost slot and restarts at 0.
    if (chosen == nullptr) {
        for (const auto& s : slots)
            if (s.slot <= selectedSlot)
                chosen = &s;
        if (chosen == nullptr)
            chosen = &slots.front();
        selectedChannel = 0;
    }
    selectedSlot = chosen->slot;
    selectedSlotKey = chosen->key;
    slotSettings = backend->layerBlock(static_cast<std::uint8_t>(selectedLane), selectedSlot);
}

void EditViewModel::selectLane(int lane)
{
    const int l = std::clamp(lane, 0, kEditLanes - 1);
    if (l == selectedLane)
        return;
    // Must come before selectedLane changes, while the model still points at the lane being left.
    // The mode switches below drop pending adds instead.
    flushPendingAdds();
    selectedLane = l;
    selectedSlot = -1;
    selectedSlotKey = 0;
    selectedChannel = 0;
    selection.reset();
    rangeSelection.clear();
    invalidateLanes();
}

void EditViewModel::setViewMode(int mode)
{
    const auto m = static_cast<std::uint8_t>(std::clamp(mode, 0, 2));
    if (m == viewMode)
        return;
    // The epoch moves only when mode 2 is entered or left: 1 to 2 and 2 to 0 raise it, 0 to 1
    // doesn't.
    if ((viewMode == 2) != (m == 2))
        ++liveEpoch;
    pendingAdds.clear();
    viewMode = m;
    selection.reset();
    rangeSelection.clear();
    // The backend learns the new mode before the lanes are invalidated, because invalidation can
    // notify listeners at once and they may read hits straight away.
    backend->setViewMode(kitMode, viewMode == 0);
    invalidateLanes();
}

void EditViewModel::setKitMode(bool locked)
{
    if (locked == kitMode)
        return;
    kitMode = locked;
    pendingAdds.clear();
    selection.reset();
    rangeSelection.clear();
    backend->setViewMode(kitMode, viewMode == 0);
    invalidateLanes();
}

// Rereads the cached settings from their sources. ModeBoundEditCmd relies on this after it has
// rebound the visible family. Without a readPanels hook the old panel values stay.
void EditViewModel::refreshPanelState()
{
    if (readPanels)
        panels = readPanels();
    if (selectedSlot >= 0)
        slotSettings = backend->layerBlock(static_cast<std::uint8_t>(selectedLane), selectedSlot);
}

// A stacked slot answers from the cached block, so slotSettings must be refreshed when the slot or
// its settings change; slot -1 answers from the lane's panel.
state::LayerBlock EditViewModel::shownLayerBlock() const
{
    if (selectedSlot >= 0)
        return slotSettings;
    return layerBlockOf(panels.lanes[static_cast<std::size_t>(std::clamp(selectedLane, 0, kEditLanes - 1))]);
}

// --- the runner -------------------------------------------------------------------------

bool EditViewModel::hitEditsRefused() const
{
    return hitEditsLocked() || kitMode || viewMode == 2;
}

void EditViewModel::run(std::unique_ptr<EditCmdBase>& command, bool newTransaction, const char* name)
{
    if (command == nullptr)
        return;
    // The undo manager drops whatever is performed while it undoes or redoes; a change
    // callback that commits from inside an undo must defer its commit instead.
    jassert(historySink == nullptr || !historySink->replaying());
    // A refused command stays with the caller, unwrapped and unperformed, and editGeneration
    // doesn't move.
    if (command->touchesHitMap() && hitEditsRefused())
        return;
    ++editGeneration;
    if (command->touchesHitMap()) {
        if (kitMode)
            return;
        const int bank = backend->currentBank();
        // The bank is captured now, so a later undo reaches the same bank even if another one is
        // shown by then. Commands outside the hit map get the same treatment for their mode
        // family, unless the backend reports a negative scope.
        command = std::make_unique<BankBoundEditCmd>(std::move(command), bank);
    } else if (command->modeScoped() && backend->currentModeScope() >= 0) {
        const int mode = backend->currentModeScope();
        command = std::make_unique<ModeBoundEditCmd>(std::move(command), mode);
    }
    // Stamped on the outer command, after wrapping; runInner passes it on to the inner one.
    command->selectionStamp = selection;
    // A command that throws must not leave a batch open behind it.
    const std::uint32_t depth = batchDepth;
    try {
        // Without a history the command runs directly, outside any batch opened here, its result
        // is ignored and the caller keeps the pointer.
        if (historySink == nullptr) {
            command->perform(*this);
            return;
        }
        historySink->record(command, *this, newTransaction, name);
    } catch (...) {
        // Closes just the batches opened since entry, so a batch the caller holds stays open.
        while (batchDepth > depth)
            endBatch();
        throw;
    }
    // Empty already if the sink took the command; otherwise this destroys it.
    command.reset();
}

// --- shell readings ---------------------------------------------------------------------

std::int64_t EditViewModel::timelineLength() const
{
    // Sources in order: the hook, a hit map with a real end, then the longest lane record. With
    // 500 records of 512 samples the last gives 256000; with no records the answer is one second
    // of samples.
    if (timelineLengthHook)
        return timelineLengthHook();
    const std::int64_t end = backend->hitMap().length;
    if (end != std::numeric_limits<std::int64_t>::max())
        return end;
    std::size_t n = 0;
    for (std::uint8_t lane = 0; lane < kEditLanes; ++lane)
        n = std::max({n, backend->laneFrames(lane).size(), backend->kitLaneFrames(lane).size()});
    if (n < 1)
        return static_cast<std::int64_t>(backend->sampleRate());
    return static_cast<std::int64_t>(n) * recordSamples();
}

LaneZemInfo EditViewModel::laneZemInfo() const
{
    LaneZemInfo info;
    if (selectedLane < 0 || selectedLane >= kEditLanes)
        return info;
    const auto lane = static_cast<std::uint8_t>(selectedLane);
    const ZemCaption caption = backend->laneZemCaption(lane);
    if (!caption.valid)
        return info;
    info.missing = false;
    info.kitName = caption.name;
    info.sampleCountText = caption.countText;
    info.formatText = caption.formatLabel;
    info.sampleNames = backend->articulationNames(lane);
    info.sampleCount = static_cast<int>(info.sampleNames.size());
    // Articulations count from 1 while the name list counts from 0: with 4 names, a current value
    // of 9 becomes 4 and reads index 3. An empty list gives 1 and a dash as the name.
    info.activeSample = std::clamp(backend->currentArticulation(lane), 1, std::max(1, info.sampleCount));
    info.activeSampleName = info.sampleCount < 1 ? std::string("\xE2\x80\x94")
                                                  : info.sampleNames[static_cast<std::size_t>(info.activeSample - 1)];
    return info;
}

StackSlotPitch EditViewModel::stackSlotPitch(int slot) const
{
    StackSlotPitch p;
    if (selectedLane < 0 || selectedLane >= kEditLanes)
        return p;
    const auto lane = static_cast<std::uint8_t>(selectedLane);
    for (const auto& s : backend->stackSlots(lane)) {
        if (s.slot != slot)
            continue;
        // A slot without its own tune shows the lane's pitch, speed and lock, with the first flag
        // false to tell the two cases apart. An unknown slot returns the default value.
        if (s.ownTune) {
            p = {true, s.pitch, s.speed, s.locked, true};
        } else {
            const LanePitch own = backend->lanePitch(lane);
            p = {false, own.pitch, own.speed, own.pitchLock, true};
        }
        return p;
    }
    return p;
}

// --- history ----------------------------------------------------------------------------

void JuceHistorySink::record(std::unique_ptr<EditCmdBase>& command, EditViewModel& model, bool newTransaction,
                             const char* name)
{
    if (command == nullptr)
        return;
    // Without a new transaction the command joins the current one, where the manager may merge it
    // with the previous action through createCoalescedAction. The name is read here, before the
    // command is moved away.
    if (newTransaction)
        undoManager.beginNewTransaction(juce::String::fromUTF8(name != nullptr ? name : command->name().c_str()));
    // The manager owns the action from here, also when its perform fails.
    if (undoManager.perform(new VmAction(model, std::move(command))) && changed)
        changed();
}

bool VmAction::perform()
{
    if (command == nullptr)
        return false;
    model->beginBatch();
    bool ok = false;
    try {
        ok = command->perform(*model);
    } catch (...) {
        model->endBatch();
        throw;
    }
    // Placed after the try block, so a close that throws isn't followed by a second one.
    model->endBatch();
    // A first perform that answers false falls through and returns false, so no step is kept; a
    // failed redo is logged and returns true.
    if (!ok && performedOnce) {
        noteFailedReplay(false);
        return true;
    }
    performedOnce = performedOnce || ok;
    return ok;
}

void VmAction::noteFailedReplay(bool undoing) const
{
    if (model->appendLogLine)
        model->appendLogLine((undoing ? "Undo of \"" : "Redo of \"") + command->name() +
                             "\" could not be applied; the history is kept");
}

bool VmAction::undo()
{
    if (command == nullptr)
        return false;
    model->beginBatch();
    // Cleared before the command runs, and it stays cleared if the undo fails.
    model->lastEdit.valid = false;
    bool ok = false;
    try {
        ok = command->undo(*model);
    } catch (...) {
        model->endBatch();
        throw;
    }
    model->endBatch();
    if (!ok)
        noteFailedReplay(true);
    return true;
}

juce::UndoableAction* VmAction::createCoalescedAction(juce::UndoableAction* next)
{
    // The history is shared, so the next action may be of another kind; null keeps the two as
    // separate steps.
    auto* other = dynamic_cast<VmAction*>(next);
    if (other == nullptr || command == nullptr || other->command == nullptr)
        return nullptr;
    auto merged = command->coalesce(*other->command);
    if (merged == nullptr)
        return nullptr;
    // Both parts have been performed: the merged step is only ever redone.
    auto* action = new VmAction(*model, std::move(merged));
    action->performedOnce = true;
    return action;
}

// --- bank and mode wrappers -------------------------------------------------------------

namespace {

// After a command ran in another bank or family: the caches of the visible one are
// invalid, and the selection goes back to what it was before the switch.
void putBack(EditViewModel& model, const std::optional<HitKey>& saved)
{
    // Selection is written directly because selectHit would defer it inside the batch VmAction
    // holds open. A selection the inner command deferred is dropped, since its key refers to the
    // other bank or family.
    model.hitMapChanged();
    model.selection = saved;
    model.deferredSelectionPending = false;
    model.deferredSelection.reset();
    model.rangeSelection.clear();
    model.notifyChanged();
}

// The inner command's perform or undo, with the wrapper's stamp; restore runs after it,
// also when it throws.
template <typename Restore>
bool runInner(EditCmdBase& wrapper, EditCmdBase& inner, EditViewModel& model, bool undoing, Restore&& restore)
{
    inner.selectionStamp = wrapper.selectionStamp;
    bool ok = false;
    try {
        ok = undoing ? inner.undo(model) : inner.perform(model);
    } catch (...) {
        restore();
        throw;
    }
    restore();
    return ok;
}

// Two wrappers of the same bank or family merge when their inner commands do; the
// merged one keeps the first stamp.
template <typename Wrapper>
std::unique_ptr<Wrapper> mergeWrapped(const Wrapper& first, const EditCmdBase& later, int Wrapper::*binding)
{
    // Two commands bound to bank 2 can merge; one bound to bank 2 and one to bank 3 can't, as a
    // single binding couldn't replay both.
    const auto* next = dynamic_cast<const Wrapper*>(&later);
    if (next == nullptr || next->*binding != first.*binding || first.inner == nullptr || next->inner == nullptr)
        return nullptr;
    auto merged = first.inner->coalesce(*next->inner);
    if (merged == nullptr)
        return nullptr;
    auto out = std::make_unique<Wrapper>(std::move(merged), first.*binding);
    out->selectionStamp = first.selectionStamp;
    return out;
}

}  // namespace

bool BankBoundEditCmd::apply(EditViewModel& model, bool undoing)
{
    if (inner == nullptr)
        return false;
    EditBackend& b = *model.backend;
    const bool switched = bank != b.currentBank();
    const auto saved = model.selection;
    // The binding is the map session's, which everyone sees: it goes back even when the
    // command throws.
    ScopedBankBinding binding(b, bank);
    // Comes after the rebinding, so the inner command rebuilds its lanes from the bound bank, not
    // from the visible bank's cached hits.
    if (switched)
        model.hitMapChanged();
    return runInner(*this, *inner, model, undoing, [&] {
        // The visible bank must be back before putBack, which can notify listeners that read hits
        // immediately.
        binding.restore();
        if (switched)
            putBack(model, saved);
    });
}

std::unique_ptr<EditCmdBase> BankBoundEditCmd::coalesce(const EditCmdBase& later) const
{
    auto out = mergeWrapped(*this, later, &BankBoundEditCmd::bank);
    // A merged result proves that later is a BankBoundEditCmd, so the static cast holds. The
    // merged step reports the hit added last, but keeps the first selection stamp.
    if (out != nullptr)
        out->addedKey = static_cast<const BankBoundEditCmd&>(later).addedKey;
    return out;
}

bool ModeBoundEditCmd::apply(EditViewModel& model, bool undoing)
{
    if (inner == nullptr)
        return false;
    EditBackend& b = *model.backend;
    bool switched = false;
    int previous = -1;
    std::optional<HitKey> saved;
    std::array<LaneEngineFields, kEditLanes> engines{};
    const int current = b.currentModeScope();
    // A switch needs two known, different families. Made in 1 and undone while 2 is shown, the
    // command runs bound to 1 and then 2 is bound again; if either is negative it runs in place.
    if (mode >= 0 && current >= 0 && mode != current) {
        switched = true;
        saved = model.selection;
        engines = model.laneEngine;
        previous = b.bindModeScope(mode);
    }
    return runInner(*this, *inner, model, undoing, [&] {
        if (!switched)
            return;
        // Order matters: rebind first, so refreshPanelState reads the visible family's settings.
        // The engine fields are restored from the copy because the inner command may have
        // overwritten them with the other family's values.
        b.bindModeScope(previous);
        model.laneEngine = engines;
        model.refreshPanelState();
        putBack(model, saved);
    });
}

std::unique_ptr<EditCmdBase> ModeBoundEditCmd::coalesce(const EditCmdBase& later) const
{
    return mergeWrapped(*this, later, &ModeBoundEditCmd::mode);
}

}  // namespace kv6::ui::edit
