// The piano roll's menus: the grid menu over a note or empty grid, the ruler menu and
// the note-number menu of a lane chip. Each is built by a function and answered by
// another that takes the chosen id; showing only puts the menu on screen, and its
// callback holds a weak reference to the roll.
#include "ui/midiview/PianoRoll.h"
#include "ui/midiview/RollWords.h"

#include <cmath>

namespace kv6::ui::midiview {

namespace {


// Keeps the first letter and lowers the rest, so "LOW" becomes "Low".
juce::String titleCase(const char* word)
{
    const juce::String w(word);
    return w.substring(0, 1) + w.substring(1).toLowerCase();
}

// Giving the menu a parent makes JUCE draw it inside that component instead of in a desktop window
// of its own. Where the roll is not inside a plugin editor, its top-level component takes that
// part.
juce::PopupMenu::Options optionsFor(juce::Component& roll, juce::Rectangle<int> screenArea)
{
    juce::Component* parent = roll.findParentComponentOfClass<juce::AudioProcessorEditor>();
    if (parent == nullptr)
        parent = roll.getTopLevelComponent();
    return juce::PopupMenu::Options().withTargetComponent(&roll).withParentComponent(parent).withTargetScreenArea(screenArea);
}

}  // namespace

// Besides describing the click, this changes the roll: a click on an unselected note selects it
// alone, and one on empty grid moves the edit cursor. A note already selected leaves the selection
// as it is, so the menu can act on a whole group.
PianoRoll::GridMenuContext PianoRoll::gridMenuContext(juce::Point<float> p, juce::ModifierKeys mods)
{
    GridMenuContext c;
    c.clickRow = rowAt(p.y);
    const Note* hit = nullptr;
    if (c.clickRow >= 0) {
        const std::uint32_t lane = rows[static_cast<std::size_t>(c.clickRow)];
        for (const auto& n : notes)
            if (n.lane == lane) {
                const auto box = noteRect(n);
                // The left and top edges count as inside, the right and bottom ones do not, so
                // notes that touch are not both hit. The loop runs on after a hit, so among
                // overlapping notes the last in the list wins.
                if (p.x >= box.getX() && p.x < box.getRight() && p.y >= box.getY() && p.y < box.getBottom())
                    hit = &n;
            }
    }
    // Snapping may round to before the start, so the time is held at 0 or later.
    c.clickTime = std::max<std::int64_t>(0, snapTime(pointerTime(p.x), mods));
    c.samplesPerBeat = tempo.samplesPerBeat();
    if (hit != nullptr) {
        c.onNote = true;
        c.clickedMuted = hit->muted;
        if (!isSelected(hit->key))
            edits.select(hit->key, false);
    } else {
        cursorTime = c.clickTime;
        repaint();
    }
    return c;
}

// The ids are a contract with answerGridMenu: 10 to 16 and 20 to 25 are positions in the two label
// lists, and the tables there must keep the same order. Id 0 stays unused because JUCE reports it
// when a menu is dismissed.
juce::PopupMenu PianoRoll::buildGridMenu(const GridMenuContext& c) const
{
    juce::PopupMenu menu;
    if (c.onNote) {
        menu.addItem(1, "Delete");
        menu.addItem(2, c.clickedMuted ? "Unmute" : "Mute");
        menu.addItem(3, "Duplicate");
        menu.addItem(4, "Quantize");
        juce::PopupMenu length;
        const char* lengths[] = {"20 ms (default)", "1/32", "1/16", "1/8", "1/4", "1/2", "1 bar"};
        for (int i = 0; i < 7; ++i)
            length.addItem(10 + i, lengths[i]);
        menu.addSubMenu("Length", length);
        juce::PopupMenu velocity;
        const char* velocities[] = {"127", "112", "100", "80", "64", "40"};
        for (int i = 0; i < 6; ++i)
            velocity.addItem(20 + i, velocities[i]);
        menu.addSubMenu("Velocity", velocity);
        menu.addSeparator();
        menu.addItem(5, "Copy");
        return menu;
    }
    const bool accepted = editsAccepted();
    menu.addItem(30, "Add note here", accepted);
    menu.addItem(31, "Paste here", accepted && !edits.clipboard.empty());
    menu.addItem(32, "Select all");
    return menu;
}

void PianoRoll::answerGridMenu(int id, const GridMenuContext& c)
{
    const auto run = [this](auto&& operation) {
        holdRefresh = true;
        operation();
        holdRefresh = false;
        refresh();
    };
    // The selection is read when the answer arrives, while the row and time come from the click.
    // It is a copy, so the edits below do not walk a list they may be changing.
    const auto selection = edits.selection;
    if (id >= 10 && id <= 16) {
        const double spb = c.samplesPerBeat;
        // Lengths in beats, indexed by id - 10, with a quarter note as one beat: at 24000 samples
        // per beat, id 13 ("1/8") gives 12000. The default item sends length 0. Id 16 has no entry
        // and must be handled before the lookup.
        const double beats[] = {0.0, 0.125, 0.25, 0.5, 1.0, 2.0};
        std::int64_t length = 0;
        if (id == 16)
            length = std::llround(tempo.numerator * tempo.sampleRate * 60.0 / tempo.bpm * 4.0 / tempo.denominator);
        else
            length = std::llround(spb * beats[id - 10]);
        std::vector<std::pair<edit::HitKey, std::int64_t>> list;
        for (const auto& k : selection)
            list.emplace_back(k, length);
        run([&] { edits.setLengths(list); });
        return;
    }
    if (id >= 20 && id <= 25) {
        const int values[] = {127, 112, 100, 80, 64, 40};
        std::vector<std::pair<edit::HitKey, float>> list;
        for (const auto& k : selection)
            list.emplace_back(k, static_cast<float>(values[id - 20]) / 127.0f);
        run([&] { edits.setVelocities(list); });
        return;
    }
    switch (id) {
        case 1: run([&] { edits.deleteNotes(selection); }); break;
        case 2: run([&] { edits.muteNotes(selection); }); break;
        // duplicateSelection holds and refreshes by itself, so it is not wrapped in run.
        case 3: duplicateSelection(gridStep()); break;
        case 4: openQuantizeOptions(); break;
        case 5: edits.copySelection(); break;
        case 30:
            // The row is -1 for a click outside the rows, and the rows may have changed while the
            // menu was open, so the index is checked again before use.
            if (c.clickRow >= 0 && c.clickRow < static_cast<int>(rows.size()))
                run([&] { edits.addNoteAt(rows[static_cast<std::size_t>(c.clickRow)], c.clickTime, 0); });
            break;
        case 31: run([&] { edits.paste(c.clickTime); }); break;
        case 32:
            edits.selectAllInRows(rows);
            repaint();
            break;
        default: break;
    }
}

juce::PopupMenu PianoRoll::buildRulerMenu() const
{
    juce::PopupMenu menu;
    // The label holds a middle dot, which needs fromUTF8, as the plain juce::String constructor
    // expects ASCII.
    menu.addItem(1, juce::String::fromUTF8("Bars \xC2\xB7 Beats"), true, rulerMode == 0);
    menu.addItem(2, "Time", true, rulerMode == 1);
    menu.addSeparator();
    menu.addItem(3, "Clear loop", rangeOn);
    return menu;
}

void PianoRoll::answerRulerMenu(int id)
{
    if (id == 1 || id == 2) {
        // The ids are the ruler modes plus one, in step with the ticks set in buildRulerMenu.
        rulerMode = id - 1;
        repaint();
    } else if (id == 3) {
        rangeStart = rangeEnd = 0;
        rangeOn = false;
        // The roll's own range is reset first, so a listener that reads it back sees the cleared
        // loop. The callback may be unset.
        if (onRangeChange)
            onRangeChange(0, 0, false);
        repaint();
    }
}

// Lists notes 0 to 127 by octave, each with the id idBase plus its number. Octaves start at -2, so
// note 60 is in octave 3 (60 / 12 - 2), and that submenu is ticked along with the note.
juce::PopupMenu PianoRoll::buildNoteNumberMenu(int idBase, int current)
{
    juce::PopupMenu menu;
    for (int k = -2; k <= 8; ++k) {
        juce::PopupMenu octave;
        const int first = 12 * (k + 2);
        // Note 127 is the last in MIDI, so octave 8 has 8 notes, 120 to 127, instead of 12.
        const int last = k == 8 ? 127 : first + 11;
        for (int n = first; n <= last; ++n)
            octave.addItem(idBase + n, noteText(n), true, n == current);
        menu.addSubMenu("Octave " + juce::String(k), octave, true, nullptr, current / 12 - 2 == k);
    }
    return menu;
}

// A slot of 0 or more asks for that slot's note, -1 for the lane's note, and -2 on lanes 2 and 3
// for one submenu per slot.
juce::PopupMenu PianoRoll::buildNoteMenu(int lane, int slot) const
{
    lane = std::clamp(lane, 0, 5);
    if (slot == -2 && (lane == 2 || lane == 3)) {
        juce::PopupMenu menu;
        const int count = lane == 2 ? 3 : 4;
        for (int i = 0; i < count; ++i) {
            const int note = lane == 2 ? noteMap.hatNotes[static_cast<std::size_t>(i)] : noteMap.tomNotes[static_cast<std::size_t>(i)];
            // Each slot gets a block of 128 ids, starting at 1128, because 1000 to 1127 are the
            // ids of the plain list. Slot 1 with note 60 becomes 1000 + 256 + 60 = 1316.
            menu.addSubMenu(titleCase(lane == 2 ? kHatSlotWords[i] : kTomSlotWords[i]) + ": " + noteText(note),
                            buildNoteNumberMenu(1000 + (i + 1) * 128, note));
        }
        return menu;
    }
    // This value only decides which entry is ticked. Slot notes are used just while the lane's
    // auto setting is on.
    int current = noteMap.laneNotes[static_cast<std::size_t>(lane)].note;
    if (slot == -1)
        current = laneNotes[static_cast<std::size_t>(lane)];
    else if (slot >= 0 && lane == 2 && noteMap.hatAuto != 0)
        current = noteMap.hatNotes[static_cast<std::size_t>(std::min(slot, 2))];
    else if (slot >= 0 && lane == 3 && noteMap.tomsAuto != 0)
        current = noteMap.tomNotes[static_cast<std::size_t>(std::min(slot, 3))];
    return buildNoteNumberMenu(1000, current);
}

void PianoRoll::answerNoteMenu(int lane, int slot, int result)
{
    if (result < 1000)
        return;
    const int a = result - 1000;
    if (slot == -2) {
        // An id in the first block names no slot; the division below would turn it into slot -1.
        if (a < 128)
            return;
        // Undoes the packing of buildNoteMenu: 1316 leaves 316, and 316 / 128 - 1 is slot 1, 316 %
        // 128 is note 60.
        if (onSlotNoteChange)
            onSlotNoteChange(lane, a / 128 - 1, a % 128);
    } else if (slot < 0) {
        if (onLaneNoteChange)
            onLaneNoteChange(lane, a);
    } else if (onSlotNoteChange) {
        onSlotNoteChange(lane, slot, a);
    }
}

void PianoRoll::showContextMenu(const juce::MouseEvent& e)
{
    // The context has to be taken before the menu is built, since it sets the selection the menu
    // will act on. The callback keeps its own copy because this function returns before the user
    // chooses.
    const GridMenuContext c = gridMenuContext(e.position, e.mods);
    juce::WeakReference<PianoRoll> weak(this);
    const auto mouse = juce::Desktop::getMousePosition();
    // An empty rectangle at the pointer, in screen coordinates, makes the menu open right there.
    buildGridMenu(c).showMenuAsync(optionsFor(*this, {mouse.x, mouse.y, 0, 0}), [weak, c](int id) {
        // The roll may be gone by the time the menu closes, in which case the weak reference gives
        // null and the answer is dropped.
        if (auto* roll = weak.get(); roll != nullptr && id != 0)
            roll->answerGridMenu(id, c);
    });
}

void PianoRoll::showRulerMenu(const juce::MouseEvent&)
{
    juce::WeakReference<PianoRoll> weak(this);
    const auto mouse = juce::Desktop::getMousePosition();
    buildRulerMenu().showMenuAsync(optionsFor(*this, {mouse.x, mouse.y, 0, 0}), [weak](int id) {
        if (auto* roll = weak.get(); roll != nullptr && id != 0)
            roll->answerRulerMenu(id);
    });
}

void PianoRoll::showNoteMenu(int lane, int slot, juce::Rectangle<int> chip)
{
    juce::WeakReference<PianoRoll> weak(this);
    // The chip is in the roll's coordinates while the menu wants a screen area, so it is converted
    // first.
    buildNoteMenu(lane, slot).showMenuAsync(optionsFor(*this, localAreaToGlobal(chip)), [weak, lane, slot](int id) {
        if (auto* roll = weak.get(); roll != nullptr && id != 0)
            roll->answerNoteMenu(lane, slot, id);
    });
}

}  // namespace kv6::ui::midiview
