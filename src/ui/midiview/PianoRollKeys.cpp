// The piano roll's keys: one table, matched in order, and the actions they run.
#include "ui/midiview/PianoRoll.h"

#include <cmath>

namespace kv6::ui::midiview {

const std::vector<PianoRoll::KeyBinding>& PianoRoll::keyTable()
{
    using A = KeyAction;
    // Each row is key code, Command, Option, action: 1 wants the modifier held, 0 wants it up, -1
    // ignores it. The first matching row wins, so the row with key code 0, which fits any key, has
    // to stay below the Command shortcuts or it would swallow them. The arrows, Escape and the
    // delete keys stand above it and so keep working while Command is held.
    static const std::vector<KeyBinding> table = {
        {juce::KeyPress::escapeKey, -1, -1, A::ClearSelection},
        {juce::KeyPress::leftKey, -1, -1, A::Left},
        {juce::KeyPress::rightKey, -1, -1, A::Right},
        {juce::KeyPress::upKey, -1, 1, A::VelocityUp},
        {juce::KeyPress::downKey, -1, 1, A::VelocityDown},
        {juce::KeyPress::upKey, -1, 0, A::RowUp},
        {juce::KeyPress::downKey, -1, 0, A::RowDown},
        {juce::KeyPress::deleteKey, -1, -1, A::Delete},
        {juce::KeyPress::backspaceKey, -1, -1, A::Delete},
        {'A', 1, -1, A::SelectAll},
        {'V', 1, -1, A::Paste},
        {'D', 1, -1, A::Duplicate},
        {'C', 1, -1, A::Copy},
        {'+', 1, -1, A::ZoomIn},
        {'=', 1, -1, A::ZoomIn},
        {'-', 1, -1, A::ZoomOut},
        {'0', 1, -1, A::ZoomFit},
        {0, 1, -1, A::CommandOther},  // any other key with Command
        {'Q', 0, -1, A::Quantize},
        {'M', 0, -1, A::Mute},
        {'1', 0, -1, A::Pointer},
        {'2', 0, -1, A::Draw},
        {'3', 0, -1, A::Erase},
    };
    return table;
}

// Turns a key press into an action, or nullopt when no row fits. Shift plays no part in the match;
// keyPressed reads it later to size the step.
std::optional<PianoRoll::KeyAction> PianoRoll::keyActionFor(const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    int code = key.getKeyCode();
    // The table holds capitals, so a lower-case code is folded first: 'q' and 'Q' both find the
    // quantize row.
    if (code >= 'a' && code <= 'z')
        code -= 'a' - 'A';
    // Command+Q shows the order at work: the Q row wants Command up, but the scan has already
    // stopped at CommandOther above it.
    for (const auto& b : keyTable()) {
        if (b.command >= 0 && mods.isCommandDown() != (b.command == 1))
            continue;
        if (b.option >= 0 && mods.isAltDown() != (b.option == 1))
            continue;
        if (b.keyCode == 0 || b.keyCode == code)
            return b.action;
    }
    return std::nullopt;
}

bool PianoRoll::editsAccepted() const { return !model.hitEditsRefused(); }

bool PianoRoll::keyPressed(const juce::KeyPress& key)
{
    // While a quantize job exists, each key is consumed, bound or not, so no edit can start from
    // the keyboard under it. Escape is the one key that acts, and it cancels the job.
    if (quantizeJob != nullptr) {
        if (key.getKeyCode() == juce::KeyPress::escapeKey)
            cancelQuantize();
        return true;
    }
    const auto action = keyActionFor(key);
    // Returning false leaves the key to JUCE, which offers it to the parent component.
    if (!action)
        return false;
    const auto mods = key.getModifiers();
    const bool empty = edits.selection.empty();
    // Wraps one edit: holdRefresh is up while the operation runs and is lowered before the single
    // refresh() that shows the result. The edit methods below keep the same order by hand.
    const auto edit = [this](auto&& operation) {
        holdRefresh = true;
        operation();
        holdRefresh = false;
        refresh();
    };
    using A = KeyAction;
    switch (*action) {
        case A::ClearSelection:
            edits.selection.clear();
            // The selection was cleared directly, so the change has to be announced by hand.
            // Escape counts as handled even if nothing was selected.
            edits.publishSelection();
            repaint();
            return true;
        case A::Left:
        case A::Right: {
            // With nothing selected the arrow is passed on, so a parent can still use it. The
            // other actions that need a selection do the same.
            if (empty)
                return false;
            double s = 0.0;
            const double g = gridStep();
            // With snap on, a press moves by one grid step, or four with Shift, and Option changes
            // nothing. Without snap, or without a usable grid, the step is a time instead.
            if (snapToggle->getToggleState() && g > 0.0) {
                s = g * (mods.isShiftDown() ? 4.0 : 1.0);
            } else {
                const auto rate = model.backend->sampleRate();
                // Option is tested first, so it beats Shift when both are held. At 48000 Hz the
                // three steps come to 5 samples (4.8 rounded), 480 and 48.
                const double ms = mods.isAltDown() ? 0.1 : mods.isShiftDown() ? 10.0 : 1.0;
                s = ms * 0.001 * (rate > 0 ? static_cast<double>(rate) : 44100.0);
            }
            // A step that rounds to 0 would leave the notes where they are, so one sample is the
            // least.
            const std::int64_t step = std::max<std::int64_t>(1, std::llround(s));
            edit([&] { edits.shiftSelection(*action == A::Left ? -step : step, false); });
            return true;
        }
        case A::VelocityUp:
        case A::VelocityDown:
            if (empty)
                return false;
            // Velocities are fractions of 127, so a press is one MIDI step, or ten with Shift.
            nudgeSelectionVelocity((mods.isShiftDown() ? 10.0f : 1.0f) / 127.0f, *action == A::VelocityUp);
            return true;
        case A::RowUp:
        case A::RowDown:
            if (empty)
                return false;
            moveSelectionRows(*action == A::RowUp ? -1 : 1);
            return true;
        case A::Delete:
            if (empty)
                return false;
            deleteSelection();
            return true;
        case A::SelectAll:
            edits.selectAllInRows(rows);
            repaint();
            return true;
        case A::Paste: pasteAtCursor(); return true;
        case A::Duplicate:
            if (empty)
                return false;
            duplicateSelection(gridStep());
            return true;
        case A::Copy: edits.copySelection(); return true;
        case A::ZoomIn: zoomBy(1); return true;
        case A::ZoomOut: zoomBy(-1); return true;
        case A::ZoomFit: zoomToFit(); return true;
        // The key is reported as unused, so Command shortcuts that belong to a parent or the
        // application still get through.
        case A::CommandOther: return false;
        case A::Quantize: openQuantizeOptions(); return true;
        case A::Mute:
            if (empty)
                return false;
            muteSelection();
            return true;
        case A::Pointer: setTool(0); return true;
        case A::Draw: setTool(1); return true;
        case A::Erase: setTool(2); return true;
    }
    return false;
}

void PianoRoll::deleteSelection()
{
    holdRefresh = true;
    // The keys are copied out first, so the list being worked through is not the selection itself,
    // which the edit may change.
    const auto keys = edits.selection;
    edits.deleteNotes(keys);
    holdRefresh = false;
    refresh();
}

void PianoRoll::muteSelection()
{
    holdRefresh = true;
    const auto keys = edits.selection;
    edits.muteNotes(keys);
    holdRefresh = false;
    refresh();
}

void PianoRoll::pasteAtCursor()
{
    if (edits.clipboard.empty() || !editsAccepted())
        return;
    holdRefresh = true;
    // The paste goes to the edit cursor if one is set, else to the playhead, else to the left edge
    // of the view; a negative position counts as not set. With cursor -1 and playhead 48000 it
    // lands at 48000.
    edits.paste(cursorTime >= 0 ? cursorTime : playheadPos >= 0 ? playheadPos : viewStart);
    holdRefresh = false;
    refresh();
}

// Copies the selection to just after itself. The distance is the length of the selected span, at
// least one sample, rounded up to whole grid steps when step is usable.
void PianoRoll::duplicateSelection(double step)
{
    const auto span = edits.selectionSpan();
    if (!span.valid)
        return;
    std::int64_t length = std::max<std::int64_t>(1, span.end - span.start);
    // A span of 30000 with a step of 24000 is 1.25 steps, which rounds up to 2, so the copy lands
    // 48000 later. The 1e-9 keeps a span that fits the grid exactly from being pushed one step
    // further by a division error. A zero or non-finite step leaves the plain span length.
    if (step > 0.0 && std::isfinite(step))
        length = std::max<std::int64_t>(1, std::llround(std::ceil(static_cast<double>(length) / step - 1e-9) * step));
    holdRefresh = true;
    edits.shiftSelection(length, true);
    holdRefresh = false;
    refresh();
}

void PianoRoll::nudgeSelectionVelocity(float amount, bool up)
{
    std::vector<std::pair<edit::HitKey, float>> list;
    // The selection holds keys without velocities, so each key is looked up in the notes on
    // display; a key not found there is left out of the edit.
    for (const auto& k : edits.selection)
        for (const auto& n : notes)
            if (n.key == k)
                list.emplace_back(k, n.velocity + (up ? amount : -amount));
    holdRefresh = true;
    edits.setVelocities(list);
    holdRefresh = false;
    refresh();
}

int PianoRoll::clickSubRow(int lane, int drum, float measure) const
{
    return slotFor(noteMap, lane, drum, rowUnits(lane), measure);
}

// Gives the sub-row of a note, or -1 when its lane is not split: just lanes 2 and 3 are, and then
// only while their auto setting is on. An explicit drum wins over the measure, and any negative
// measure is passed on as -1.
int PianoRoll::noteSubIndex(const Note& note) const
{
    const bool hat = note.lane == 2 && noteMap.hatAuto != 0;
    const bool toms = note.lane == 3 && noteMap.tomsAuto != 0;
    if (!hat && !toms)
        return -1;
    if (note.drum >= 0)
        return note.drum;
    return measureSlot(noteMap, static_cast<int>(note.lane), note.measure < 0.0f ? -1.0f : note.measure);
}

int PianoRoll::subRowAt(int row, int lane, float y) const
{
    const int units = rowUnits(lane);
    if (units < 2)
        return 0;
    // slotBand counts slot 0 from the bottom of the band.
    if (y < slotBand(row, lane, units - 1).first)
        return units - 1;
    // Goes from the top slot down and tests the lower edge alone, so a point in a gap between two
    // bands belongs to the band beneath it, and whatever lies below slot 1 is slot 0.
    for (int s = units - 1; s > 0; --s)
        if (y < slotBand(row, lane, s).second)
            return s;
    return 0;
}

bool PianoRoll::canChangeSubRow(int lane) const
{
    // The lane range is tested first because the calls after it, and the narrowing to eight bits
    // below, rely on a lane from 0 to 5.
    if (lane < 0 || lane > 5 || rowUnits(lane) < 2 || !editsAccepted() || !model.laneHasArticulations(lane))
        return false;
    const auto view = model.backend->laneDetectionView(static_cast<std::uint8_t>(lane));
    return view.classOn != 0 && view.classKind == (lane == 2 ? 1 : 2);
}

// Builds the request without applying it. All selected keys go in with their own lane, so none
// changes lane; a new slot is added just for notes in the given lane.
logic::MoveRequest PianoRoll::collectSubRowChanges(std::int64_t timeDelta, int lane, int subRowDelta, int units, bool copy)
{
    logic::MoveRequest r;
    r.delta = timeDelta;
    r.copy = copy;
    const std::uint32_t one[] = {static_cast<std::uint32_t>(std::clamp(lane, 0, 5))};
    const auto laneNotesNow = edits.collectNotes(one);
    for (const auto& k : edits.selection) {
        r.items.push_back({k, k.lane});
        if (k.lane != lane || units <= 1)
            continue;
        const auto it = std::find_if(laneNotesNow.begin(), laneNotesNow.end(), [&](const Note& n) { return n.key == k; });
        if (it == laneNotesNow.end())
            continue;
        const int s = clickSubRow(lane, it->drum, it->measure);
        // The slot stops at the ends: with 3 units, slot 2 moved by +1 stays 2 and adds no slot
        // change.
        const int moved = std::clamp(s + subRowDelta, 0, units - 1);
        // A note whose slot stays the same needs no entry, except in a copy, where an explicit
        // drum is carried over to the new note.
        if (moved != s)
            r.drums.push_back({k, moved});
        else if (copy && it->drum >= 0)
            r.drums.push_back({k, it->drum});
    }
    return r;
}

void PianoRoll::moveSelectionSubRows(int lane, int direction)
{
    // Slots count from the bottom and rows from the top, so the sign is turned: Up arrives as -1
    // and raises the slot by 1.
    const logic::MoveRequest r = collectSubRowChanges(0, lane, -direction, rowUnits(lane), false);
    holdRefresh = true;
    edits.moveNotes(r);
    holdRefresh = false;
    refresh();
}

void PianoRoll::moveSelectionRows(int direction)
{
    if (edits.selection.empty())
        return;
    // The lane of the last selected key decides the kind of move. If that lane has changeable
    // sub-rows, its notes change slot and selected notes in other lanes stay put; otherwise the
    // whole selection changes lane.
    const int lane = edits.selection.back().lane;
    if ((lane == 2 || lane == 3) && canChangeSubRow(lane)) {
        moveSelectionSubRows(lane, direction);
        return;
    }
    if (rows.size() <= 1)
        return;
    logic::MoveRequest r;
    for (const auto& k : edits.selection) {
        const auto it = std::find(rows.begin(), rows.end(), static_cast<std::uint32_t>(k.lane));
        const int index = it == rows.end() ? -1 : static_cast<int>(it - rows.begin());
        // Notes are clamped one by one, so moving rows 0 and 1 up puts both on row 0. A lane that
        // is not shown has index -1 and lands on row 0 in either direction. The check above
        // ensures that rows is not empty here.
        r.items.push_back({k, rows[static_cast<std::size_t>(std::clamp(index + direction, 0, static_cast<int>(rows.size()) - 1))]});
    }
    holdRefresh = true;
    edits.moveNotes(r);
    holdRefresh = false;
    refresh();
}

}  // namespace kv6::ui::midiview
