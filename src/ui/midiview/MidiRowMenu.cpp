// The note-map row menu: the row's note, its lane's channel and, on the hi-hat, the
// openness controller; each answer is one "MIDI map" step.
#include "ui/midiview/MidiViewHooks.h"
#include "ui/midiview/RollWords.h"

#include <algorithm>

namespace kv6::ui::midiview {

juce::PopupMenu MidiView::buildRowMenu(int lane, int slot) const
{
    const int L = std::clamp(lane, 0, 5);
    int note = noteMap.laneNotes[static_cast<std::size_t>(L)].note;
    juce::String prefix;
    if (slot >= 0) {
        if (lane == 2) {
            note = noteMap.hatNotes[static_cast<std::size_t>(std::min(slot, 2))];
            prefix = juce::String(kHatSlotWords[std::min(slot, 2)]) + " ";
        } else {
            note = noteMap.tomNotes[static_cast<std::size_t>(std::min(slot, 3))];
            prefix = juce::String(kTomSlotWords[std::min(slot, 3)]) + " ";
        }
    }
    const int channel = noteMap.laneNotes[static_cast<std::size_t>(L)].channel;
    juce::PopupMenu menu;
    menu.addSubMenu(prefix + "Note: " + PianoRoll::noteText(note), PianoRoll::buildNoteNumberMenu(1000, note));
    juce::PopupMenu channels;
    for (int c = 1; c <= 16; ++c)
        channels.addItem(2000 + c, juce::String(c), true, c == channel);
    menu.addSubMenu("Channel: " + juce::String(channel), channels);
    if (lane == 2 && autoArtAvailable) {
        const int cc = noteMap.opennessCc;
        juce::PopupMenu ccMenu;
        const std::pair<int, const char*> common[] = {{1, "1 (Mod wheel)"}, {2, "2 (Breath)"},   {4, "4 (Foot)"},
                                                      {11, "11 (Expression)"}, {16, "16"}, {20, "20"},
                                                      {74, "74 (Brightness)"}};
        for (const auto& [number, text] : common)
            ccMenu.addItem(5000 + number, juce::String(text), true, number == cc);
        juce::PopupMenu any;
        for (int start = 0; start < 128; start += 16) {
            juce::PopupMenu group;
            for (int c = start; c < start + 16; ++c)
                group.addItem(5000 + c, juce::String(c), true, c == cc);
            any.addSubMenu(juce::String(start) + juce::String(juce::CharPointer_UTF8("\xe2\x80\x93")) + juce::String(start + 15), group);
        }
        ccMenu.addSubMenu(juce::String(juce::CharPointer_UTF8("Any (0\xe2\x80\x93" "127)")), any);
        menu.addSeparator();
        menu.addSubMenu("Openness CC: " + juce::String(cc), ccMenu);
    }
    return menu;
}

void MidiView::answerRowMenu(int id, int lane, int slot)
{
    if (id == 0 || !hooks_.readNoteMap || !hooks_.applyNoteMap)
        return;
    const bool note = id >= 1000 && id <= 1127, channel = id >= 2001 && id <= 2016, cc = id >= 5000 && id <= 5127;
    if (!note && !channel && !cc)
        return;
    midi::NoteMapState s = hooks_.readNoteMap();
    bool wrote = false;
    if (note) {
        const auto n = static_cast<std::uint8_t>(id - 1000);
        if (slot >= 0) {
            if (lane == 3 && slot <= 3) {
                s.map.tomNotes[static_cast<std::size_t>(slot)] = n;
                wrote = true;
            } else if (lane == 2 && slot <= 2) {
                s.map.hatNotes[static_cast<std::size_t>(slot)] = n;
                wrote = true;
            }
        } else if (slot == -1 && lane >= 0 && lane <= 5) {
            s.map.laneNotes[static_cast<std::size_t>(lane)].note = n;
            wrote = true;
        }
    } else if (channel) {
        if (lane >= 0 && lane <= 5) {
            s.map.laneNotes[static_cast<std::size_t>(lane)].channel = static_cast<std::uint8_t>(id - 2000);
            wrote = true;
        }
    } else {
        s.map.opennessCc = static_cast<std::uint8_t>(id - 5000);
        wrote = true;
    }
    if (wrote)
        s.map.mode = 3;
    hooks_.applyNoteMap(s);
    syncFromModel();
}

juce::Rectangle<int> MidiView::rowMenuArea(int lane, int slot, int mouseX) const
{
    juce::Rectangle<int> area = tableArea;
    for (const auto& row : rows)
        if (row.lane == lane && row.slot == slot && row.kind != 1)
            area = row.rowRect;
    if (mouseX < 0)
        return area;
    const int x = std::clamp(mouseX, area.getX(), area.getX() + std::max(area.getWidth() - 1, 0));
    return {x, area.getY(), 1, area.getHeight()};
}

void MidiView::showRowMenu(int lane, int slot, int mouseX)
{
    if (showMenu) {
        showMenu(buildRowMenu(lane, slot), rowMenuArea(lane, slot, mouseX),
                 [safe = juce::Component::SafePointer<MidiView>(this), lane, slot](int id) {
                     if (safe != nullptr)
                         safe->answerRowMenu(id, lane, slot);
                 });
        return;
    }
    juce::Component* parent = findParentComponentOfClass<juce::AudioProcessorEditor>();
    if (parent == nullptr)
        parent = getTopLevelComponent();
    const juce::Rectangle<int> area = localAreaToGlobal(rowMenuArea(lane, slot, mouseX));
    auto options = juce::PopupMenu::Options().withTargetComponent(this).withParentComponent(parent).withTargetScreenArea(area);
    buildRowMenu(lane, slot).showMenuAsync(
        options, [safe = juce::Component::SafePointer<MidiView>(this), lane, slot](int id) {
            if (safe != nullptr)
                safe->answerRowMenu(id, lane, slot);
        });
}

// --- pointer over the rows --------------------------------------------------------------

void MidiView::mouseMove(const juce::MouseEvent& e)
{
    const juce::Point<int> p = e.getEventRelativeTo(this).getPosition();
    int hover = -1;
    bool hand = false;
    for (const auto& row : rows) {
        if (!row.rowRect.contains(p))
            continue;
        if (row.kind == 1) {
            if (row.rangeButton.expanded(4).contains(p)) {
                hover = row.lane;
                hand = true;
            }
        } else {
            hand = hooks_.readNoteMap && hooks_.applyNoteMap;
        }
        break;
    }
    setMouseCursor(hand ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    if (hover != hoverRangeLane) {
        hoverRangeLane = hover;
        repaint(noteMapPanel);
    }
}

void MidiView::mouseExit(const juce::MouseEvent&)
{
    setMouseCursor(juce::MouseCursor::NormalCursor);
    if (hoverRangeLane != -1) {
        hoverRangeLane = -1;
        repaint(noteMapPanel);
    }
}

void MidiView::mouseDown(const juce::MouseEvent& e)
{
    const juce::Point<int> p = e.getEventRelativeTo(this).getPosition();
    if (!tableArea.contains(p))
        return;
    for (const auto& row : rows) {
        if (row.kind == 1 ? !row.rowRect.contains(p) && !row.rangeButton.expanded(4).contains(p) : !row.rowRect.contains(p))
            continue;
        if (row.kind == 1) {
            if (row.rangeButton.expanded(4).contains(p))
                openTriggerRanges(row.lane);
            return;
        }
        if (!hooks_.readNoteMap || !hooks_.applyNoteMap)
            return;
        const int lane = row.lane, slot = row.slot;
        if (noteMap.mode != 3)
            applyPreset(3);
        showRowMenu(lane, slot, p.x);
        return;
    }
}

juce::String MidiView::getTooltip()
{
    if (hoverRangeLane == 2)
        return "Hi-hat trigger ranges: set where hits split into closed, pedal and open";
    if (hoverRangeLane == 3)
        return "Tom trigger ranges: set where hits split into floor, low, mid and high";
    return {};
}

}  // namespace kv6::ui::midiview
