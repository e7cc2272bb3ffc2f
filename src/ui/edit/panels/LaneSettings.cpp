// The lane settings outside the panel records: engine fields, stacked slots' values,
// and layer edits routed to the right record.
#include "ui/edit/model/Commands.h"
#include "ui/edit/panels/PanelCommands.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::edit {

namespace {

// Clamps instead of refusing, so lane -1 lands on record 0. Code that must not touch a
// neighbouring lane checks validLane first, as setPanelValue does.
std::size_t laneIndex(std::int32_t lane) { return static_cast<std::size_t>(std::clamp(lane, 0, kEditLanes - 1)); }

bool validLane(std::int32_t lane) { return lane >= 0 && lane < kEditLanes; }
bool validSlot(std::int32_t slot) { return slot >= 0 && slot < kStackSlotCount; }

// Finds a stacked kit again by its key: the lane and slot it sits in now.
std::optional<LayerRef> slotByKey(EditBackend& backend, std::uint64_t key)
{
    // Scans lane by lane and stops at the first match. The result is a snapshot of the position,
    // so callers look the key up again for each write instead of keeping it.
    for (int l = 0; l < kEditLanes; ++l)
        for (const auto& s : backend.stackSlots(static_cast<std::uint8_t>(l)))
            if (s.key == key)
                return LayerRef{l, s.slot};
    return std::nullopt;
}

// Turns a mix value into an integer so that stack values compare exactly. Not-a-number and
// infinity become 0 and the range is limited to 12 either way: 0.5 gives 500, 20 gives 12000.
std::int32_t thousandths(float v)
{
    const float f = std::isfinite(v) ? std::clamp(v, -12.0f, 12.0f) : 0.0f;
    return static_cast<std::int32_t>(std::lround(static_cast<double>(f) * 1000.0));
}

// The way back from thousandths, with the same limits: -1500 gives -1.5 and 99999 gives 12.
float fromThousandths(std::int32_t v)
{
    const float f = static_cast<float>(v) / 1000.0f;
    return std::isfinite(f) ? std::clamp(f, -12.0f, 12.0f) : 0.0f;
}

}  // namespace

// An index outside 0..5 is clamped to the nearest name, so 9 gives "crash". The pointer refers to
// static text and needs no release.
const char* laneId(int lane)
{
    static const char* const ids[] = {"kick", "snare", "hat", "toms", "ride", "crash"};
    return ids[std::clamp(lane, 0, 5)];
}

// ZemSetting has no suffix and yields a null pointer, so a caller must test the result before
// building a string from it.
const char* engineSuffix(EngineField field)
{
    switch (field) {
        case EngineField::Hand: return ".hand";
        case EngineField::RoundRobin: return ".rr";
        case EngineField::Stealth: return ".stealth";
        case EngineField::DetGauge: return ".det.gauge";
        case EngineField::AlignMode: return ".align.mode";
        case EngineField::KitThreshold: return ".kit.threshold";
        case EngineField::KitDetail: return ".kit.detail";
        case EngineField::ZemSetting: break;
    }
    return nullptr;
}

const char* engineUndoName(EngineField field)
{
    if (field == EngineField::KitThreshold)
        return "Kit threshold";
    if (field == EngineField::KitDetail)
        return "Kit detail";
    return "Zem setting";
}

// --- engine fields ----------------------------------------------------------------------

void EditViewModel::writeEngineField(std::uint8_t field, std::int32_t lane, float value)
{
    // Writes only the model's own copy of the field, plus the backend's current articulation for
    // case 0. Telling the host is the caller's step, through applyEngineField. The case numbers
    // have to match the EngineField values, which setEngineField casts to reach this switch.
    auto& e = laneEngine[laneIndex(lane)];
    switch (field) {
        case 0: {
            if (!std::isfinite(value))
                return;  // no slot number to store
            // Truncates towards zero, so 2.9 stores 2. The limit is applied in double because
            // converting a float outside the 32-bit range to an integer is undefined.
            const double t = std::trunc(static_cast<double>(value));
            const auto v = static_cast<std::int32_t>(std::clamp(t, -2147483648.0, 2147483647.0));
            e.zemSetting = v;
            // The setting keeps its raw number while the count is held to 1..16: -5 stores -5 as
            // the setting and 1 as the count.
            panels.lanes[laneIndex(lane)].articulationCount = static_cast<std::uint8_t>(std::clamp(v, 1, 16));
            backend->setCurrentArticulation(static_cast<std::uint8_t>(lane), v);
            break;
        }
        case 1: e.hand = value != 0.0f; break;
        case 2: e.roundRobin = value != 0.0f; break;
        case 3: e.stealth = value != 0.0f; break;
        case 4: e.detGauge = value != 0.0f; break;
        case 5: e.alignMode = value != 0.0f; break;
        case 6:
        case 7:
            if (!std::isfinite(value))
                return;  // a threshold or detail that is not a number is refused
            (field == 6 ? e.kitThreshold : e.kitDetail) = value;
            break;
        // An unknown field leaves without a change notification, as the refused values above do.
        default: return;
    }
    notifyChanged();
}

float EditViewModel::engineField(EngineField field, int lane) const
{
    // The query callback has the first word. An empty answer falls through to the model's own
    // record.
    if (queryEngineField)
        if (const auto v = queryEngineField(field, lane))
            return *v;
    const auto& e = laneEngine[laneIndex(lane)];
    switch (field) {
        case EngineField::ZemSetting:
            // With a query callback installed that gave no answer, the articulation comes from the
            // backend, not from the model's copy.
            if (queryEngineField)
                return static_cast<float>(backend->currentArticulation(static_cast<std::uint8_t>(std::clamp(lane, 0, 5))));
            return static_cast<float>(e.zemSetting);
        case EngineField::Hand: return e.hand ? 1.0f : 0.0f;
        case EngineField::RoundRobin: return e.roundRobin ? 1.0f : 0.0f;
        case EngineField::Stealth: return e.stealth ? 1.0f : 0.0f;
        case EngineField::DetGauge: return e.detGauge ? 1.0f : 0.0f;
        case EngineField::AlignMode: return e.alignMode ? 1.0f : 0.0f;
        case EngineField::KitThreshold: return e.kitThreshold;
        case EngineField::KitDetail: return e.kitDetail;
    }
    return 0.0f;
}

void EditViewModel::setEngineField(EngineField field, float value)
{
    // A value that is not finite would reach a host parameter: refused outright.
    if (!std::isfinite(value))
        return;
    // While an edit of this field is marked, values are applied live without a history step for
    // each move. They go to the lane the edit was marked on, even if another lane is selected by
    // now.
    if (pendingEngineEdit.marked && pendingEngineEdit.field == field) {
        if (value == pendingEngineEdit.current)
            return;
        pendingEngineEdit.current = value;
        if (applyEngineField)
            static_cast<void>(applyEngineField(field, pendingEngineEdit.lane, value));
        writeEngineField(static_cast<std::uint8_t>(field), pendingEngineEdit.lane, value);
        return;
    }
    // Outside a marked edit the change becomes one command. The old value is read through
    // engineField, so undo returns to what the query callback reported where there is one.
    const float old = engineField(field, selectedLane);
    if (old == value)
        return;
    std::unique_ptr<EditCmdBase> command = std::make_unique<cmds::EngineCmd>(field, selectedLane, old, value);
    run(command, !mergeNext, engineUndoName(field));
}

// --- stack values -----------------------------------------------------------------------

std::optional<StackValue> readStackValue(EditBackend& backend, std::uint8_t lane, std::int32_t slot, std::int32_t kind)
{
    // Packs a slot's settings into two pairs of integers. For kind 3, value holds the own-tune
    // flag and the pitch, extra holds the speed and the lock flag; applyStackValue unpacks them in
    // the same order. A slot that is not in the lane's stack gives no value.
    for (const auto& s : backend.stackSlots(lane)) {
        if (s.slot != slot)
            continue;
        StackValue v;
        if (kind == 3) {
            v.value = {s.ownTune ? 1 : 0, thousandths(s.pitch)};
            v.extra = {thousandths(s.speed), s.locked ? 1 : 0};
        } else if (kind == 2) {
            v.value.low = s.byteSetting;
        } else {
            v.value.low = s.level;
        }
        return v;
    }
    return std::nullopt;
}

void EditViewModel::applyStackValue(std::int32_t lane, std::int32_t slot, std::int32_t kind, StackValue v,
                                    std::uint64_t key)
{
    // A non-zero key overrides the lane and slot passed in, so an undo still reaches a kit that
    // has moved since the command was made.
    if (key != 0) {
        const auto now = slotByKey(*backend, key);
        if (!now)
            return;  // the kit left every stack
        lane = now->lane;
        slot = now->slot;
    }
    // Checked after the key lookup, so the position found there passes the same test as one given
    // directly.
    if (kind < 0 || kind > 3 || !validLane(lane) || !validSlot(slot))
        return;
    const auto l = static_cast<std::uint8_t>(lane);
    switch (kind) {
        case 0: backend->setStackRange(l, slot, v.value.low, v.value.high); break;
        case 1: backend->setStackLevel(l, slot, v.value.low); break;
        // Only the low byte is passed on: 0x1FF becomes 0xFF.
        case 2: backend->setStackFlag(l, slot, static_cast<std::uint8_t>(v.value.low & 0xff)); break;
        default:
            backend->setStackMix(l, slot, v.value.low != 0, fromThousandths(v.value.high), fromThousandths(v.extra.low),
                                 v.extra.high != 0);
            break;
    }
}

void EditViewModel::beginStackEdit(std::int32_t slot, std::int32_t kind)
{
    // Closes an edit still marked, so its change gets a history step before the record is
    // overwritten. Without a marked edit this does nothing.
    commitStackEdit();
    const auto lane = static_cast<std::uint8_t>(selectedLane);
    const auto v = readStackValue(*backend, lane, slot, kind);
    if (!v)
        return;
    // Before and after start equal, so a gesture that moves nothing leaves no history step. The
    // stamp ties the edit to the kit that sits in the slot now.
    pendingStackEdit = {true, selectedLane, slot, kind, *v, *v, backend->slotStamp(lane, slot)};
}

void EditViewModel::editStackValue(std::int32_t slot, std::int32_t kind, std::int64_t value, std::int64_t extra)
{
    const StackValue next{stackWord(value), stackWord(extra)};
    auto& p = pendingStackEdit;
    if (p.marked && p.kind == kind) {
        // A gesture can outlast the kit it began on. Comparing the stamp keeps the remaining moves
        // from changing a kit that took over the slot.
        if (p.key != 0 && backend->slotStamp(static_cast<std::uint8_t>(p.lane), p.slot) != p.key)
            return;  // another kit sits in the slot now
        p.after = next;
        // Key 0 writes straight to the slot, as the stamp has just been compared and no search is
        // needed.
        applyStackValue(p.lane, p.slot, kind, next, 0);
        return;
    }
    // Without a matching marked edit this is a single change with its own history step.
    // appliedLive is left alone here because nothing has been written yet; the command does the
    // writing when it is performed.
    const auto lane = static_cast<std::uint8_t>(selectedLane);
    const auto before = readStackValue(*backend, lane, slot, kind);
    if (!before || *before == next)
        return;
    auto command = std::make_unique<cmds::StackValueCmd>();
    command->lane = selectedLane;
    command->slot = slot;
    command->kind = kind;
    command->before = *before;
    command->after = next;
    command->key = backend->slotStamp(lane, slot);
    std::unique_ptr<EditCmdBase> owned = std::move(command);
    run(owned, true, "Stack setting");
}

void EditViewModel::commitStackEdit()
{
    // Works from a copy and clears the mark first, so the edit is closed on the early return too
    // and a second call finds nothing to commit.
    const PendingStackEdit p = pendingStackEdit;
    pendingStackEdit.marked = false;
    if (!p.marked || p.before == p.after)
        return;
    auto command = std::make_unique<cmds::StackValueCmd>();
    command->lane = p.lane;
    command->slot = p.slot;
    command->kind = p.kind;
    command->before = p.before;
    command->after = p.after;
    // The gesture has already written its values, so the first perform skips the write. It also
    // clears the flag, which makes a later redo write them.
    command->appliedLive = true;
    command->key = p.key;
    std::unique_ptr<EditCmdBase> owned = std::move(command);
    run(owned, true, "Stack setting");
}

// --- layers -----------------------------------------------------------------------------

void EditViewModel::setPanelValue(const LayerRef& ref, std::uint64_t key, std::uint8_t field, std::int32_t channel,
                                  float value)
{
    constexpr std::uint32_t kLayerFields = 0x1E3EF;  // 0-3, 5-9, 13-16
    // The range test comes before the shift, since shifting a 32-bit value by 32 or more is
    // undefined. Field 4 has its bit clear, so it goes to the lane's record even when a stacked
    // slot is given.
    if (ref.slot < 0 || field > 16 || (kLayerFields & (1u << field)) == 0) {
        setPanelField(ref.lane, field, channel, value);
        return;
    }
    LayerRef target = ref;
    // Follows the layer to its present slot. A key that is found nowhere means the layer has left
    // the stacks, and the write is dropped without a notification.
    if (key != 0) {
        const auto now = slotByKey(*backend, key);
        if (!now)
            return;
        target = *now;
    }
    if (!validLane(target.lane) || !validSlot(target.slot))
        return;
    const auto l = static_cast<std::uint8_t>(target.lane);
    // The backend takes whole blocks, so the current one is read, one field changed and the block
    // stored again. The other fields keep the values they have at this moment.
    state::LayerBlock settings = backend->layerBlock(l, target.slot);
    if (!writeLayerField(settings, field, channel, value))
        return;  // refused: nothing written
    backend->setLayerBlock(l, target.slot, settings);
    // slotSettings is the model's copy of the selected slot's block. Left as it was, the panels
    // would go on showing the old value.
    if (target.lane == selectedLane && target.slot == selectedSlot)
        slotSettings = settings;
    notifyChanged();
}

void EditViewModel::applyLayerTrims(const LayerRef& ref, std::uint64_t key, const Trims& trims)
{
    // Groups the six channel writes into one batch. It has to be ended on the exception path too,
    // or it would stay open, so the handler ends it and passes the exception on.
    beginBatch();
    try {
        for (int c = 0; c < 6; ++c)
            setPanelValue(ref, key, 0, c, trims[static_cast<std::size_t>(c)]);
    } catch (...) {
        endBatch();
        throw;
    }
    endBatch();
}

bool EditViewModel::isEditCurrent(const LayerEditContext& stamp, const LayerRef& ref, std::uint64_t key)
{
    // A changed view mode or layer serial outdates the context whatever layer it was taken from.
    if (stamp.viewMode != viewMode || stamp.serial != backend->layerSerial())
        return false;
    // The main kit, or a layer without a key, is compared at the position recorded in the context.
    if (ref.slot < 0 || key == 0)
        return stamp.identity == backend->layerHandle(static_cast<std::uint8_t>(stamp.lane), stamp.slot);
    // A keyed layer is compared where it sits now, so a move to another slot alone does not fail
    // this test. A layer that is gone counts as not current.
    const auto now = slotByKey(*backend, key);
    return now && stamp.identity == backend->layerHandle(static_cast<std::uint8_t>(now->lane), now->slot);
}

LayerEditContext EditViewModel::captureContext()
{
    // Records what isEditCurrent later compares: the selection, the view mode, the layer's handle
    // and the serial, read together so they describe one moment.
    return {selectedLane, selectedSlot, viewMode,
            backend->layerHandle(static_cast<std::uint8_t>(selectedLane), selectedSlot), backend->layerSerial()};
}

Trims EditViewModel::layerTrims(const LayerRef& ref)
{
    // A negative slot means the lane's main kit, whose block is built from the panel record. A
    // stacked slot is read from the backend, so it need not be the selected one.
    const state::LayerBlock b = ref.slot < 0 ? layerBlockOf(panels.lanes[laneIndex(ref.lane)])
                                             : backend->layerBlock(static_cast<std::uint8_t>(ref.lane), ref.slot);
    Trims t{};
    for (std::size_t c = 0; c < t.size(); ++c)
        t[c] = b.layers[c].trimDb;
    return t;
}

namespace cmds {

bool EngineCmd::perform(EditViewModel& model)
{
    // When the value was already applied during a gesture, only the bookkeeping below runs.
    // Otherwise the callback and the model's own record are both updated, and the callback's
    // result is ignored.
    if (!appliedLive) {
        if (model.applyEngineField)
            static_cast<void>(model.applyEngineField(static_cast<EngineField>(field), lane, after));
        model.writeEngineField(field, lane, after);
    }
    // Cleared after the first run so that a redo after an undo writes the value again.
    appliedLive = false;
    ++model.performCount;
    return true;
}

bool EngineCmd::undo(EditViewModel& model)
{
    // Undo writes unconditionally, in the same order as perform, and then restores the selection
    // saved with the command.
    if (model.applyEngineField)
        static_cast<void>(model.applyEngineField(static_cast<EngineField>(field), lane, before));
    model.writeEngineField(field, lane, before);
    model.selectHit(selectionStamp);
    return true;
}

bool StackValueCmd::perform(EditViewModel& model)
{
    // The key lets the write find the kit after a move. If the kit has left the stacks,
    // applyStackValue writes nothing and the step still reports success.
    if (!appliedLive)
        model.applyStackValue(lane, slot, kind, after, key);
    appliedLive = false;
    ++model.performCount;
    model.hitMapChanged();
    return true;
}

bool StackValueCmd::undo(EditViewModel& model)
{
    model.applyStackValue(lane, slot, kind, before, key);
    model.hitMapChanged();
    return true;
}

bool PanelCmd::perform(EditViewModel& model)
{
    // target and key go through setPanelValue, which picks the lane's record or the stacked layer,
    // so one command type serves both.
    if (!appliedLive)
        model.setPanelValue(target, key, field, row, after);
    appliedLive = false;
    ++model.performCount;
    return true;
}

bool PanelCmd::undo(EditViewModel& model)
{
    model.setPanelValue(target, key, field, row, before);
    model.selectHit(selectionStamp);
    return true;
}

std::unique_ptr<EditCmdBase> PanelCmd::coalesce(const EditCmdBase& later) const
{
    // Merges a later edit of the same field, row and layer. The copy brings the later value and
    // this step supplies the start: 3 to 5 followed by 5 to 8 becomes 3 to 8, undone in one go.
    const auto* next = dynamic_cast<const PanelCmd*>(&later);
    if (next == nullptr || next->field != field || next->row != row || !(next->target == target) || next->key != key)
        return nullptr;
    auto merged = std::make_unique<PanelCmd>(*next);
    merged->before = before;
    // Undo of the merged step returns to the selection from before the first edit.
    merged->selectionStamp = selectionStamp;
    return merged;
}

bool LayerTrimsCmd::perform(EditViewModel& model)
{
    // The flag covers trims that are already in place when the command is first run. It holds for
    // one perform, so redo applies them.
    if (!skipFirstPerform)
        model.applyLayerTrims(target, key, after);
    skipFirstPerform = false;
    ++model.performCount;
    return true;
}

bool LayerTrimsCmd::undo(EditViewModel& model)
{
    model.applyLayerTrims(target, key, before);
    model.selectHit(selectionStamp);
    return true;
}

std::unique_ptr<EditCmdBase> LayerTrimsCmd::coalesce(const EditCmdBase& later) const
{
    const auto* next = dynamic_cast<const LayerTrimsCmd*>(&later);
    // Different layers must stay separate steps, since the merged command holds a single target
    // and key.
    if (next == nullptr || !(next->target == target) || next->key != key)
        return nullptr;
    auto merged = std::make_unique<LayerTrimsCmd>(*next);
    merged->before = before;
    merged->selectionStamp = selectionStamp;
    // The copy may carry the later step's flag, so it is cleared and performing the merged step
    // writes its trims.
    merged->skipFirstPerform = false;
    return merged;
}

namespace {

// Shared by perform and undo. If the backend swaps its stored map, no detection runs and the
// status is 4; otherwise the lane's range is detected with the command's own settings and the
// status is 3. Listeners are told after either path.
void redetectStep(RedetectCmd& c, EditViewModel& model)
{
    if (model.backend->swapStoredMap()) {
        model.redetectStatus = 4;
    } else {
        model.backend->redetect(c.lane, c.start, c.end, c.settings);
        model.redetectStatus = 3;
    }
    model.hitMapChanged();
}

}  // namespace

bool RedetectCmd::perform(EditViewModel& model)
{
    redetectStep(*this, model);
    // Counts performs, redo included; undo leaves it alone.
    ++model.detections;
    return true;
}

bool RedetectCmd::undo(EditViewModel& model)
{
    redetectStep(*this, model);
    model.selectHit(selectionStamp);
    return true;
}

DetectSettings redetectSettingsFrom(EditBackend& backend)
{
    // Builds the settings from the parameters stored in the current map, not from a preview's
    // starting values.
    return detectSettingsFor(backend, backend.audioMap().detection);
}

}  // namespace cmds

}  // namespace kv6::ui::edit
