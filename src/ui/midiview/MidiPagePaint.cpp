// The MIDI page's own painting: background, the three cards, the roll's shadow, the
// note-map rows with their flash, the openness row and the INPUT and OUTPUT labels.
#include "ui/midiview/MidiGlyphs.h"
#include "ui/midiview/MidiViewHooks.h"
#include "ui/midiview/RollWords.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::midiview {

namespace {

constexpr float kPanelRadius = 16.0f;

juce::Colour pc(int role) { return Theme::get().colour(role); }


}  // namespace

// One card of the page: its shadowed box and its title.
void paintPageCard(juce::Graphics& g, juce::Rectangle<int> card, const juce::String& title)
{
    const auto clip = g.getClipBounds();
    if (card.getWidth() <= 0 || card.getHeight() <= 0 || !clip.intersects(card.expanded(6)))
        return;
    // A clip this far inside the card touches neither its border nor its rounded corners, so a
    // flat fill gives the same picture and saves the shadow and box on small repaints such as a
    // row's flash.
    if (card.reduced(16).contains(clip)) {
        g.setColour(pc(bgPanel));
        g.fillRect(clip);
    } else {
        widgets::paintSoftShadow(g, card.toFloat(), kPanelRadius);
        widgets::paintRoundedBox(g, bgPanel, border, card.toFloat(), kPanelRadius);
    }
    g.setColour(pc(textMuted));
    g.setFont(widgets::makeFont({11.0f, 800}));
    g.drawText(title, card.getX() + 12, card.getY() + 10, std::max(card.getWidth() - 24, 0),
               std::min(std::max(card.getHeight() - 20, 0), 16), juce::Justification::topLeft, true);
}

void MidiView::paint(juce::Graphics& g)
{
    g.fillAll(pc(bgDeep));
    paintPageCard(g, noteMapPanel, "NOTE MAP");
    paintPageCard(g, inputPanel, "INPUT");
    paintPageCard(g, outputPanel, "OUTPUT");
    // The roll's shadow is drawn here because it falls outside the roll's own bounds. It is
    // skipped when the clip lies well inside the roll.
    if (roll != nullptr) {
        const auto b = roll->getBounds();
        const auto clip = g.getClipBounds();
        if (b.getWidth() > 0 && b.getHeight() > 0 && clip.intersects(b.expanded(6)) && !b.reduced(16).contains(clip))
            widgets::paintSoftShadow(g, b.toFloat(), kPanelRadius);
    }
    // Read once, so that the flashes of one frame are all taken at the same moment.
    const std::uint32_t now = nowMs();
    for (const auto& row : rows)
        paintRow(g, row, now);
    paintLabels(g);
}

// Paints one row from the left, narrowing `x` and `w` as it goes, then the arrow and note number
// at the right. Depends on the rectangles that layoutRow stored and on the row kinds set in
// buildRows.
void MidiView::paintRow(juce::Graphics& g, const NoteMapRow& row, std::uint32_t now) const
{
    const bool drum = roll != nullptr && roll->drumMode;
    // The sum needs the six lane colour roles to be consecutive, in lane order from laneKick. In
    // drum mode the rows share one colour.
    const juce::Colour rowColour = pc(drum ? laneSnare : laneKick + std::clamp(row.lane, 0, 5));
    int x = row.rowRect.getX(), w = row.rowRect.getWidth();
    const int y = row.rowRect.getY(), h = row.rowRect.getHeight();
    const juce::Font small = widgets::makeFont({10.5f, 800});
    const juce::Font body = widgets::makeFont({14.0f, 400});

    if (row.kind == 2) {
        // The flash level drives both the glow and the ink. At 1 the glow's alpha is 0.32 * 255,
        // rounded to 82, and the ink is the full lane colour; at 0 there is no glow and the ink is
        // the plain text colour.
        const float e = flashOf(row.lane, row.slot, now);
        if (e > 0.0f) {
            const float a = e * 0.32f;
            const auto alpha = static_cast<std::uint8_t>(a <= 0.0f ? 0 : a >= 1.0f ? 255 : std::lround(a * 255.0f));
            g.setColour(rowColour.withAlpha(alpha));
            const juce::Rectangle<float> glow(static_cast<float>(x), static_cast<float>(y + 1),
                                              static_cast<float>(std::max(w, 0)), static_cast<float>(std::max(h - 2, 0)));
            g.fillRoundedRectangle(glow, std::min(glow.getHeight() / 2.0f, 10.0f));
        }
        const juce::Colour ink = pc(text).interpolatedWith(rowColour, e);
        const int cw = std::min(w, 26);
        // Maps lane and slot to the glyph kinds of articulationGlyphPath: hi-hat slots 0 to 2
        // become 4 to 6, and tom slots keep their number.
        const int kind = row.lane == 2 ? 4 + std::clamp(row.slot, 0, 2) : std::clamp(row.slot, 0, 3);
        paintArticulationGlyph(g, kind, ink,
                               {static_cast<float>(x + 8 + (cw - 20) / 2), static_cast<float>(y + (h - 20) / 2)});
        const int gap = std::min(w - cw, 10);
        g.setColour(ink);
        g.setFont(small);
        const char* name = row.lane == 2 ? kHatSlotWords[std::clamp(row.slot, 0, 2)] : kTomSlotWords[std::clamp(row.slot, 0, 3)];
        g.drawText(name, x + cw + gap, y, w - cw - gap, h, juce::Justification::centredLeft, true);
        // Moves the left edge past the glyph and the gap. `x + w` stays the same, so the arrow and
        // note below still line up with those of other rows.
        x += cw + gap;
        w -= cw + gap;
    } else if (row.single) {
        g.setColour(pc(text));
        g.setFont(small);
        // 36 is the 26 px glyph column plus the 10 px gap, which lines the text up with the slot
        // names.
        g.drawText("ALL HITS", x + 36, y, std::max(w - 36, 0), h, juce::Justification::centredLeft, true);
    } else {
        g.setColour(rowColour);
        g.fillEllipse(static_cast<float>(x), static_cast<float>(y + h / 2) - 4.5f, 9.0f, 9.0f);
        g.setColour(pc(textBright));
        g.setFont(body);
        // The row is a lane in every view: outside the kit it is the one the page shows.
        g.drawText(kRollLaneTitles[std::clamp(row.lane, 0, 5)], x + 18, y, std::max(w - 18, 0), h,
                   juce::Justification::centredLeft, true);
    }

    // A header carries no note of its own; the rows under it show the notes, so it ends before the
    // arrow.
    if (row.kind == 1) {
        g.setColour(pc(textMuted));
        g.setFont(small);
        g.drawText("AUTO", row.labelRect.withWidth(std::max(row.labelRect.getWidth() - 6, 0)),
                   juce::Justification::centredRight, true);
        paintGearGlyph(g, pc(hoverRangeLane == row.lane ? textBright : textMuted), row.rangeButton.toFloat());
        return;
    }
    // The small down arrow is centred in the last 14 px: in a 262 px row its middle is at 255, and
    // it is 4.86 wide and 3.24 high.
    const int m = std::min(w, 14);
    const float cx = static_cast<float>(x + w - m) + static_cast<float>(m) / 2.0f;
    const float cy = static_cast<float>(y) + static_cast<float>(h) / 2.0f;
    constexpr float H = 13.5f;
    if (!g.getClipBounds().isEmpty()) {
        juce::Path arrow;
        arrow.addTriangle(cx - 0.18f * H, cy - 0.12f * H, cx + 0.18f * H, cy - 0.12f * H, cx, cy + 0.12f * H);
        g.setColour(pc(textMuted));
        g.fillPath(arrow);
    }
    // The lane's note is the default, and also what an "ALL HITS" row shows. A hi-hat or tom slot
    // row replaces it with its own note, and the range checks keep the slot inside the array.
    int note = noteMap.laneNotes[static_cast<std::size_t>(std::clamp(row.lane, 0, 5))].note;
    if (row.kind == 2 && row.lane == 2 && row.slot >= 0 && row.slot <= 2)
        note = noteMap.hatNotes[static_cast<std::size_t>(row.slot)];
    else if (row.kind == 2 && row.lane == 3 && row.slot >= 0 && row.slot <= 3)
        note = noteMap.tomNotes[static_cast<std::size_t>(row.slot)];
    g.setColour(pc(noteMap.mode == 3 ? textBright : text));
    g.setFont(body);
    // The number ends 3 px before the arrow's column.
    g.drawText(PianoRoll::noteText(note), x, y, w - m - std::min(w - m, 3), h, juce::Justification::centredRight, true);
}

void MidiView::paintLabels(juce::Graphics& g) const
{
    const juce::Font body = widgets::makeFont({14.0f, 400});
    // The toggle's visibility, set by placeCcToggle, decides whether the row is drawn, so text and
    // control appear together.
    if (ccToggle->isVisible()) {
        g.setColour(pc(textBright));
        g.setFont(body);
        g.drawText("Hi-hat openness", ccRow, juce::Justification::centredLeft, true);
        const juce::Font small = widgets::makeFont({10.5f, 800});
        const juce::String pill = "CC" + juce::String(noteMap.opennessCc);
        int w = static_cast<int>(std::ceil(widgets::textWidth(small, pill.toRawUTF8()).width)) + 16;
        // The pill is right-aligned 6 px before the toggle: a 262 px row leaves 262 - 40 - 6 =
        // 216, and a wider pill is cut to that.
        const int room = std::max(ccRow.getWidth() - ccToggle->getWidth() - 6, 0);
        w = std::min(w, room);
        const juce::Rectangle<int> box(ccRow.getX() + room - w, ccRow.getY() + 5, std::max(w, 0),
                                       std::max(ccRow.getHeight() - 10, 0));
        if (!box.isEmpty()) {
            widgets::paintRoundedBox(g, bgInset, border, box.toFloat(), std::min(box.getHeight() / 2.0f, 6.0f));
            g.setColour(pc(text));
            g.setFont(small);
            g.drawText(pill, box, juce::Justification::centred, true);
        }
    }
    // Repeats the height steps of layoutInputOutput so that each text is level with its control.
    // For a 112 px card the first label starts 34 px down and the second 68 px down, each 34 px
    // high.
    const auto labels = [&](juce::Rectangle<int> card, const char* first, const char* second) {
        const int hh = std::max(card.getHeight() - 20, 0);
        const int t = std::min(hh, 24);
        const int r1 = std::min(hh - t, 34);
        const int x = card.getX() + 12, w = std::max(card.getWidth() - 24, 0), y = card.getY() + t + 10;
        g.setColour(pc(textBright));
        g.setFont(body);
        g.drawText(first, x, y, w, r1, juce::Justification::centredLeft, true);
        if (second != nullptr)
            g.drawText(second, x, y + r1, w, std::min(hh - t - r1, 34), juce::Justification::centredLeft, true);
    };
    labels(inputPanel, "Trigger from MIDI", "Channel");
    // The same condition shows the clip control in layoutInputOutput; if the two differ, a label
    // stands without its control or the reverse.
    labels(outputPanel, "Virtual MIDI port", autoArtAvailable || kitView() ? "MIDI clip" : nullptr);
}

}  // namespace kv6::ui::midiview
