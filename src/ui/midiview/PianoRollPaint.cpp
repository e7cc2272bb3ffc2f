// The piano roll's painting, in its fixed layer order: panel, toolbar texts, tempo
// corner, ruler, lane column, grid with rows, lines, notes and overlays, velocity lane
// and overview bar. It reads the roll's state and changes nothing.
#include "ui/midiview/NoteNames.h"
#include "ui/midiview/PianoRoll.h"
#include "ui/midiview/RollWords.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kv6::ui::midiview {

namespace {


juce::Colour P(int role) { return Theme::get().colour(role); }
// The given alpha replaces the one the palette colour carries. It isn't multiplied with it, so a
// translucent role can become more opaque here.
juce::Colour P(int role, std::uint8_t alpha) { return Theme::get().colour(role).withAlpha(alpha); }

bool blackKey(int note)
{
    // The remainder of a negative number is negative in C++, so 12 is added before the second
    // modulo: -11 becomes 1, a black key, instead of matching nothing.
    const int k = ((note % 12) + 12) % 12;
    return k == 1 || k == 3 || k == 6 || k == 8 || k == 10;
}

std::uint8_t alphaOf(float a)
{
    // Both ends are settled before the cast, so a value outside 0..1 can't wrap round in eight
    // bits. 0.5 gives 127.5 and rounds to 128.
    if (a >= 1.0f)
        return 255;
    if (a <= 0.0f)
        return 0;
    return static_cast<std::uint8_t>(std::lround(a * 255.0f));
}

// std::round sends halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3. Positive and
// negative lane offsets are thus rounded alike.
int roundHalfAway(double v) { return static_cast<int>(std::round(v)); }

juce::String lengthText(std::int64_t length, double rate)
{
    // A rate below 1 counts as unknown and gives 0 ms rather than a division by zero. 22,050
    // samples at 44,100 give 500 ms.
    const double ms = rate >= 1.0 ? static_cast<double>(length) * 1000.0 / rate : 0.0;
    char text[64];
    // The switch lies at 999.5 because anything from there on would round up to "1000 ms". 999.6
    // ms reads "1.000 s" instead.
    if (ms < 999.5)
        std::snprintf(text, sizeof text, "%d ms", static_cast<int>(std::lround(ms)));
    else
        std::snprintf(text, sizeof text, "%.3f s", ms / 1000.0);
    return text;
}

// A rounded box or ring filled in three bands: the rounded ends through a path clipped
// to their strips, the straight middle as rectangles. Thousands of tall note boxes would
// otherwise each build an edge table of their whole height.
void fillRoundedBox(juce::Graphics& g, juce::Rectangle<float> box, float r)
{
    // When the two rounded ends nearly meet, there is no straight middle worth splitting off. With
    // a radius of 4, boxes up to 10 pixels high are filled in one go.
    if (box.getHeight() <= 2.0f * r + 2.0f) {
        g.fillRoundedRectangle(box, r);
        return;
    }
    juce::Path p;
    p.addRoundedRectangle(box, r);
    for (const auto strip : {box.withHeight(r), box.withTrimmedTop(box.getHeight() - r)}) {
        // The saved state ends with each pass of the loop. Without it the second strip would be
        // clipped to the first, and the lower end would not appear.
        juce::Graphics::ScopedSaveState state(g);
        g.reduceClipRegion(strip.getSmallestIntegerContainer().getIntersection(strip.toNearestIntEdges()));
        g.fillPath(p);
    }
    g.fillRect(box.withTrimmedTop(r).withTrimmedBottom(r));
}

// The ring between box grown by `inner` and by `outer` (radii r + inner, r + outer).
void fillRing(juce::Graphics& g, juce::Rectangle<float> box, float r, float inner, float outer)
{
    const auto o = box.expanded(outer), i = box.expanded(inner);
    juce::Path p;
    p.addRoundedRectangle(o, r + outer);
    p.addRoundedRectangle(i, r + inner);
    // Even-odd filling leaves the inner rectangle empty. Both outlines run the same way round, so
    // non-zero winding would fill the whole shape.
    p.setUsingNonZeroWinding(false);
    // The outer radius is also the depth at which the inner outline becomes straight: the inner
    // box starts outer - inner lower, and its radius is smaller by the same amount.
    const float cap = r + outer;
    if (o.getHeight() <= 2.0f * cap + 2.0f) {
        g.fillPath(p);
        return;
    }
    for (const auto strip : {o.withHeight(cap), o.withTrimmedTop(o.getHeight() - cap)}) {
        juce::Graphics::ScopedSaveState state(g);
        g.reduceClipRegion(strip.toNearestIntEdges());
        g.fillPath(p);
    }
    const float t = outer - inner;
    const auto middle = o.withTrimmedTop(cap).withTrimmedBottom(cap);
    // Between the rounded ends the ring consists of two upright bars as wide as the ring is thick,
    // for example 1.5 pixels for an inner growth of 0 and an outer of 1.5.
    g.fillRect(middle.withWidth(t));
    g.fillRect(middle.withTrimmedLeft(middle.getWidth() - t));
}

}  // namespace

// --- readings ---------------------------------------------------------------------------------

juce::Colour PianoRoll::laneColour(int lane) const
{
    // Relies on the six lane colour roles following one another from laneKick. In drum mode all
    // lanes share the second of them, and a lane number out of range takes the nearest end.
    return P(laneKick + (drumMode ? 1 : std::clamp(lane, 0, 5)));
}

float PianoRoll::laneOffset(int lane) const
{
    // A lane outside 0..5 or without a slider has no offset, so callers needn't check before
    // asking.
    if (lane < 0 || lane > 5 || veloSliders[static_cast<std::size_t>(lane)] == nullptr)
        return 0.0f;
    return veloSliders[static_cast<std::size_t>(lane)]->value();
}

// The velocity the user sees: the pending value during a velocity drag, otherwise the stored one,
// plus the lane offset. A stored 0.5 gives 64, and with an offset of +10 it shows 74. The note
// label, the note's brightness, the stem height and the status text all use this number, so they
// change together during a drag.
int PianoRoll::shownVelocity(const Note& note) const
{
    float v = note.velocity;
    for (const auto& [key, pending] : pendingVelocities)
        if (key == note.key)
            v = pending;
    // Value and offset are rounded separately before they are added, which matches the rounded
    // offset that updateVelocityDrag subtracts.
    return std::clamp(roundHalfAway(v * 127.0) + roundHalfAway(laneOffset(static_cast<int>(note.lane))), 1, 127);
}

int PianoRoll::noteSlotDuringDrag(const Note& note) const
{
    // Only selected notes in the lane being dragged preview a new slot. The others keep what is
    // stored in drum.
    if (dragKind != DragKind::MoveNotes || subRowDelta == 0 || static_cast<int>(note.lane) != dragLane ||
        !isSelected(note.key))
        return note.drum;
    const int lane = static_cast<int>(note.lane);
    const int units = rowUnits(lane);
    const int s = clickSubRow(lane, note.drum, note.measure);
    const int moved = units > 1 ? std::clamp(s + subRowDelta, 0, units - 1) : 0;
    // When the clamp leaves the note where it was, its stored value is returned, not the computed
    // slot. In a lane of three, slot 2 dragged by +1 stays at 2, and the note is not shown as if
    // it had been given a slot of its own.
    return moved == s ? note.drum : moved;
}

bool PianoRoll::isSelected(const edit::HitKey& key) const
{
    // A linear search that painting repeats for each note, so its cost grows with the number of
    // notes times the size of the selection.
    return std::find(edits.selection.begin(), edits.selection.end(), key) != edits.selection.end();
}

juce::Rectangle<float> PianoRoll::stemRect(const Note& note) const
{
    std::int64_t t = note.time;
    // A plain move takes the stem along, while a copy drag leaves it at the original note.
    if (dragKind == DragKind::MoveNotes && !copyDrag && isSelected(note.key))
        t = std::max<std::int64_t>(0, t + timeDelta);
    const float x = timeToX(t) - 1.5f;
    const float v = static_cast<float>(shownVelocity(note));
    // Three pixels stay free at the top for the dot on the stem. In a lane 106 pixels high,
    // velocity 127 starts 3 pixels down and velocity 64 about 52.6. Velocity drags use this same
    // rectangle to find the stem under the pointer.
    const float top = static_cast<float>(velArea.getY()) + 3.0f + (1.0f - v / 127.0f) * static_cast<float>(velArea.getHeight() - 6);
    return {x, top, 3.0f, static_cast<float>(velArea.getBottom()) - 2.0f - top};
}

float PianoRoll::rowTop(int row) const
{
    // Adds up the heights of the rows above, since expanded lanes are several units tall. With a
    // row height of 20 and a first lane of three units, row 1 starts 60 pixels down. A negative
    // row gives the top of the grid.
    float top = static_cast<float>(gridArea.getY());
    for (int i = 0; i < row && i < static_cast<int>(rows.size()); ++i)
        top += static_cast<float>(rowHeight * rowUnits(static_cast<int>(rows[static_cast<std::size_t>(i)])));
    return top;
}

// Asking for one row past the last adds up the whole list, which is the bottom edge of the rows.
float PianoRoll::rowsBottom() const { return rowTop(static_cast<int>(rows.size())); }

std::pair<std::int64_t, std::int64_t> PianoRoll::shownRange(bool& on) const
{
    // During a ruler drag the range comes from the live anchor and end, since rangeStart and
    // rangeEnd change only on release. An anchor of 9000 dragged back to 4000 is returned as 4000
    // to 9000. Until the pointer has really moved, the stored range stays on show.
    if (dragKind == DragKind::Ruler && moved) {
        const std::int64_t a = std::max<std::int64_t>(rangeAnchor, 0), b = std::max<std::int64_t>(rangeDragEnd, 0);
        on = a != b;
        return {std::min(a, b), std::max(a, b)};
    }
    on = rangeOn;
    return {rangeStart, rangeEnd};
}

juce::String PianoRoll::statusText() const
{
    const auto rate = model.backend->sampleRate();
    // 44,100 stands in when the backend reports no rate, so the clock time under the pointer can
    // still be worked out.
    const double backendRate = rate > 0 ? static_cast<double>(rate) : 44100.0;
    if (!edits.selection.empty()) {
        // The last key added is the one described. If its note is no longer in the list, the text
        // falls through to the pointer position.
        const auto primary = edits.selection.back();
        const auto it = std::find_if(notes.begin(), notes.end(), [&](const Note& n) { return n.key == primary; });
        if (it != notes.end()) {
            const Note& n = *it;
            const int lane = std::clamp(static_cast<int>(n.lane), 0, 5);
            juce::String text;
            if (edits.selection.size() >= 2)
                text << static_cast<int>(edits.selection.size()) << juce::String::fromUTF8(" NOTES \xC2\xB7 ");
            text << kRollLaneNames[lane] << juce::String::fromUTF8(" \xC2\xB7 ");
            // In a copy drag the original stays where it is, so its stored slot is named and not
            // the one the copy is heading for.
            const int slot = copyDrag ? n.drum : noteSlotDuringDrag(n);
            int midiNote = noteMap.laneNotes[static_cast<std::size_t>(lane)].note;
            if (lane == 2 && noteMap.hatAuto != 0) {
                int i = slot >= 0 && slot <= 2 ? slot : -1;
                // Without a valid slot, the measured value picks one: below the first split is 0,
                // below the second is 1, the rest is 2. A negative measure leaves the slot open,
                // so no word is added and the lane's own note is shown.
                if (i < 0 && n.measure >= 0.0f)
                    i = n.measure < noteMap.hatSplits[0] ? 0 : n.measure < noteMap.hatSplits[1] ? 1 : 2;
                if (i >= 0) {
                    text << kHatSlotWords[i] << " ";
                    midiNote = noteMap.hatNotes[static_cast<std::size_t>(i)];
                }
            } else if (lane == 3 && noteMap.tomsAuto != 0) {
                int i = slot >= 0 && slot <= 3 ? slot : -1;
                // A measure of exactly 0 is taken as slot 2 before the splits are tried. Otherwise
                // it would count as a very low frequency and fall below the first split.
                if (i < 0 && n.measure >= 0.0f)
                    i = n.measure == 0.0f ? 2 : n.measure < noteMap.tomSplitsHz[0] ? 0 : n.measure < noteMap.tomSplitsHz[1] ? 1 : n.measure < noteMap.tomSplitsHz[2] ? 2 : 3;
                if (i >= 0) {
                    text << kTomSlotWords[i] << " ";
                    midiNote = noteMap.tomNotes[static_cast<std::size_t>(i)];
                }
            }
            text << juce::String::fromUTF8(noteName(midiNote).c_str()) << " " << midiNote;
            std::int64_t t = n.time;
            if (dragKind == DragKind::MoveNotes && !copyDrag && isSelected(n.key))
                t = std::max<std::int64_t>(0, t + timeDelta);
            text << juce::String::fromUTF8(" \xC2\xB7 ")
                 << (rulerMode == 1 ? grid::formatMinutesSeconds(t, tempo.sampleRate) : grid::formatBarsBeats(t, tempo));
            text << juce::String::fromUTF8(" \xC2\xB7 VEL ") << shownVelocity(n);
            // A note without a length is given as 20 ms: 882 samples at 44,100, which is also the
            // value used when the rate is unknown.
            std::int64_t length = n.length > 0 ? n.length : (rate >= 1 ? static_cast<std::int64_t>(0.02 * rate) : 882);
            if (dragKind == DragKind::NoteLength && isSelected(n.key))
                length = std::max<std::int64_t>(length + lengthDelta, 32);
            text << juce::String::fromUTF8(" \xC2\xB7 ") << lengthText(length, rate >= 1 ? static_cast<double>(rate) : 0.0);
            if (n.muted)
                text << juce::String::fromUTF8(" \xC2\xB7 MUTED");
            return text;
        }
    }
    // mousePos outlives the pointer's visit, so hovering has to be true before it is read.
    if (hovering && gridArea.toFloat().contains(mousePos)) {
        const std::int64_t t = std::max<std::int64_t>(0, xToTime(mousePos.x));
        const std::string bars = grid::formatBarsBeats(t, tempo);
        const std::string clock = grid::formatMinutesSeconds(t, rulerMode == 1 ? tempo.sampleRate : backendRate);
        // Both readings are shown, with the one that matches the ruler's mode first.
        const std::string joined = rulerMode == 1 ? clock + " \xC2\xB7 " + bars : bars + " \xC2\xB7 " + clock;
        return juce::String::fromUTF8(joined.c_str());
    }
    return {};
}

// --- layers -----------------------------------------------------------------------------------

void PianoRoll::paint(juce::Graphics& g)
{
    const auto& theme = Theme::get();
    const auto bounds = getLocalBounds().toFloat();
    widgets::paintRoundedBox(g, bgPanel, border, bounds, static_cast<float>(theme.radiusCard));
    // Restores the clip when paint returns, so the rounded limit set below applies to this
    // component's own layers.
    juce::Graphics::ScopedSaveState clipped(g);
    // The rounded clip as whole-pixel rows: a path clip would make every one of thousands
    // of note fills intersect an edge table of the whole panel.
    const auto inner = getLocalBounds().reduced(1);
    // One less than the card's radius, because the inner area is 1 pixel smaller on each side. The
    // limit of half the shorter side keeps the corner rows from overlapping in a tiny panel.
    const int radius = std::clamp(theme.radiusCard - 1, 0, std::min(inner.getWidth(), inner.getHeight()) / 2);
    juce::RectangleList<int> clip;
    if (inner.getHeight() > 2 * radius)
        clip.add(inner.withTrimmedTop(radius).withTrimmedBottom(radius));
    for (int i = 0; i < radius; ++i) {
        const double dy = radius - i - 0.5;
        // How far the corner circle cuts into this pixel row, measured at the row's middle. For a
        // radius of 8 the first row has dy = 7.5, the root gives about 2.78, and the inset is 5
        // pixels.
        const int inset = static_cast<int>(std::lround(radius - std::sqrt(std::max(0.0, static_cast<double>(radius) * radius - dy * dy))));
        const int w = inner.getWidth() - 2 * inset;
        if (w <= 0)
            continue;
        // The same inset serves a row counted from the top and its mirror image counted from the
        // bottom.
        clip.add({inner.getX() + inset, inner.getY() + i, w, 1});
        clip.add({inner.getX() + inset, inner.getBottom() - 1 - i, w, 1});
    }
    g.reduceClipRegion(clip);
    paintToolbarTexts(g);
    g.setColour(P(textMuted));
    g.setFont(widgets::makeFont({10.5f, 800, 1.5f}));
    char corner[64];
    std::snprintf(corner, sizeof corner, "%.1f BPM  %d/%d", tempo.bpm, tempo.numerator, tempo.denominator);
    g.drawText(corner, cornerArea.withTrimmedLeft(12).withWidth(std::max(cornerArea.getWidth() - 24, 0)),
               juce::Justification::centredLeft, true);
    paintRuler(g);
    paintLaneColumn(g);
    paintGrid(g);
    paintVelocityLane(g);
    paintOverview(g);
}

void PianoRoll::paintToolbarTexts(juce::Graphics& g) const
{
    g.setColour(P(textMuted));
    g.setFont(widgets::makeFont({10.5f, 800, 1.5f}));
    g.drawText("SNAP", snapCaptionArea, juce::Justification::centredLeft, true);
    // The caption has no component of its own, so it has to follow the visibility of the tempo
    // field it stands beside.
    if (tempoLabel.isVisible())
        g.drawText("BPM", bpmCaptionArea, juce::Justification::centredLeft, true);
    g.setColour(P(text));
    g.setFont(widgets::makeFont({12.0f, 700, 1.0f}));
    g.drawText(statusText(), statusArea, juce::Justification::centredRight, true);
    const int span = toolbarArea.getWidth() - 16;
    // A toolbar of 16 pixels or less would give a line of zero or negative width.
    if (span > 0) {
        g.setColour(P(borderSoft));
        g.fillRect(toolbarArea.getX() + 8, toolbarArea.getBottom() - 1, span, 1);
    }
}

void PianoRoll::paintRuler(juce::Graphics& g) const
{
    {
        // The clip ends with this inner block. The border below starts at the corner area, to the
        // left of the ruler, and would be cut off inside it.
        juce::Graphics::ScopedSaveState state(g);
        g.reduceClipRegion(rulerArea);
        g.setColour(P(bgRaised));
        g.fillRect(rulerArea);
        const float top = static_cast<float>(rulerArea.getY()), bottom = static_cast<float>(rulerArea.getBottom());
        const float height = bottom - top;
        bool on = false;
        const auto [a, b] = shownRange(on);
        // The range lies under the ticks and labels drawn later, so they stay readable on it. The
        // same pair of times tints the grid and the velocity lane.
        if (on && samplesPerPixel > 0.0) {
            const float x0 = timeToX(a), x1 = timeToX(b);
            g.setColour(P(accentSoft));
            g.fillRect(x0, top, x1 - x0, height);
            g.setColour(P(accent, 0xE6));
            g.fillRect(x0 - 0.5f, top, 1.5f, height);
            g.fillRect(x1 - 1.0f, top, 1.5f, height);
            g.fillRect(x0, top, x1 - x0, 2.0f);
        }
        const ViewSpan view = viewSpan();
        const auto rate = model.backend->sampleRate();
        const auto ticks = rulerMode == 1 ? grid::timeModeTicks(view, rate > 0 ? rate : 44100.0) : grid::buildBarTicks(view, tempo);
        // Beats are labelled once they are at least 30 pixels apart. At 22,050 samples per beat, a
        // zoom of 500 gives 44 pixels and labels, and a zoom of 1,000 gives 22 and none.
        const bool beatLabels =
            rulerMode == 0 && samplesPerPixel > 0.0 && tempo.samplesPerMeterBeat() / samplesPerPixel >= 30.0;
        const juce::Font tickFont = widgets::makeFont({10.5f, 400, 0.0f});
        g.setFont(tickFont);
        for (const auto& t : ticks) {
            const float x = timeToX(t.time);
            // Cutting off the fraction puts the line on a whole pixel, so it stays sharp instead
            // of being spread over two columns.
            const int ix = static_cast<int>(x);
            if (t.isBar) {
                g.setColour(P(border));
                g.fillRect(static_cast<float>(ix), top + 6.0f, 1.0f, height - 6.0f);
            } else {
                g.setColour(P(borderSoft));
                g.fillRect(static_cast<float>(ix), bottom - 6.0f, 1.0f, 6.0f);
            }
            if (t.label) {
                g.setColour(P(text));
                // A bar reads "3:1" while its beats are labelled too, and plain "3" when they are
                // too close together.
                const juce::String label = rulerMode == 1
                                               ? juce::String(grid::formatMinutesSeconds(t.time, rate > 0 ? rate : 44100.0))
                                               : juce::String(t.bar) + (beatLabels ? ":1" : "");
                g.drawText(label, ix + 4, static_cast<int>(top) + 2, 64, static_cast<int>(height) - 4,
                           juce::Justification::centredLeft, true);
            } else if (!t.isBar && beatLabels) {
                g.setColour(P(textMuted));
                g.drawText(juce::String(t.bar) + ":" + juce::String(t.beat), ix + 3, static_cast<int>(top) + 2, 40,
                           static_cast<int>(height) - 4, juce::Justification::centredLeft, true);
            }
        }
        // A negative cursor time means there is no cursor to show. The playhead below follows the
        // same rule.
        if (cursorTime >= 0) {
            const float x = timeToX(cursorTime);
            juce::Path p;
            p.addTriangle(x - 4.0f, top + 1.0f, x + 4.0f, top + 1.0f, x, top + 7.0f);
            g.setColour(P(textMuted));
            g.fillPath(p);
        }
        if (shownPlayhead >= 0) {
            const float x = timeToX(shownPlayhead);
            juce::Path p;
            p.addTriangle(x - 5.0f, bottom - 9.0f, x + 5.0f, bottom - 9.0f, x, bottom - 1.0f);
            g.setColour(P(accent));
            g.fillPath(p);
        }
    }
    g.setColour(P(border));
    g.fillRect(cornerArea.getX(), rulerArea.getBottom() - 1, rulerArea.getRight() - cornerArea.getX(), 1);
}

void PianoRoll::paintNoteChip(juce::Graphics& g, const NoteChip& chip) const
{
    // The text gets its measured width, rounded up so the last letter isn't shortened, but no more
    // than the chip offers.
    const int w = std::min(chip.bounds.getWidth(), static_cast<int>(std::ceil(chip.textWidth)));
    g.drawText(chip.text, chip.bounds.getX(), chip.bounds.getY(), w, chip.bounds.getHeight(),
               juce::Justification::centredLeft, true);
    // The arrow needs 12 pixels beyond the text, and it appears only when a change handler is set,
    // so it isn't offered where picking a note would lead nowhere.
    if (static_cast<float>(chip.bounds.getWidth()) >= chip.textWidth + 12.0f && onLaneNoteChange) {
        // The arrow is sized from the current font, so the caller has to set the chip font before
        // calling.
        const float h = g.getCurrentFont().getHeight();
        const float cx = static_cast<float>(chip.bounds.getX()) + chip.textWidth + 7.5f;
        const float cy = static_cast<float>(chip.bounds.getY()) + static_cast<float>(chip.bounds.getHeight()) * 0.5f;
        const float hw = 0.18f * h, hh = 0.12f * h;
        juce::Path p;
        p.addTriangle(cx - hw, cy - hh, cx + hw, cy - hh, cx, cy + hh);
        g.setColour(P(textMuted));
        g.fillPath(p);
    }
    // Puts the text colour back after the arrow. The loop over the chips of an unsplit lane sets
    // it once beforehand and depends on this.
    g.setColour(P(text));
}

void PianoRoll::paintLaneColumn(juce::Graphics& g) const
{
    {
        juce::Graphics::ScopedSaveState state(g);
        g.reduceClipRegion(labelArea);
        g.setColour(P(bgPanel));
        g.fillRect(labelArea);
        const int cx = labelArea.getX(), cw = labelArea.getWidth();
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const int lane = static_cast<int>(rows[r]);
            const int top = static_cast<int>(rowTop(static_cast<int>(r)));
            const int units = rowUnits(lane);
            const int h = rowHeight * units;
            const juce::Colour colour = laneColour(lane);
            // Only lanes 2 and 3 can be divided, and only while their automatic mode is on. Others
            // have no triangle, and their name starts 10 pixels further left.
            const bool articulated = (lane == 2 && noteMap.hatAuto != 0) || (lane == 3 && noteMap.tomsAuto != 0);
            const bool split = articulated && units > 1;
            g.setColour(P(blackKey(laneNotes[static_cast<std::size_t>(lane)]) ? bgInset : bgRaised));
            g.fillRect(cx, top, cw, h);
            g.setColour(colour);
            g.fillRect(cx, top, 4, h);
            // A faint wash of the lane's colour marks a row that contains a selected note,
            // including one that is scrolled out of sight.
            if (std::any_of(edits.selection.begin(), edits.selection.end(), [&](const edit::HitKey& k) { return k.lane == lane; })) {
                g.setColour(colour.withAlpha(static_cast<std::uint8_t>(0x1A)));
                g.fillRect(cx, top, cw, h);
            }
            const int labelX = cx + (articulated ? 22 : 12);
            const int labelW = std::max(0, cw - (articulated ? 88 : 78));
            // mouseDown works out this position again to find the triangle, so a change here has
            // to be made there as well.
            const int nameLine = split ? top + 9 : top + h / 2 - 14;
            if (articulated) {
                const float left = static_cast<float>(cx + 6), t = static_cast<float>(nameLine + 2);
                juce::Path p;
                // The triangle points down for an open lane and to the right for a closed one.
                if (laneExpanded[static_cast<std::size_t>(lane)])
                    p.addTriangle(left + 2, t + 3.5f, left + 10, t + 3.5f, left + 6, t + 9.5f);
                else
                    p.addTriangle(left + 3.5f, t + 2, left + 3.5f, t + 10, left + 9.5f, t + 6);
                g.setColour(P(text));
                g.fillPath(p);
            }
            g.setColour(colour);
            g.setFont(widgets::makeFont({16.0f, 700, 1.0f}));
            g.drawText(kRollLaneNames[lane], labelX, nameLine, labelW, 16, juce::Justification::centredLeft, true);
            const auto chips = noteChips(static_cast<int>(r));
            const juce::Font chipFont = widgets::makeFont({10.5f, 400, 0.0f});
            if (!split) {
                g.setColour(P(text));
                g.setFont(chipFont);
                for (const auto& c : chips)
                    paintNoteChip(g, c);
            } else {
                // The header of a split lane is 34 pixels high, and this line is its last pixel
                // row.
                g.setColour(P(borderSoft));
                g.fillRect(cx + 4, top + 33, cw - 4, 1);
                // Stops at whichever runs out first, slots or chips, so the index below stays
                // inside the list.
                for (int i = 0; i < units && i < static_cast<int>(chips.size()); ++i) {
                    g.setColour(P(text));
                    g.setFont(chipFont);
                    paintNoteChip(g, chips[static_cast<std::size_t>(i)]);
                    const auto [bt, bb] = slotBand(static_cast<int>(r), lane, i);
                    // The slot's word takes the 12 pixels above the band's middle, so bands under
                    // 24 pixels have no room for it and show just the chip.
                    if (bb - bt >= 24.0f) {
                        g.setColour(colour.withAlpha(static_cast<std::uint8_t>(0xD9)));
                        g.setFont(widgets::makeFont({10.5f, 800, 1.5f}));
                        g.drawText(lane == 2 ? kHatSlotWords[std::min(i, 2)] : kTomSlotWords[std::min(i, 3)], labelX + 2,
                                   static_cast<int>((bt + bb) * 0.5f) - 12, labelW - 2, 12, juce::Justification::centredLeft,
                                   true);
                    }
                    // Slots are stacked from the bottom up, so the line under slot i separates it
                    // from slot i - 1. The lowest slot needs none, as the row's own border lies
                    // there.
                    if (i > 0) {
                        g.setColour(P(borderSoft));
                        g.fillRect(cx + 4, static_cast<int>(bb), cw - 4, 1);
                    }
                }
            }
            // The offset needs 34 pixels of height. A split lane has that in its header however
            // low its rows are.
            if (rowHeight >= 34 || split) {
                const int H = split ? 34 : h;
                const float o = laneOffset(lane);
                const int rounded = roundHalfAway(o);
                // The colour follows the exact offset and the text the rounded one, so 0.3 reads
                // "0" but already appears in the lane's colour.
                g.setColour(std::abs(o) > 0.01f ? colour : P(textMuted));
                g.setFont(widgets::makeFont({10.0f, 700, 0.0f}));
                g.drawText((rounded > 0 ? "+" : "") + juce::String(rounded), cx + cw - 62, top + H / 2 - 17, 54, 10,
                           juce::Justification::centredRight, true);
            }
            g.setColour(P(borderSoft));
            g.fillRect(cx, top + h - 1, cw, 1);
        }
    }
    // Drawn after the clip is lifted, because the line runs from the ruler down to the end of the
    // velocity lane, beyond the label area.
    g.setColour(P(border));
    g.fillRect(labelArea.getX() + labelArea.getWidth() - 1, rulerArea.getY(), 1, velArea.getBottom() - rulerArea.getY());
}

void PianoRoll::paintNote(juce::Graphics& g, const Note& note, bool ghost) const
{
    // In a plain move the selected notes themselves are shifted. In a copy drag they stay put, and
    // the second pass from paintGrid draws them shifted as ghosts.
    const bool moving = ghost || (dragKind == DragKind::MoveNotes && !copyDrag && isSelected(note.key));
    const auto it = std::find(rows.begin(), rows.end(), note.lane);
    // A note whose lane has no row is left out, unless it is being moved: then it is shown in the
    // row the clamp below gives it.
    if (it == rows.end() && !moving)
        return;
    int row = it == rows.end() ? -1 : static_cast<int>(it - rows.begin());
    if (moving && !rows.empty())
        row = std::clamp(row + rowDelta, 0, static_cast<int>(rows.size()) - 1);
    // Slot and band follow the row the note is shown in, while its colour further down still comes
    // from its own lane.
    const int rowLane = row >= 0 ? static_cast<int>(rows[static_cast<std::size_t>(row)]) : static_cast<int>(note.lane);
    std::int64_t t = moving ? std::max<std::int64_t>(0, note.time + timeDelta) : note.time;
    std::int64_t length = note.length > 0 ? note.length : defaultNoteLength();
    if (dragKind == DragKind::NoteLength && isSelected(note.key))
        length = std::max<std::int64_t>(length + lengthDelta, 32);
    const float x = timeToX(t);
    // Even the shortest note is 7 pixels wide, so it can still be seen and grabbed when zoomed far
    // out.
    const float w = std::max(7.0f, static_cast<float>(std::max<double>(static_cast<double>(length), 1.0) / samplesPerPixel));
    const int slot = ghost || !copyDrag ? noteSlotDuringDrag(note) : note.drum;
    const auto [bt, bb] = slotBand(row, rowLane, slotFor(noteMap, rowLane, slot, rowUnits(rowLane), note.measure));
    const float H = bb - bt;
    // Taller bands get more air above and below: 48 pixels leave a box of 36, 24 leave 16, and 18
    // leave 14.
    const float inset = H >= 40.0f ? 6.0f : H >= 22.0f ? 4.0f : 2.0f;
    const juce::Rectangle<float> box(x, bt + inset, w, H - 2.0f * inset);
    // Notes outside the visible width end here, before the costly paths and text. This matters
    // because the whole list is gone through on each repaint.
    if (box.getRight() < static_cast<float>(gridArea.getX()) || box.getX() > static_cast<float>(gridArea.getRight()))
        return;
    const auto& theme = Theme::get();
    const int v = shownVelocity(note);
    // The radius can't exceed half the box height, so flat notes become pills.
    const float r = std::min(box.getHeight() / 2.0f, static_cast<float>(theme.radiusSmall));
    const juce::Colour lane = laneColour(static_cast<int>(note.lane));
    const bool selected = isSelected(note.key);
    if (note.muted) {
        g.setColour(lane.withAlpha(static_cast<std::uint8_t>(selected ? 0xE6 : 0x8C)));
        g.drawRoundedRectangle(box.getX() + 0.5f, box.getY() + 0.5f, std::max(box.getWidth() - 1.0f, 0.0f),
                               std::max(box.getHeight() - 1.0f, 0.0f), r, 1.0f);
        const float s = std::min({box.getWidth() - 2.0f, box.getHeight() - 2.0f, 13.0f});
        // From 36 pixels on, the mute symbol moves to the right edge, which leaves the left free
        // for the velocity number. In narrower boxes it sits in the middle.
        const float cxs = box.getWidth() >= 36.0f ? box.getRight() - s / 2.0f - 3.0f : box.getCentreX();
        const float left = cxs - s / 2.0f, top = box.getCentreY() - s / 2.0f;
        g.setColour(lane);
        // Below 10 pixels the loudspeaker would be unreadable, so a plain cross takes its place,
        // and when no space is left nothing is drawn.
        if (s >= 10.0f) {
            juce::Path speaker;
            speaker.startNewSubPath(left, top + 0.35f * s);
            speaker.lineTo(left + 0.25f * s, top + 0.35f * s);
            speaker.lineTo(left + 0.5f * s, top + 0.12f * s);
            speaker.lineTo(left + 0.5f * s, top + 0.88f * s);
            speaker.lineTo(left + 0.25f * s, top + 0.65f * s);
            speaker.lineTo(left, top + 0.65f * s);
            speaker.closeSubPath();
            g.fillPath(speaker);
            g.drawLine(left + 0.65f * s, top + 0.32f * s, left + s, top + 0.68f * s, 1.2f);
            g.drawLine(left + 0.65f * s, top + 0.68f * s, left + s, top + 0.32f * s, 1.2f);
        } else if (s > 0.0f) {
            g.drawLine(left, top, left + s, top + s, 1.0f);
            g.drawLine(left, top + s, left + s, top, 1.0f);
        }
    } else {
        // Light themes have no glow, except for a colour-safe one. Its strength rises with the
        // velocity, to a quarter of the lane's alpha at 127, and the outer ring has half of that.
        if (!theme.isLight() || theme.colourSafe()) {
            const float glow = 0.25f * static_cast<float>(v) / 127.0f;
            const float A = lane.getFloatAlpha();
            // Each 1.5 px ring as the area between two rounded rectangles: the pixels of
            // the stroke, without building a stroke outline per note.
            g.setColour(lane.withAlpha(alphaOf(A * glow)));
            fillRing(g, box, r, 0.0f, 1.5f);
            g.setColour(lane.withAlpha(alphaOf(A * glow * 0.5f)));
            fillRing(g, box, r, 1.5f, 3.0f);
        }
        const juce::Colour overlay = P(glowPale);
        // Louder notes are paler: the share of the overlay grows from about 0.10 to 0.24 at
        // velocity 127.
        const float k = 0.10f + 0.14f * static_cast<float>(v) / 127.0f;
        const auto overlayAlpha = static_cast<std::uint8_t>(std::min(255.0f, overlay.getAlpha() * k));
        // A ghost is filled at alpha 140 of 255, which sets the copy apart from the solid
        // original.
        g.setColour(lane.withAlpha(static_cast<std::uint8_t>(ghost ? 140 : 255)).overlaidWith(overlay.withAlpha(overlayAlpha)));
        fillRoundedBox(g, box, r);
    }
    if (selected) {
        g.setColour(P(accent));
        g.drawRoundedRectangle(box.expanded(0.5f), r + 0.5f, 1.6f);
    }
    // The number needs 26 pixels of width, or 48 in a muted note, where the loudspeaker takes up
    // part of the box.
    if (box.getWidth() >= (note.muted ? 48.0f : 26.0f) && box.getHeight() >= 12.0f) {
        g.setColour(note.muted ? lane : P(onAccent, 0xEB));
        g.setFont(widgets::makeFont({10.0f, 700, 0.0f}));
        g.drawText(juce::String(v), juce::roundToInt(box.getX() + 3.0f), juce::roundToInt(box.getY()),
                   std::max(0, juce::roundToInt(box.getWidth() - 6.0f)), juce::roundToInt(box.getHeight()),
                   juce::Justification::centredLeft, true);
    }
}

void PianoRoll::paintGrid(juce::Graphics& g) const
{
    juce::Graphics::ScopedSaveState state(g);
    g.reduceClipRegion(gridArea);
    g.setColour(P(plotBg));
    g.fillRect(gridArea);
    const float bottom = rowsBottom();
    // When the rows don't fill the grid, the rest is painted in the panel colour. The lines and
    // overlays that use spanBottom also end at the last row.
    if (bottom < static_cast<float>(gridArea.getBottom())) {
        g.setColour(P(bgPanel));
        g.fillRect(static_cast<float>(gridArea.getX()), bottom, static_cast<float>(gridArea.getWidth()),
                   static_cast<float>(gridArea.getBottom()) - bottom);
    }
    const float spanTop = static_cast<float>(gridArea.getY());
    const float spanBottom = std::min(bottom, static_cast<float>(gridArea.getBottom()));
    const float gx = static_cast<float>(gridArea.getX()), gw = static_cast<float>(gridArea.getWidth());
    // Row backgrounds.
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const int lane = static_cast<int>(rows[r]);
        const int units = rowUnits(lane);
        const bool split = units > 1;
        const float top = rowTop(static_cast<int>(r));
        for (int j = 0; j < units; ++j) {
            const auto [bt, bb] = slotBand(static_cast<int>(r), lane, j);
            // In a split lane, each band is shaded by its own slot's note rather than the lane's.
            // The min calls keep the index within three hat and four tom notes.
            const int n = !split ? laneNotes[static_cast<std::size_t>(lane)]
                                 : lane == 2 ? noteMap.hatNotes[static_cast<std::size_t>(std::min(j, 2))]
                                             : noteMap.tomNotes[static_cast<std::size_t>(std::min(j, 3))];
            if (blackKey(n)) {
                g.setColour(P(bgInset, 0x73));
                g.fillRect(gx, bt, gw, bb - bt);
            }
            if (j > 0) {
                g.setColour(P(border, 0x8C));
                g.fillRect(gx, bb, gw, 1.0f);
            }
        }
        // The veil over the header goes on after the bands and matches the 34 pixel header in the
        // lane column, so both sides line up.
        if (split) {
            g.setColour(P(bgPanel, 0x8C));
            g.fillRect(gx, top, gw, 34.0f);
            g.setColour(P(border, 0x8C));
            g.fillRect(gx, top + 33.0f, gw, 1.0f);
        }
        g.setColour(P(border, 0xD9));
        g.fillRect(gx, top + static_cast<float>(rowHeight * units) - 1.0f, gw, 1.0f);
    }
    bool on = false;
    const auto [a, b] = shownRange(on);
    if (on && samplesPerPixel > 0.0 && spanBottom > spanTop) {
        const float x0 = timeToX(a), x1 = timeToX(b);
        g.setColour(P(accent, 0x12));
        g.fillRect(x0, spanTop, x1 - x0, spanBottom - spanTop);
    }
    if (spanBottom > spanTop && samplesPerPixel > 0.0) {
        g.setColour(P(border, 0x8C));
        for (const auto t : grid::snapLines(viewSpan(), tempo, gridChipId() - 1))
            g.fillRect(static_cast<float>(static_cast<int>(timeToX(t))), spanTop, 1.0f, spanBottom - spanTop);
        // Bar and beat lines come after the snap lines, so they cover them where both fall on the
        // same pixel.
        for (const auto& t : buildBarTicks()) {
            g.setColour(t.isBar ? P(borderBright, 0xD9) : P(border, 0xD9));
            g.fillRect(static_cast<float>(static_cast<int>(timeToX(t.time))), spanTop, 1.0f, spanBottom - spanTop);
        }
    }
    for (const auto& n : notes)
        paintNote(g, n, false);
    // Ghosts wait until all the originals are painted, so a copy is never hidden behind another
    // note. Before the drag passes its threshold, none appear.
    if (dragKind == DragKind::MoveNotes && copyDrag && moved)
        for (const auto& n : notes)
            if (isSelected(n.key))
                paintNote(g, n, true);
    if (dragKind == DragKind::DrawNote) {
        const auto it = std::find(rows.begin(), rows.end(), drawLane);
        const int row = it == rows.end() ? -1 : static_cast<int>(it - rows.begin());
        const int lane = static_cast<int>(drawLane);
        // The new note has neither a slot nor a measured value yet, and -1 is passed for both.
        const auto [bt, bb] = slotBand(row, lane, slotFor(noteMap, lane, -1, rowUnits(lane), -1.0f));
        const std::int64_t length = drawLength >= 1 ? drawLength : defaultNoteLength();
        const float H = bb - bt;
        // The same insets and minimum width as in paintNote, so the note doesn't jump in size once
        // it is really added.
        const float inset = H >= 40.0f ? 6.0f : H >= 22.0f ? 4.0f : 2.0f;
        const juce::Rectangle<float> box(timeToX(drawStart), bt + inset,
                                         std::max(7.0f, static_cast<float>(std::max<double>(static_cast<double>(length), 1.0) / samplesPerPixel)),
                                         H - 2.0f * inset);
        g.setColour(laneColour(lane).withAlpha(static_cast<std::uint8_t>(0x99)));
        g.fillRoundedRectangle(box, std::min(box.getHeight() / 2.0f, static_cast<float>(Theme::get().radiusSmall)));
    }
    if (cursorTime >= 0 && spanBottom > spanTop) {
        const float x = timeToX(cursorTime);
        const float dashes[] = {3.0f, 3.0f};
        g.setColour(P(textMuted, 0xB2));
        g.drawDashedLine(juce::Line<float>(x, spanTop, x, spanBottom), dashes, 2, 1.0f);
    }
    if (shownPlayhead >= 0 && spanBottom > spanTop) {
        // The playhead comes after the notes and the cursor line, so neither hides it. It is 1.5
        // pixels wide and centred on its time.
        g.setColour(P(accent, 0xE6));
        g.fillRect(timeToX(shownPlayhead) - 0.75f, spanTop, 1.5f, spanBottom - spanTop);
    }
    // The band runs from the press to mousePos, which mouseDrag updates together with hovering. It
    // is shown once the drag has moved, the same condition mouseUp needs to select anything.
    if (dragKind == DragKind::RubberBand && moved && hovering) {
        const auto band = juce::Rectangle<float>(downPoint, mousePos);
        g.setColour(P(accentSoft));
        g.fillRect(band);
        g.setColour(P(accent, 0xCC));
        g.drawRect(band, 1.0f);
    }
}

void PianoRoll::paintVelocityLane(juce::Graphics& g) const
{
    g.setColour(P(border));
    g.fillRect(velHeaderArea.getX(), velHeaderArea.getY(), velHeaderArea.getWidth(), 1);
    g.setColour(P(textMuted));
    g.setFont(widgets::makeFont({11.0f, 800, 2.0f}));
    g.drawText("VELOCITY", velHeaderArea.getX() + 12, velHeaderArea.getY(), 146, velHeaderArea.getHeight(),
               juce::Justification::centredLeft, true);
    // The header text and its line are already painted at this point, so the clips that follow
    // don't cut them off.
    juce::Graphics::ScopedSaveState state(g);
    juce::RectangleList<int> area;
    if (!velLabelArea.isEmpty())
        area.add(velLabelArea);
    if (!velArea.isEmpty())
        area.add(velArea);
    // With both areas empty there is nothing to fill, and the function ends before clipping to an
    // empty list.
    if (area.isEmpty())
        return;
    g.reduceClipRegion(area);
    g.setColour(P(plotBg));
    // The fill covers the bounding box of both areas, but the clip keeps any gap between them
    // untouched.
    g.fillRect(area.getBounds());
    // Clips can only shrink, so from here on drawing is limited to the velocity area and the label
    // side keeps just its background.
    g.reduceClipRegion(velArea);
    const float top = static_cast<float>(velArea.getY()), h = static_cast<float>(velArea.getHeight());
    bool on = false;
    const auto [a, b] = shownRange(on);
    if (on && samplesPerPixel > 0.0) {
        g.setColour(P(accent, 0x12));
        g.fillRect(timeToX(a), top, timeToX(b) - timeToX(a), h);
    }
    g.setColour(P(border, 0xD9));
    // The guide line marks velocity 64, using the formula from stemRect: 1 - 64/127 is 63/127. In
    // a lane 133 pixels high it lies 63 + 3 = 66 pixels down.
    g.fillRect(velArea.getX(), static_cast<int>((h - 6.0f) * 63.0f / 127.0f + top + 3.0f), velArea.getWidth(), 1);
    g.setColour(P(borderBright, 0xD9));
    for (const auto& t : buildBarTicks())
        if (t.isBar)
            g.fillRect(timeToX(t.time), top, 1.0f, h);
    for (const auto& n : notes) {
        // This must stay the same test as takesPartInVelocityLane, or stems could be dragged that
        // aren't drawn.
        if (rows.size() > 1 && !velLaneOn[std::min<std::size_t>(n.lane, 5)])
            continue;
        const auto stem = stemRect(n);
        if (stem.getRight() < static_cast<float>(velArea.getX()) || stem.getX() > static_cast<float>(velArea.getRight()))
            continue;
        const bool selected = isSelected(n.key);
        const juce::Colour lane = laneColour(static_cast<int>(n.lane));
        // Being muted counts before being selected, so a muted note stays faint at 0.3 even in a
        // selection. Its dot still takes the accent colour.
        const float alpha = n.muted ? 0.3f : selected ? 1.0f : 0.7f;
        g.setColour(lane.withAlpha(alphaOf(alpha)));
        g.fillRect(stem);
        g.setColour(selected ? P(accent) : lane);
        // The stem starts 1.5 pixels left of the note's time, so adding 1.5 centres the 6 pixel
        // dot on that time.
        g.fillEllipse(stem.getX() + 1.5f - 3.0f, stem.getY() - 3.0f, 6.0f, 6.0f);
    }
    if (shownPlayhead >= 0) {
        g.setColour(P(accent, 0xE6));
        g.fillRect(timeToX(shownPlayhead) - 0.75f, top, 1.5f, h);
    }
}

void PianoRoll::paintOverview(juce::Graphics& g) const
{
    // An empty timeline counts as one sample long, which keeps the divisions below defined.
    const double len = timelineLength < 2 ? 1.0 : static_cast<double>(timelineLength);
    double visible = std::min(samplesPerPixel * gridWidth, len) / len;
    // The thumb stands for at least 2 percent of the timeline, as mouseDown also assumes when it
    // decides whether a press hit it.
    visible = std::clamp(visible < 0.02 ? 0.02 : visible, 0.0, 1.0);
    double position = static_cast<double>(viewStart) / len;
    // The start is held back by the visible share, so the thumb ends at the right edge at the
    // latest.
    position = position < 0.0 ? 0.0 : std::min(position, 1.0 - visible);
    const float x = static_cast<float>(overviewArea.getX() + position * overviewArea.getWidth());
    const float h = static_cast<float>(std::min(overviewArea.getHeight(), 6));
    const float y = static_cast<float>(overviewArea.getY()) + (static_cast<float>(overviewArea.getHeight()) - h) / 2.0f;
    // At least 12 pixels wide, but not past the end of the bar. On a 300 pixel bar, a 2 percent
    // thumb grows from 6 to 12 pixels, yet at the far right it starts at 294 and keeps the 6 that
    // are left.
    const float w = std::min(static_cast<float>(overviewArea.getRight()) - x,
                             std::max(static_cast<float>(visible * overviewArea.getWidth()), 12.0f));
    g.setColour(P(borderBright, 0x99));
    g.fillRoundedRectangle(x, y, w, h, std::min(h / 2.0f, static_cast<float>(Theme::get().radiusPill)));
}

}  // namespace kv6::ui::midiview
