/*
 * Keeps the edit page's state and runs its commands over a JUCE undo history. A setter compares
 * the old value with the new one and builds a command; run stamps the selection on it, merges it
 * with the last recorded one or wraps it in a CommandAction, and the command then writes back
 * through the model. Those writes end in fireChange or notifyAllLanesChanged, which call both
 * callbacks or leave a pending flag. The lastRecorded pointer links the model to an action the
 * history owns, so the action itself clears it.
 */
#include "ui/shell/EditModel.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::edit {

namespace {

// The history's record of one command.
class CommandAction final : public juce::UndoableAction {
public:
    CommandAction(EditViewModel& m, std::unique_ptr<EditCmdBase> c) : model(m), command(std::move(c)) {}
    // The history may delete an action at any time, for instance when it drops old steps. Clearing
    // the pointer here keeps run from reading a deleted action.
    ~CommandAction() override
    {
        if (model.lastRecorded == this)
            model.lastRecorded = nullptr;
    }
    // Serves the first run and every redo alike.
    bool perform() override { return command->perform(model); }
    bool undo() override
    {
        // An undone command must not absorb the next edit, so it stops being the merge candidate.
        if (model.lastRecorded == this)
            model.lastRecorded = nullptr;
        return command->undo(model);
    }
    EditViewModel& model;
    std::unique_ptr<EditCmdBase> command;
};

float clampTrim(float v) { return juce::jlimit(-40.0f, 6.0f, v); }

}  // namespace

const char* laneId(int lane)
{
    // Out-of-range lanes are clamped, not refused: -1 gives "kick" and 9 gives "crash".
    static const char* const ids[] = {"kick", "snare", "hat", "toms", "ride", "crash"};
    return ids[juce::jlimit(0, 5, lane)];
}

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

EditViewModel::EditViewModel(EditBackend* b) : backend(b) {}

// Unlike notifyAllLanesChanged, this leaves changeCounter alone.
void EditViewModel::fireChange()
{
    if (batchDepth > 0 || busy || notificationsHeld) {
        pendingChange = true;
        return;
    }
    if (onChange)
        onChange();
    if (onChangeSecond)
        onChangeSecond();
}

void EditViewModel::notifyAllLanesChanged()
{
    if (batchDepth > 0) {
        pendingChange = true;
        return;
    }
    // Raised before the hold is tested: while notifications are held the counter still moves and
    // only the callbacks wait. Inside a batch neither happens.
    ++changeCounter;
    if (notificationsHeld) {
        pendingChange = true;
        return;
    }
    if (onChange)
        onChange();
    if (onChangeSecond)
        onChangeSecond();
}

void EditViewModel::setViewMode(int mode)
{
    if (mode == viewMode)
        return;
    viewMode = mode;
    notifyAllLanesChanged();
}

void EditViewModel::flushPendingAdds()
{
    if (onFlushPendingAdds)
        onFlushPendingAdds();
}

void EditViewModel::clearSelection()
{
    selectedHit = -1;
    rangeSelected = false;
    multiSelection.clear();
}

void EditViewModel::writeEngineField(EngineField field, int lane, float value)
{
    auto& e = engine[static_cast<size_t>(juce::jlimit(0, 5, lane))];
    switch (field) {
        case EngineField::ZemSetting: {
            // The cast drops the fraction, and a non-finite value becomes 0, since casting it to
            // int would be undefined. For 20.7 the entry keeps 20 and the clamped copy 16, while
            // the backend receives 20.
            const int v = std::isfinite(value) ? static_cast<int>(value) : 0;
            e.zemSetting = v;
            e.zemSettingClamped = juce::jlimit(1, 16, v);
            if (backend != nullptr)
                backend->setZemSetting(juce::jlimit(0, 5, lane), v);
            break;
        }
        case EngineField::Hand: e.hand = value != 0.0f; break;
        case EngineField::RoundRobin: e.roundRobin = value != 0.0f; break;
        case EngineField::Stealth: e.stealth = value != 0.0f; break;
        case EngineField::DetGauge: e.detGauge = value != 0.0f; break;
        case EngineField::AlignMode: e.alignMode = value != 0.0f; break;
        case EngineField::KitThreshold: e.kitThreshold = value; break;
        case EngineField::KitDetail: e.kitDetail = value; break;
        // An unknown field changes nothing, so it must not announce a change.
        default: return;
    }
    fireChange();
}

float EditViewModel::engineField(EngineField field, int lane) const
{
    // The hook's answer wins over the cache; an empty optional means it has none for this field,
    // and the lookup goes on below.
    if (engineRead)
        if (const auto v = engineRead(field, lane))
            return *v;
    const auto& e = engine[static_cast<size_t>(juce::jlimit(0, 5, lane))];
    switch (field) {
        case EngineField::ZemSetting:
            // With a read hook installed, the backend and not the cached entry is the source for
            // the zem setting.
            if (engineRead && backend != nullptr)
                return static_cast<float>(backend->zemSetting(juce::jlimit(0, 5, lane)));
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
    // A non-finite value would reach a host parameter as NaN: refused outright.
    if (!std::isfinite(value))
        return;
    // During a gesture on this field, values are written directly and no command is recorded. They
    // go to the gesture's lane, even if another lane has been selected since.
    if (gesture.active && gesture.field == field) {
        if (value == gesture.last)
            return;
        gesture.last = value;
        if (engineWrite)
            static_cast<void>(engineWrite(field, gesture.lane, value));
        writeEngineField(field, gesture.lane, value);
        return;
    }
    const float old = engineField(field, selectedLane);
    if (old == value)
        return;
    // The old value was read before anything is written, so undo has a value to return to. With
    // joinTransaction set, the command lands in the current transaction.
    run(std::make_unique<cmds::EngineCmd>(field, selectedLane, old, value), !joinTransaction, engineUndoName(field));
}

void EditViewModel::run(std::unique_ptr<EditCmdBase> command, bool newTransaction, const juce::String& undoName)
{
    if (command == nullptr)
        return;
    if (command->touchesHitMap() && busy)
        return;
    if (command->modeScoped())
        command->boundMode = viewMode;
    // Stamped before the command performs, so an undo can bring back the selection from before the
    // edit.
    command->stampLane = selectedLane;
    command->stampHit = selectedHit;
    // Without a history the command runs once and is destroyed on return, so it cannot be undone.
    if (history == nullptr) {
        command->perform(*this);
        return;
    }
    // A command that merges with the last one recorded (still the latest step of the
    // history under the same name) joins it: one undo step back to the first start.
    auto* last = static_cast<CommandAction*>(lastRecorded);
    if (last != nullptr && history->canUndo() && history->getUndoDescription() == undoName) {
        // The merged command is built first, then the new one performs and is dropped. The
        // recorded action keeps its place and only its command is replaced.
        if (auto merged = last->command->coalesce(*command)) {
            command->perform(*this);
            last->command = std::move(merged);
            // The merge bypasses the history's own perform, so its listeners have to be told here.
            history->sendChangeMessage();
            return;
        }
    }
    if (newTransaction)
        history->beginNewTransaction(undoName);
    else
        history->setCurrentTransactionName(undoName);
    auto action = std::make_unique<CommandAction>(*this, std::move(command));
    auto* raw = action.get();
    // The history owns the action from release() on and deletes it if perform fails, so the raw
    // pointer is kept only on success.
    if (history->perform(action.release(), undoName))
        lastRecorded = raw;
}

void EditViewModel::selectHit(int lane, std::int64_t hit)
{
    // A lane outside 0..5 leaves the selected lane as it is, but the hit is still taken over.
    if (lane >= 0 && lane <= 5)
        selectedLane = lane;
    selectedHit = hit;
}

std::int64_t EditViewModel::timelineLength() const
{
    if (timelineLengthHook)
        return timelineLengthHook();
    // The fallback is as many frames as one second holds at the backend's rate.
    return backend != nullptr ? backend->sampleRate() : 44100;
}

LaneZemInfo EditViewModel::laneZemInfo() const { return zemInfoFor ? zemInfoFor(selectedLane) : LaneZemInfo{}; }

Trims EditViewModel::layerTrims(const LayerAddress& address) const
{
    // Trims are stored per lane here; the address's slot and key play no part in the lookup.
    return laneTrims[static_cast<size_t>(juce::jlimit(0, 5, address.lane))];
}

void EditViewModel::applyLayerTrims(const LayerAddress& address, const Trims& trims)
{
    // Each of the six writes below fires a change; the raised depth folds them into one pending
    // flag. In nested batches only the outermost one fires.
    ++batchDepth;
    for (int i = 0; i < 6; ++i)
        setPanelValue(i, address, trims[static_cast<size_t>(i)]);
    --batchDepth;
    if (batchDepth == 0 && pendingChange) {
        // Cleared before firing, because fireChange sets it again if the model is busy or held.
        pendingChange = false;
        fireChange();
    }
}

void EditViewModel::setPanelValue(int field, const LayerAddress& address, float value)
{
    // The field is the channel index into the lane's six trims. Bad fields and non-finite values
    // are dropped without a notification.
    if (field < 0 || field > 5 || !std::isfinite(value))
        return;
    laneTrims[static_cast<size_t>(juce::jlimit(0, 5, address.lane))][static_cast<size_t>(field)] = value;
    fireChange();
}

Trims liveTrims(const TrimDrag& drag)
{
    Trims out = drag.before;
    // Each channel is computed from its value before the drag, so dragging back restores the
    // differences between channels. With an offset of +5, a trim of 3 stops at 6 and one of -10
    // becomes -5. Channels not dragged pass through unclamped.
    for (int i = 0; i < 6; ++i)
        if (drag.allChannels || i == drag.channel)
            out[static_cast<size_t>(i)] = clampTrim(drag.before[static_cast<size_t>(i)] + drag.offsetDb);
    return out;
}

TrimDrag::Context trimContextOf(EditViewModel& model)
{
    TrimDrag::Context c;
    c.lane = model.selectedLane;
    c.slot = model.selectedLayerSlot;
    c.mode = model.modeByte;
    if (model.backend != nullptr)
        c.values = model.backend->layerValues();
    return c;
}

namespace cmds {

bool EngineCmd::perform(EditViewModel& model)
{
    // The result of the hook is ignored: the cache below follows the new value either way.
    if (model.engineWrite)
        static_cast<void>(model.engineWrite(field, lane, newValue));
    model.writeEngineField(field, lane, newValue);
    return true;
}

// Writes to the lane stored in the command, whichever lane is selected now, and leaves the
// selection alone.
bool EngineCmd::undo(EditViewModel& model)
{
    if (model.engineWrite)
        static_cast<void>(model.engineWrite(field, lane, oldValue));
    model.writeEngineField(field, lane, oldValue);
    return true;
}

RedetectSettings redetectSettingsFrom(EditBackend& backend)
{
    RedetectSettings s;
    const auto panel = backend.panelValues();
    const auto within = [](float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v <= hi; };
    // An out-of-range or non-finite level is replaced by the default, not clamped to the nearest
    // bound.
    s.level = within(panel[0], 0.0f, 1.0f) ? panel[0] : 0.187928f;
    const float spread = within(panel[1], 0.0f, 1.0f) ? panel[1] : 0.0f;
    // Maps 0..1 onto 0.5..2.36; a panel value of 0.5 gives 1.43.
    s.spread = spread * 1.86f + 0.5f;
    const float hold = panel[2];
    // Only NaN takes the default; other values are clamped, so -5 gives 0 and infinity gives 400.
    s.holdMs = std::isnan(hold) ? 42.0f : juce::jlimit(0.0f, 400.0f, hold);
    s.sampleRate = backend.sampleRate();
    s.flagA = 1;
    s.channels = std::max(1, backend.secondCount());
    s.flagB = 1;
    s.options = backend.optionFlags();
    return s;
}

namespace {

// Shared by perform and undo. If the backend swaps in its stored map, detection is skipped and the
// status is 4; otherwise the range is detected with the command's settings and the status is 3.
// Listeners are notified in both cases.
void redetectStep(RedetectCmd& c, EditViewModel& model)
{
    if (model.backend != nullptr && model.backend->swapStoredMap()) {
        model.redetectStatus = 4;
    } else {
        if (model.backend != nullptr)
            model.backend->detectRange(c.lane, c.start, c.end, c.settings);
        model.redetectStatus = 3;
    }
    model.notifyAllLanesChanged();
}

}  // namespace

bool RedetectCmd::perform(EditViewModel& model)
{
    redetectStep(*this, model);
    ++model.detections;
    return true;
}

bool RedetectCmd::undo(EditViewModel& model)
{
    redetectStep(*this, model);
    // Comes after the step, so the stamped lane and hit are what remains selected.
    model.selectHit(stampLane, stampHit);
    return true;
}

bool LayerTrimsCmd::perform(EditViewModel& model)
{
    // While the flag is set, the first perform writes no trims, so the caller must already have
    // applied them. The flag is then cleared, and a redo does write them.
    if (!skipFirstPerform)
        model.applyLayerTrims(address, after);
    skipFirstPerform = false;
    ++model.editCounter;
    return true;
}

bool LayerTrimsCmd::undo(EditViewModel& model)
{
    model.applyLayerTrims(address, before);
    model.selectHit(stampLane, stampHit);
    return true;
}

// Folds successive edits of one layer into a single step: 0 to 2 followed by 2 to 5 becomes 0 to
// 5. The start value and selection stamps come from the earlier command, the end value from the
// later one.
std::unique_ptr<EditCmdBase> LayerTrimsCmd::coalesce(const EditCmdBase& later) const
{
    const auto* next = dynamic_cast<const LayerTrimsCmd*>(&later);
    if (next == nullptr || !(next->address == address))
        return nullptr;
    auto merged = std::make_unique<LayerTrimsCmd>(*next);
    merged->before = before;
    merged->stampLane = stampLane;
    merged->stampHit = stampHit;
    // The copy is taken before the later command performs and may still carry a set flag. Left
    // set, the first redo would write nothing.
    merged->skipFirstPerform = false;
    return merged;
}

bool PanelCmd::perform(EditViewModel& model)
{
    // Follows the same rule as the trims command: the first perform may find the value already in
    // place, and later ones write it.
    if (!skipFirstPerform)
        model.setPanelValue(field, address, after);
    skipFirstPerform = false;
    ++model.editCounter;
    return true;
}

bool PanelCmd::undo(EditViewModel& model)
{
    model.setPanelValue(field, address, before);
    model.selectHit(stampLane, stampHit);
    return true;
}

}  // namespace cmds

}  // namespace kv6::ui::edit
