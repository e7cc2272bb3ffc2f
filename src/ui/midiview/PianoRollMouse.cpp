// The piano roll's pointer handling: the region a press lands in, one drag state
// machine, scrolling and zooming, and the edits finished gestures make.
#include "ui/midiview/PianoRoll.h"

#include <cmath>

namespace kv6::ui::midiview {

namespace {

// NaN and infinity become 0, and anything beyond 9.0e18 either way is capped, because llround has
// no defined result outside the int64 range. Pixel distances multiplied by the zoom pass through
// here before they touch a sample position.
std::int64_t roundSafe(double v)
{
    if (!std::isfinite(v))
        return 0;
    return static_cast<std::int64_t>(std::llround(std::clamp(v, -9.0e18, 9.0e18)));
}

// A Ctrl click counts as a popup click unless Command is down too. Where JUCE maps Command to the
// Ctrl key, the second half can't be true, so Ctrl clicks there stay free for selecting.
bool popupClick(const juce::MouseEvent& e) { return e.mods.isPopupMenu() || (e.mods.isCtrlDown() && !e.mods.isCommandDown()); }

}  // namespace

// Callers write viewStart or samplesPerPixel unchecked and then come here. normaliseView runs
// before the callback, so listeners see the view it leaves behind.
void PianoRoll::clampView()
{
    normaliseView();
    repaint();
    if (onViewChanged)
        onViewChanged();
}

void PianoRoll::mouseMove(const juce::MouseEvent& e)
{
    // statusText reads hovering and mousePos, which is why the status area is what gets repainted
    // here rather than the whole roll.
    hovering = true;
    mousePos = e.position;
    updateCursor(e.position);
    repaint(statusArea.getIntersection(getLocalBounds()));
}

void PianoRoll::mouseExit(const juce::MouseEvent&)
{
    // mousePos keeps its last value after the pointer leaves, so code that reads it has to test
    // hovering first, as statusText does.
    hovering = false;
    repaint(statusArea.getIntersection(getLocalBounds()));
}

void PianoRoll::setLaneExpanded(int lane, bool on)
{
    // The range test must come first, since the last condition indexes laneExpanded, which is used
    // for lanes 0 to 5. A call that changes nothing ends here without a new layout.
    if (lane < 0 || lane > 5 || laneExpanded[static_cast<std::size_t>(lane)] == on)
        return;
    laneExpanded[static_cast<std::size_t>(lane)] = on;
    // Without a size there is nothing to arrange. The flag is already stored by then, so a later
    // layout can pick it up.
    if (getWidth() > 0 && getHeight() > 0)
        layout();
    repaint();
}

void PianoRoll::toggleSelected(const edit::HitKey& key)
{
    // A newly added key goes to the back of the list, which makes it the primary note: statusText
    // describes selection.back().
    if (isSelected(key))
        std::erase(edits.selection, key);
    else
        edits.selection.push_back(key);
    edits.publishSelection();
}

void PianoRoll::markForErase(const Note& note)
{
    // An erase drag meets the same note again on nearly each pointer move, so duplicates are
    // refused here and deleteNotes gets a key once.
    if (std::find(eraseKeys.begin(), eraseKeys.end(), note.key) == eraseKeys.end())
        eraseKeys.push_back(note.key);
}

void PianoRoll::beginDrawNote(juce::Point<float> p, juce::ModifierKeys mods)
{
    // A press outside the rows leaves dragKind at None, as mouseDown set it, so the moves and
    // release that follow do nothing.
    const int r = rowAt(p.y);
    if (r < 0)
        return;
    dragKind = DragKind::DrawNote;
    drawLane = rows[static_cast<std::size_t>(r)];
    drawStart = std::max<std::int64_t>(0, snapTime(pointerTime(p.x), mods));
    // Zero means that no length has been dragged yet. paintGrid then previews defaultNoteLength(),
    // and a plain click passes the 0 on to addNoteAt.
    drawLength = 0;
    edits.selection.clear();
    edits.publishSelection();
}

void PianoRoll::auditionNote(int lane, int slot, float velocity)
{
    if (!onAudition)
        return;
    // The time is taken before the callback runs, and only when there is a callback to sound the
    // note.
    lastAuditionMs = clockMs();
    onAudition(lane, velocity, slot);
}

void PianoRoll::addNoteAtDoubleClick(juce::Point<float> p, juce::ModifierKeys mods)
{
    const int r = rowAt(p.y);
    if (r < 0)
        return;
    // The edit runs with holdRefresh raised, and one explicit refresh follows after it is lowered.
    // The order matters: refresh() must not be called while the flag is still up. The length of 0
    // is the same value an undragged draw gesture passes.
    holdRefresh = true;
    edits.addNoteAt(rows[static_cast<std::size_t>(r)], std::max<std::int64_t>(0, snapTime(pointerTime(p.x), mods)), 0);
    holdRefresh = false;
    refresh();
}

void PianoRoll::deleteNoteAtDoubleClick(const edit::HitKey& key)
{
    holdRefresh = true;
    // The caller passes a reference into notes, so the key is copied into a local array before the
    // edit starts.
    const edit::HitKey one[] = {key};
    edits.deleteNotes(one);
    holdRefresh = false;
    refresh();
}

// Maps height in the velocity lane to 1..127, with the top edge as 127. Halfway down, v is 0.5,
// which gives 63.5 and rounds to 64. A pointer dragged above or below the lane stays at the
// nearest end.
int PianoRoll::velocityFromY(float y) const
{
    const float h = static_cast<float>(velArea.getHeight());
    // A lane with no height would divide by zero, so a fixed velocity of 100 is returned instead.
    if (h <= 0.0f)
        return 100;
    const float v = 1.0f - (y - static_cast<float>(velArea.getY())) / h;
    const float value = v < 1.0f / 127.0f ? 1.0f : std::min(v, 1.0f) * 127.0f;
    return std::clamp(static_cast<int>(std::lround(value)), 1, 127);
}

bool PianoRoll::takesPartInVelocityLane(const Note& note) const
{
    // With a single row the lane switches are ignored and its notes take part regardless. Lane
    // numbers above 5 share the last switch. paintVelocityLane applies the same test, so a stem
    // that can be grabbed is one that is drawn.
    return rows.size() <= 1 || velLaneOn[std::min<std::size_t>(note.lane, 5)];
}

void PianoRoll::beginVelocityDrag(juce::Point<float> p)
{
    const Note* hit = nullptr;
    for (const auto& n : notes) {
        if (!takesPartInVelocityLane(n))
            continue;
        const auto stem = stemRect(n);
        // The stem is 3 pixels wide, and 2 more on both sides make a 7 pixel target. The loop runs
        // on after a hit, so among overlapping stems the last one wins, which is also the one
        // painted on top.
        if (p.x >= stem.getX() - 2.0f && p.x < stem.getRight() + 2.0f)
            hit = &n;
    }
    if (hit == nullptr) {
        dragKind = DragKind::VelocityPaint;
    } else {
        // Grabbing a stem outside the selection selects its note first. Grabbing one inside leaves
        // the selection as it is, so the group can be dragged together.
        if (!isSelected(hit->key))
            edits.select(hit->key, false);
        dragKind = DragKind::VelocityStalk;
        velocityAnchor = velocityFromY(p.y);
        velocityAnchorKey = hit->key;
    }
    // The press itself already fills the pending list, so a click on a stem without any movement
    // is still committed by mouseUp.
    updateVelocityDrag(p.x, p.y);
}

void PianoRoll::updateVelocityDrag(float x, float y)
{
    const int g = velocityFromY(y);
    // Turns a shown velocity back into the stored 0..1 value by taking out the lane offset that
    // shownVelocity adds. With a shown value of 100 and an offset of +10, 90 / 127 is stored, and
    // the note then shows 90 + 10 = 100. The lower limit is 1/127, never zero.
    const auto pendingFor = [this](const Note& n, int value) {
        const float offset = static_cast<float>(std::round(laneOffset(static_cast<int>(n.lane))));
        return std::clamp((static_cast<float>(value) - offset) / 127.0f, 1.0f / 127.0f, 1.0f);
    };
    const auto setPending = [this](const edit::HitKey& key, float v) {
        // The old entry goes before the new one is added, so a key has at most one pending
        // velocity and mouseUp hands over no conflicting values.
        std::erase_if(pendingVelocities, [&](const auto& p) { return p.first == key; });
        pendingVelocities.emplace_back(key, v);
    };
    // Painting doesn't clear the pending list, so stems passed earlier in the stroke keep the
    // value they were given.
    if (dragKind == DragKind::VelocityPaint) {
        for (const auto& n : notes) {
            if (!takesPartInVelocityLane(n))
                continue;
            const auto stem = stemRect(n);
            if (x >= stem.getX() - 2.0f && x < stem.getRight() + 2.0f)
                setPending(n.key, pendingFor(n, g));
        }
    } else if (dragKind == DragKind::VelocityStalk) {
        // Shown values are read before the pending list is emptied.
        std::vector<std::pair<edit::HitKey, int>> shown;
        for (const auto& n : notes)
            if (isSelected(n.key))
                shown.emplace_back(n.key, shownVelocity(n));
        pendingVelocities.clear();
        if (edits.selection.size() > 1) {
            for (const auto& n : notes)
                for (const auto& [key, value] : shown)
                    if (key == n.key)
                        setPending(n.key, pendingFor(n, std::clamp(value + g - velocityAnchor, 1, 127)));
        } else {
            // With one note or none selected, the grabbed note takes the pointer's height directly
            // instead of a relative change.
            for (const auto& n : notes)
                if (n.key == velocityAnchorKey)
                    setPending(n.key, pendingFor(n, g));
        }
    }
}

void PianoRoll::mouseDown(const juce::MouseEvent& e)
{
    // While a quantize job exists, presses are ignored altogether, so no gesture can begin.
    if (quantizeJob != nullptr)
        return;
    if (isShowing())
        grabKeyboardFocus();
    // The drag state is reset before the region tests, because many of the branches below return
    // early and would otherwise inherit values from the last gesture.
    dragKind = DragKind::None;
    moved = copyDrag = false;
    timeDelta = lengthDelta = 0;
    rowDelta = 0;
    dragRow = dragLane = -1;
    eraseKeys.clear();
    pendingVelocities.clear();
    downPoint = e.position;
    const auto p = e.position;
    if (e.mods.isMiddleButtonDown() && !toolbarArea.toFloat().contains(p)) {
        // Gestures that move the view along the timeline clear followOn first, here as well as in
        // the overview and in sideways wheel scrolling.
        followOn = false;
        dragKind = DragKind::Pan;
        panLastX = p.x;
        zoomed = true;
        setMouseCursor(juce::MouseCursor::DraggingHandCursor);
        return;
    }
    if (overviewArea.toFloat().contains(p)) {
        followOn = false;
        const double len = static_cast<double>(std::max<std::int64_t>(timelineLength, 1));
        // The same 2 percent floor as in paintOverview, so the hit test matches the drawn thumb.
        // If 5,000 of 1,000,000 samples are visible, the share is 0.005 and becomes 0.02.
        const double fraction = std::clamp(std::min(gridWidth * samplesPerPixel, len) / len, 0.02, 1.0);
        const double start = std::clamp(static_cast<double>(viewStart) / len, 0.0, 1.0 - fraction);
        const double at = (p.x - overviewArea.getX()) / std::max(overviewArea.getWidth(), 1);
        // A press beside the thumb centres the view on the pointer. At the middle of 1,000,000
        // samples with 200,000 visible, viewStart becomes 500,000 - 100,000 = 400,000.
        if (at < start || at > start + fraction) {
            viewStart = roundSafe(len * at) - roundSafe(gridWidth * samplesPerPixel * 0.5);
            clampView();
        }
        dragKind = DragKind::Overview;
        // Read after clampView, so the drag continues from the start that was really reached, not
        // from the one asked for.
        dragStartViewStart = viewStart;
        zoomed = true;
        repaint();
        return;
    }
    if (rulerArea.toFloat().contains(p)) {
        if (popupClick(e)) {
            showRulerMenu(e);
            return;
        }
        dragKind = DragKind::Ruler;
        // Both ends start equal. If the pointer then moves no more than 3 pixels, mouseUp treats
        // the gesture as a click and places the cursor at rangeAnchor.
        rangeAnchor = rangeDragEnd = std::max<std::int64_t>(0, snapTime(pointerTime(p.x), e.mods));
        moved = false;
        return;
    }
    if (labelArea.toFloat().contains(p)) {
        const int r = rowAt(p.y);
        if (r >= 0) {
            const int lane = static_cast<int>(rows[static_cast<std::size_t>(r)]);
            const bool articulated = (lane == 2 && noteMap.hatAuto != 0) || (lane == 3 && noteMap.tomsAuto != 0);
            const int units = rowUnits(lane);
            // Sub-rows are stacked upwards, so the highest slot has the topmost band. A split lane
            // also has a 34 pixel header above that band, which is subtracted to reach the top of
            // the row.
            const int top = static_cast<int>(slotBand(r, lane, units - 1).first) - (units > 1 ? 34 : 0);
            const int h = rowHeight * units;
            // These offsets must stay equal to those in paintLaneColumn, or the 20 pixel click
            // square drifts away from the triangle it belongs to.
            const int nameLine = units > 1 ? top + 9 : top + h / 2 - 14;
            if (articulated && juce::Rectangle<float>(static_cast<float>(labelArea.getX() + 2), static_cast<float>(nameLine - 2), 20.0f, 20.0f).contains(p)) {
                setLaneExpanded(lane, !laneExpanded[static_cast<std::size_t>(lane)]);
                return;
            }
            if (const auto chip = noteChipAt(p))
                showNoteMenu(lane, chip->slot, chip->bounds);
        }
        return;
    }
    if (velArea.toFloat().contains(p)) {
        beginVelocityDrag(p);
        repaint();
        return;
    }
    if (!gridArea.toFloat().contains(p))
        return;
    if (popupClick(e)) {
        showContextMenu(e);
        return;
    }
    const NoteHit hit = noteAt(p);
    if (tool == 2) {
        dragKind = DragKind::Erase;
        // Notes are just collected while the button is down. The deletion happens once, in
        // mouseUp.
        if (hit.index >= 0)
            markForErase(notes[static_cast<std::size_t>(hit.index)]);
        return;
    }
    // With tool 1, a press on an existing note falls through to selecting and moving it, and only
    // empty space starts a new note.
    if (tool == 1 && hit.index < 0) {
        if (editsAccepted())
            beginDrawNote(p, e.mods);
        repaint();
        return;
    }
    if (hit.index < 0) {
        // Shift or Command keeps the current selection, so the rubber band adds to it. mouseUp
        // repeats this test when the band is released.
        if (!e.mods.isShiftDown() && !e.mods.isCommandDown()) {
            edits.selection.clear();
            edits.publishSelection();
        }
        cursorTime = snapTime(pointerTime(p.x), e.mods);
        dragKind = DragKind::RubberBand;
        repaint();
        return;
    }
    // A copy rather than a reference, since the selection is changed and published before the
    // fields are read.
    const Note note = notes[static_cast<std::size_t>(hit.index)];
    if (e.mods.isShiftDown() || e.mods.isCommandDown())
        toggleSelected(note.key);
    else
        edits.select(note.key, isSelected(note.key));
    dragKey = note.key;
    dragNoteTime = note.time;
    // A note without a length is painted with the default one, so a length drag has to start from
    // that same end.
    dragNoteLength = note.length > 0 ? note.length : defaultNoteLength();
    const auto it = std::find(rows.begin(), rows.end(), note.lane);
    dragRow = it == rows.end() ? -1 : static_cast<int>(it - rows.begin());
    copyDrag = e.mods.isAltDown();
    dragLane = static_cast<int>(note.lane);
    dragVelocity = note.velocity;
    dragSubRow = clickSubRow(dragLane, note.drum, note.measure);
    subRowDelta = 0;
    dragKind = hit.zone == 2 ? DragKind::NoteLength : DragKind::MoveNotes;
    // Sub-row dragging needs both a move gesture and a lane that allows it. Otherwise vertical
    // movement inside the row has no effect.
    subRowMode = dragKind == DragKind::MoveNotes && canChangeSubRow(dragLane);
    currentSubRow = subRowMode ? dragSubRow : noteSubIndex(note);
    auditionNote(dragLane, noteSubIndex(note), note.velocity);
    repaint();
}

void PianoRoll::mouseDrag(const juce::MouseEvent& e)
{
    hovering = true;
    mousePos = e.position;
    if (dragKind == DragKind::None)
        return;
    dragging = true;
    const auto p = e.position;
    switch (dragKind) {
        case DragKind::MoveNotes: {
            // The grabbed note's new position is snapped, not the distance. A note at 1000 dragged
            // to 1500 with a snap point at 1600 gives a delta of 600, and the rest of the
            // selection moves by that same 600, keeping its spacing.
            timeDelta = std::max<std::int64_t>(0, snapTime(dragNoteTime + roundSafe((p.x - downPoint.x) * samplesPerPixel), e.mods)) -
                        dragNoteTime;
            const int r = rowAt(p.y);
            // Inside the starting row, vertical movement changes the sub-row. Once the pointer
            // leaves it, the row delta takes over and the sub-row delta returns to 0, so the two
            // are not applied together.
            if (r == dragRow && subRowMode) {
                rowDelta = 0;
                const int sub = subRowAt(r, dragLane, p.y);
                subRowDelta = sub - dragSubRow;
                // The sound plays when the pointer enters a different sub-row, not on each mouse
                // event within one.
                if (sub != currentSubRow) {
                    currentSubRow = sub;
                    auditionNote(dragLane, sub, dragVelocity);
                }
            } else {
                rowDelta = dragRow >= 0 ? std::max(r, 0) - dragRow : 0;
                subRowDelta = 0;
            }
            // Movement up to 2 pixels counts as a shaky click. Once set, moved stays set, even if
            // the pointer returns to its starting point.
            if (std::abs(p.x - downPoint.x) > 2.0f || std::abs(p.y - downPoint.y) > 2.0f)
                moved = true;
            break;
        }
        case DragKind::NoteLength: {
            const std::int64_t end =
                snapTime(dragNoteTime + dragNoteLength + roundSafe((p.x - downPoint.x) * samplesPerPixel), e.mods);
            // The grabbed note can't become shorter than 32 samples, however far its end is pulled
            // to the left.
            lengthDelta = std::max<std::int64_t>(32, end - dragNoteTime) - dragNoteLength;
            moved = true;
            break;
        }
        case DragKind::RubberBand: moved = true; break;
        case DragKind::DrawNote: {
            const std::int64_t length = snapTime(pointerTime(p.x), e.mods) - drawStart;
            // Dragging left of the start gives a negative length, which becomes 0 like anything
            // below 32 and so means the default length again.
            drawLength = length < 32 ? 0 : length;
            break;
        }
        case DragKind::Erase: {
            const int r = rowAt(p.y);
            if (r >= 0) {
                const std::uint32_t lane = rows[static_cast<std::size_t>(r)];
                const Note* last = nullptr;
                for (const auto& n : notes)
                    if (n.lane == lane) {
                        const auto box = noteRect(n);
                        // The box includes its left and top edges but not the right and bottom
                        // ones, so notes that touch are not both hit. Among overlapping notes the
                        // last in the list is taken.
                        if (p.x >= box.getX() && p.x < box.getRight() && p.y >= box.getY() && p.y < box.getBottom())
                            last = &n;
                    }
                if (last != nullptr)
                    markForErase(*last);
            }
            break;
        }
        case DragKind::Overview:
            // Measured from the view at the press, not added up event by event. With 1,000,000
            // samples on a 500 pixel bar, 10 pixels move the view by 20,000.
            viewStart = dragStartViewStart + roundSafe(static_cast<double>(timelineLength) * (p.x - downPoint.x) /
                                                       std::max(overviewArea.getWidth(), 1));
            clampView();
            break;
        case DragKind::Ruler:
            rangeDragEnd = std::max<std::int64_t>(0, snapTime(pointerTime(p.x), e.mods));
            if (std::abs(p.x - downPoint.x) > 3.0f)
                moved = true;
            break;
        case DragKind::Pan:
            // Panning adds up small steps, so panLastX must be moved on after each one or the same
            // distance would be counted again.
            viewStart += roundSafe((panLastX - p.x) * samplesPerPixel);
            panLastX = p.x;
            clampView();
            break;
        case DragKind::VelocityStalk:
        case DragKind::VelocityPaint: updateVelocityDrag(p.x, p.y); break;
        default: break;
    }
    repaint();
}

void PianoRoll::mouseUp(const juce::MouseEvent& e)
{
    // The gesture is copied to locals and the members are reset before any edit runs, so callbacks
    // and repaints set off by the edit find the roll idle.
    const DragKind kind = dragKind;
    const bool wasMoved = moved, copy = copyDrag;
    const std::int64_t dt = timeDelta, dl = lengthDelta;
    const int dr = rowDelta, dsub = subRowDelta, lane = dragLane;
    const bool bySubRow = subRowMode;
    const auto erased = std::move(eraseKeys);
    const auto pending = std::move(pendingVelocities);
    // A vector that has been moved from is valid but unspecified, so it is cleared explicitly.
    // eraseKeys gets the same treatment below.
    pendingVelocities.clear();
    dragKind = DragKind::None;
    moved = copyDrag = false;
    timeDelta = lengthDelta = 0;
    rowDelta = subRowDelta = 0;
    subRowMode = false;
    currentSubRow = -1;
    eraseKeys.clear();
    dragging = false;
    // Wraps an edit so that the refresh comes once, after holdRefresh is lowered again.
    const auto run = [this](auto&& operation) {
        holdRefresh = true;
        operation();
        holdRefresh = false;
        refresh();
    };
    switch (kind) {
        case DragKind::MoveNotes:
            if (wasMoved && dr == 0 && bySubRow && (dt != 0 || dsub != 0)) {
                const logic::MoveRequest r = collectSubRowChanges(dt, lane, dsub, rowUnits(lane), copy);
                run([&] { edits.moveNotes(r); });
            } else if (wasMoved && (dt != 0 || dr != 0)) {
                logic::MoveRequest r;
                r.delta = dt;
                r.copy = copy;
                for (const auto& k : edits.selection) {
                    std::uint32_t target = k.lane;
                    if (!rows.empty()) {
                        const auto it = std::find(rows.begin(), rows.end(), static_cast<std::uint32_t>(k.lane));
                        const int index = it == rows.end() ? -1 : static_cast<int>(it - rows.begin());
                        // The row index is shifted and held within the list: in six rows, row 4
                        // moved by +3 lands in row 5. paintNote uses the same clamp, so notes end
                        // up in the row where the drag showed them.
                        target = rows[static_cast<std::size_t>(std::clamp(index + dr, 0, static_cast<int>(rows.size()) - 1))];
                    }
                    r.items.push_back({k, target});
                }
                run([&] { edits.moveNotes(r); });
            }
            break;
        case DragKind::NoteLength:
            if (dl != 0) {
                std::vector<std::pair<edit::HitKey, std::int64_t>> list;
                for (const auto& k : edits.selection)
                    for (const auto& n : notes)
                        if (n.key == k)
                            list.emplace_back(k, std::max<std::int64_t>(32, (n.length > 0 ? n.length : defaultNoteLength()) + dl));
                run([&] { edits.setLengths(list); });
            }
            break;
        case DragKind::RubberBand:
            if (wasMoved) {
                // The rectangle is built from two opposite corners, so the band may be dragged in
                // any direction.
                const auto band = juce::Rectangle<float>(downPoint, e.position);
                if (!e.mods.isShiftDown() && !e.mods.isCommandDown())
                    edits.selection.clear();
                for (const auto& n : notes) {
                    const auto box = noteRect(n);
                    if (box.getRight() > band.getX() && box.getX() < band.getRight() && box.getBottom() > band.getY() &&
                        box.getY() < band.getBottom() && !isSelected(n.key))
                        edits.selection.push_back(n.key);
                }
                edits.publishSelection();
            }
            break;
        case DragKind::DrawNote: run([&] { edits.addNoteAt(drawLane, drawStart, drawLength); }); break;
        case DragKind::VelocityStalk:
        case DragKind::VelocityPaint:
            if (!pending.empty())
                run([&] { edits.setVelocities(pending); });
            break;
        case DragKind::Erase:
            if (!erased.empty())
                run([&] { edits.deleteNotes(erased); });
            break;
        case DragKind::Ruler:
            if (wasMoved) {
                const std::int64_t lo = std::max<std::int64_t>(0, std::min(rangeAnchor, rangeDragEnd));
                const std::int64_t hi = std::max(rangeAnchor, rangeDragEnd);
                // Two ends that snapped to the same time make no range, and the existing one is
                // left untouched.
                if (lo < hi) {
                    rangeStart = lo;
                    rangeEnd = hi;
                    rangeOn = true;
                    if (onRangeChange)
                        onRangeChange(lo, hi, true);
                }
            } else {
                cursorTime = rangeAnchor;
                if (onCursorTime)
                    onCursorTime(rangeAnchor);
            }
            break;
        default: break;
    }
    updateCursor(e.position);
    repaint();
}

void PianoRoll::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (quantizeJob != nullptr)
        return;
    dragKind = DragKind::None;
    moved = false;
    const auto p = e.position;
    if (rulerArea.toFloat().contains(p)) {
        // A double click on the ruler drops the range, and the callback gets zeros with false.
        rangeStart = rangeEnd = 0;
        rangeOn = false;
        if (onRangeChange)
            onRangeChange(0, 0, false);
        repaint();
        return;
    }
    if (!gridArea.toFloat().contains(p) || tool == 2 || !editsAccepted())
        return;
    const NoteHit hit = noteAt(p);
    if (hit.index >= 0)
        deleteNoteAtDoubleClick(notes[static_cast<std::size_t>(hit.index)].key);
    else
        addNoteAtDoubleClick(p, e.mods);
}

void PianoRoll::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (toolbarArea.toFloat().contains(e.position))
        return;
    // A non-finite delta is treated as no movement, which keeps it out of the comparisons and the
    // zoom power below.
    const float dx = std::isfinite(wheel.deltaX) ? wheel.deltaX : 0.0f;
    const float dy = std::isfinite(wheel.deltaY) ? wheel.deltaY : 0.0f;
    zoomed = true;
    // Sideways movement, or Shift with an ordinary wheel, scrolls instead of zooming. A full unit
    // is 120 pixels: 0.5 at 100 samples per pixel moves the view back by 6,000 samples.
    if (std::abs(dx) > std::abs(dy) || e.mods.isShiftDown()) {
        const float d = std::abs(dx) > std::abs(dy) ? dx : dy;
        followOn = false;
        viewStart += roundSafe(static_cast<double>(d) * -120.0 * samplesPerPixel);
        clampView();
        return;
    }
    if (dy == 0.0f) {
        repaint();
        if (onViewChanged)
            onViewChanged();
        return;
    }
    // One full unit zooms by 2 to the power 0.8, about 1.74. Capping the delta at 50 keeps the
    // factor finite and above zero.
    const double f = std::pow(2.0, std::clamp(static_cast<double>(dy), -50.0, 50.0) * 0.8);
    const double a = std::clamp(static_cast<double>(e.position.x - gridArea.getX()), 0.0, static_cast<double>(std::max(gridArea.getWidth(), 1)));
    const double old = samplesPerPixel;
    // The lower limit is a quarter of a sample per pixel. std::clamp requires fitZoom() to be no
    // less than that.
    samplesPerPixel = std::clamp(old / f, 0.25, fitZoom());
    // Keeps the time under the pointer in place. With the pointer 200 pixels in and the zoom going
    // from 100 to 50 samples per pixel, the view moves by 20,000 - 10,000 = 10,000 samples.
    viewStart += roundSafe(old * a) - roundSafe(samplesPerPixel * a);
    // The exact comparison works because clamp returns the limit itself once zooming out reaches
    // it.
    if (samplesPerPixel == fitZoom() && openEnd() && !playing && followOn) {
        viewPlaced = false;
        placeAtStart = false;
    }
    clampView();
}

}  // namespace kv6::ui::midiview
