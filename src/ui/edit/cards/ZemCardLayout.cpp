// The lane card's rows around the page's layers and stack panels, what it paints itself
// (boxes, captions, values, the PITCH triangle, the slot rows' glow and the drop
// highlights) and its own clicks.
#include "ui/edit/cards/ZemCard.h"

#include "ui/edit/cards/DropSpot.h"
#include "ui/edit/lanes/WaveStrip.h"
#include "ui/edit/samples/SamplePane.h"
#include "ui/widgets/Clicks.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::edit {

namespace {

using Rect = juce::Rectangle<int>;

// Text is measured for the layout and drawn in paint with these same specs. The PITCH triangle and
// its click strip are both placed from the caption's measured width, so a different font on one
// side would pull them apart.
const widgets::FontSpec kCaptionFont{10.5f, 800, 0.0f};
const widgets::FontSpec kValueFont{14.0f, 700, 0.0f};
const widgets::FontSpec kBlendFont{12.0f, 700, 0.0f};
const widgets::FontSpec kHzFont{10.0f, 700, 0.0f};
const widgets::FontSpec kNoticeFont{14.0f, 400, 0.0f};

// Rounds up, so a text 33.2 pixels wide reserves 34 and keeps room for its last glyph.
int widthOf(const widgets::FontSpec& spec, const char* text)
{
    return static_cast<int>(std::ceil(widgets::textWidth(widgets::makeFont(spec), text).width));
}

// Keeps widths from going negative on a narrow card: at W = 20, W - 28 is -8 and becomes 0.
int floor0(int v) { return std::max(v, 0); }

}  // namespace

// Each vertical anchor builds on the one above it (t0, d, e, o, r), so a wider gap or a taller
// block pushes down everything beneath it in the column. The result depends on the input alone;
// cardHeight only decides where the first lower box ends.
CardGeometry layoutCard(const CardLayoutInput& in, int cardHeight)
{
    CardGeometry g;
    const int W = in.width;
    const int m = std::clamp(in.mode, 0, 3);
    const int k = std::clamp(W - 28, 0, 96);
    // The notice covers y 8 to 26, so the rest starts 8 below it, at 34.
    g.t0 = in.notice ? 34 : 8;
    const int t0 = g.t0;
    g.d = t0 + in.layersGap;
    // Mode 0 has a caption row of 14 instead of 24 and pulls its slider up by 16. Without notice
    // or gaps it gives t0 = 8, d = 8, e = 107, o = 119 and, with the speed row closed, r = 185.
    g.e = g.d + 115 - (m == 0 ? 16 : 0);
    // Must match the rows placed below: mode 3 stacks four rows of 20 (80), mode 2 has the 41 high
    // ribbon, a space of 8 and three rows (41 + 8 + 60 = 109).
    g.block = m == 3 ? 80 : m == 2 ? 109 : 12;
    g.o = g.e + g.block + in.stackGap;
    g.r = g.o + (in.speedRevealed ? 122 : 66);
    const int d = g.d, e = g.e, o = g.o, R = g.r;
    const int inner = floor0(W - 28);

    g.notice = in.notice ? Rect(14, 8, inner, 18) : Rect();
    g.blendCaption = {14, t0, inner, 20};
    g.blendSlider = {14, t0 + 22, inner, 24};
    g.blendEnds = {14, t0 + 48, inner, 13};
    g.blendHotspot = {W - k - 14, t0 - 1, k, 22};
    g.layersTop = t0 + 71;

    g.articulationCaption = {14, d + 79, inner, m >= 1 ? 24 : 14};
    // The gear keeps its slot; the AUTO switch and caption take what is left of it.
    const int n = std::clamp(W - 28, 0, 20);
    // The row is shared out from right to left, and each step takes only what is left, so a narrow
    // card shrinks the caption first and then the switch. At W = 300 with a caption 30 wide, the
    // gear slot starts at 266, the switch covers 214 to 258 and the caption 178 to 208.
    const int gearSlot = W - n - 14;
    g.gear = {gearSlot + (n - 18) / 2, m == 0 ? d + 77 : d + 82, 18, 18};
    const int room = floor0(gearSlot - 14);
    const int toggleGap = std::min(8, room);
    const int toggleW = std::min(44, floor0(room - toggleGap));
    g.autoToggle = {gearSlot - toggleGap - toggleW, m == 0 ? d + 74 : d + 79, toggleW, 24};
    const int captionRoom = floor0(g.autoToggle.getX() - 14);
    const int captionGap = std::min(6, captionRoom);
    const int autoW = std::min(in.autoCaptionWidth, floor0(captionRoom - captionGap));
    g.autoCaption = {g.autoToggle.getX() - captionGap - autoW, d + 79, autoW, m >= 1 ? 24 : 14};
    if (m <= 1) {
        // Mode 1 gives up the right end of the slider for the label: at W = 300 the slider ends at
        // 182 and the label runs from 190 to 286. Modes 2 and 3 set neither rectangle, as their
        // slot rows take this place.
        g.articulationSlider = {14, e - 6, floor0(m == 1 ? W - 132 : W - 28), 24};
        g.articulationLabel = m == 1 ? Rect(W - 110, e - 3, 96, 18) : Rect();
    }
    if (m == 2)
        g.ribbon = {14, e, inner, 41};
    g.slotRows = m == 2 ? 3 : m == 3 ? 4 : 0;
    for (int i = 0; i < g.slotRows; ++i) {
        // The hat rows start below the ribbon, at e + 49, the tom rows directly at e.
        const int y = m == 3 ? e + 20 * i : e + 49 + 20 * i;
        g.slotRow[static_cast<std::size_t>(i)] = {0, y, W, 20};
        g.slotChip[static_cast<std::size_t>(i)] = {W - 132, y + 1, 118, 18};
    }
    // The stack panels start 4 below the articulation box, which ends at e + block + 8; stackGap
    // then moves the lower box down by the same amount as the PITCH rows.
    g.stackTop = e + g.block + 12;

    g.pitchCaption = {14, o + 20, inner, 14};
    g.pitchHotspot = {W - k - 14, o + 19, k, 16};
    g.pitchSlider = {14, o + 34, inner, 24};
    // Covers the caption and the triangle that paint puts after it. With a caption 34 wide the
    // strip runs from 12 to 70 and the triangle lies within 55 to 63.
    g.pitchClick = {12, o + 18, floor0(in.pitchCaptionWidth + 35 - 12 + 1), 18};
    // Counted back from the right edge: margin 14, the value, a space of 10 and the switch of 33
    // add up to the 57 plus the value width. At W = 300 and a value 40 wide, the switch covers 203
    // to 236 and the value's hotspot 246 to 286.
    const int lockX = W - in.speedValueWidth - 57;
    if (in.speedRevealed) {
        g.speedCaption = {14, o + 66, floor0(lockX - 14), 24};
        g.lockCaption = {lockX - in.lockCaptionWidth - 6, o + 66, in.lockCaptionWidth, 24};
        g.lockToggle = {lockX, o + 69, 33, 18};
        g.speedHotspot = {lockX + 43, o + 65, floor0(W - lockX - 57), 26};
        g.speedSlider = {14, o + 90, inner, 24};
    }

    // With a column width set, the tracking to stealth rows move into a second column that starts
    // at the top of the card; otherwise they follow r in the single column.
    const bool wide = in.column > 0;
    const int x2 = wide ? in.column + in.gap : 0;
    const int trackingY = wide ? 8 : R, levelY = wide ? 54 : R + 46, robinY = wide ? 94 : R + 86,
              stealthY = wide ? 130 : R + 122;
    // The wide form equals x2 + W - 58 as long as the width passed in is the column's, which
    // currentGeometry ensures. With columns of 300 and a gap of 12 the switch covers 554 to 598,
    // 14 short of the column's end at 612.
    const int toggleX = wide ? in.gap + 2 * in.column - 58 : W - 58;
    g.trackingCaption = {x2 + 14, trackingY, inner, 14};
    g.trackingHotspot = {x2 + W - k - 14, trackingY - 1, k, 16};
    g.trackingSlider = {x2 + 14, trackingY + 14, inner, 24};
    g.levelMatchCaption = {x2 + 14, levelY, inner, 28};
    const int groupW = std::min(in.levelMatchWidth, inner);
    g.levelMatchGroup = {x2 + W - 14 - groupW, levelY, groupW, 28};
    g.roundRobinCaption = {x2 + 14, robinY, inner, 24};
    g.roundRobinToggle = {toggleX, robinY, 44, 24};
    g.stealthCaption = {x2 + 14, stealthY, inner, 24};
    g.stealthToggle = {toggleX, stealthY, 44, 24};

    const bool speed = in.speedRevealed;
    // Two columns need the taller of both: the right one ends at 162, the left one 60 or 116 below
    // o. In one column the stealth row ends at r + 146 and 8 more close the card, so o + 66 + 146
    // + 8 gives o + 220.
    g.height = wide ? std::max(162, o + (speed ? 116 : 60)) : o + (speed ? 276 : 220);
    const int bottom = cardHeight > 0 ? cardHeight : g.height;
    g.blendBox = {0, 0, W, t0 + 67};
    // Starts 4 below the blend box when layersGap is 0; a larger gap opens the room for the layers
    // there.
    g.articulationBox = {0, d + 71, W, floor0(e + g.block + 8 - (d + 71))};
    g.lowerBox[0] = {0, o + 12, W, floor0(bottom - (o + 12))};
    g.lowerBox[1] = wide ? Rect(x2, 0, W, 162) : Rect();
    return g;
}

// --- the card's layout ----------------------------------------------------------------------

CardGeometry ZemCard::currentGeometry() const
{
    CardLayoutInput in;
    in.column = columnWidth;
    in.gap = columnGap;
    in.width = columnWidth > 0 ? columnWidth : getWidth();
    in.notice = !zemInfo.notice.empty();
    in.layersGap = layersGap;
    in.stackGap = stackGap;
    in.mode = static_cast<int>(routeMode);
    in.speedRevealed = speedRevealed;
    in.lockCaptionWidth = widthOf(kCaptionFont, "LOCK");
    // The value is measured as a fixed text, not as the current speed, so the LOCK switch stays in
    // place while the number changes.
    in.speedValueWidth = widthOf(kValueFont, "200 %");
    in.autoCaptionWidth = widthOf(kCaptionFont, "AUTO");
    in.pitchCaptionWidth = widthOf(kCaptionFont, "PITCH");
    in.levelMatchWidth = preferredSegmentsWidth(levelMatch);
    return layoutCard(in, getHeight());
}

// Neither the card's present width nor its height enters this figure, so it can be asked for
// before the card has its bounds.
int ZemCard::neededHeight() const { return currentGeometry().height; }

// Tests against the geometry stored by the last resized(). The outer 14 pixels on either side
// miss, though the rows span the full width. A row's bottom edge belongs to the next one: with
// rows at 100 and 120, y = 120 is row 1. Returns -1 for a miss.
int ZemCard::slotRowAt(juce::Point<int> q) const
{
    const int W = columnWidth > 0 ? columnWidth : getWidth();
    if (q.x < 14 || q.x >= W - 14)
        return -1;
    for (int i = 0; i < geometry.slotRows; ++i)
        if (q.y >= geometry.slotRow[static_cast<std::size_t>(i)].getY() &&
            q.y < geometry.slotRow[static_cast<std::size_t>(i)].getBottom())
            return i;
    return -1;
}

void ZemCard::setReservedGaps(int layers, int stack, int column, int gap)
{
    // Unchanged values skip the layout and the repaint.
    if (layers == layersGap && stack == stackGap && column == columnWidth && gap == columnGap)
        return;
    layersGap = layers;
    stackGap = stack;
    columnWidth = column;
    columnGap = gap;
    // Called directly because the card's own bounds may stay the same, and then JUCE would not
    // call it.
    resized();
    repaint();
}

void ZemCard::resized()
{
    // Painting, the row hit test and the PITCH click read this stored copy, so anything that
    // changes an input of currentGeometry has to come through here before they agree with it.
    geometry = currentGeometry();
    const CardGeometry& g = geometry;
    slotAreaTop = g.slotRows > 0 ? g.slotRow[0].getY() : g.e;
    blendSlider.setBounds(g.blendSlider);
    blendHotspot.setBounds(g.blendHotspot);
    autoToggle.setBounds(g.autoToggle);
    triggerRangesButton.setBounds(g.gear);
    articulationSlider.setBounds(g.articulationSlider);
    pedalRibbon.setBounds(g.ribbon);
    for (std::size_t i = 0; i < routeChips.size(); ++i)
        routeChips[i]->setBounds(static_cast<int>(i) < g.slotRows ? g.slotChip[i] : Rect());
    pitchSlider.setBounds(g.pitchSlider);
    pitchHotspot.setBounds(g.pitchHotspot);
    speedSlider.setBounds(g.speedSlider);
    lockToggle.setBounds(g.lockToggle);
    speedHotspot.setBounds(g.speedHotspot);
    trackingSlider.setBounds(g.trackingSlider);
    trackingHotspot.setBounds(g.trackingHotspot);
    levelMatch.setBounds(g.levelMatchGroup);
    roundRobinToggle.setBounds(g.roundRobinToggle);
    stealthToggle.setBounds(g.stealthToggle);
}

// Keeps the wish even while the edit lock hides the controls. It changes only visibility and
// state; the rows below move once the caller runs the layout, as mouseDown does.
void ZemCard::setSpeedRevealed(bool revealed)
{
    speedRevealed = revealed;
    const bool show = revealed && !editLockShown;
    speedSlider.setVisible(show);
    lockToggle.setVisible(show);
    speedHotspot.setVisible(show);
    updateSpeedState();
}

void ZemCard::mouseDown(const juce::MouseEvent& e)
{
    // Events that arrive from a child carry positions relative to that child, so only the card's
    // own presses are compared with the strip.
    if (e.eventComponent != this || zemInfo.missing)
        return;
    const auto p = e.getPosition();
    if (!geometry.pitchClick.contains(p))
        return;
    setSpeedRevealed(!speedRevealed);
    if (onSpeedRevealedChanged)
        onSpeedRevealedChanged(speedRevealed);
    // The hook runs before the layout, so the geometry below is built from whatever size and gaps
    // it leaves behind.
    if (onLayoutChanged)
        onLayoutChanged();
    resized();
    repaint();
}

// The click count of 1 keeps the second release of a double click from opening the choice again.
void ZemCard::mouseUp(const juce::MouseEvent& e)
{
    // The dimmed controls of a lane without a kit let their clicks through to the card.
    if (zemInfo.missing && e.getNumberOfClicks() == 1 && widgets::releasedAsClick(e) && onChooseZem)
        onChooseZem();
}

void ZemCard::mouseDoubleClick(const juce::MouseEvent& e)
{
    // The PITCH strip is left out because each press there already toggles the speed row; a quick
    // double press would otherwise also open the kit choice.
    if (e.eventComponent == this && !zemInfo.missing && onChooseZem && !geometry.pitchClick.contains(e.getPosition()))
        onChooseZem();
}

// --- painting -------------------------------------------------------------------------------

void ZemCard::paint(juce::Graphics& gr)
{
    const auto& theme = Theme::get();
    const CardGeometry& g = geometry;
    // Fades the texts and marks of a lane without a kit; the boxes keep their full colours.
    const float alpha = zemInfo.missing ? 0.35f : 1.0f;
    const auto colour = [&](int role) { return theme.colour(role).withMultipliedAlpha(alpha); };
    widgets::paintRoundedBox(gr, bgRaised, borderSoft, g.blendBox.toFloat().reduced(0.5f), 10.0f);
    widgets::paintRoundedBox(gr, bgRaised, borderSoft, g.articulationBox.toFloat().reduced(0.5f), 10.0f);
    for (const auto& box : g.lowerBox)
        if (!box.isEmpty())
            widgets::paintRoundedBox(gr, bgPanel, borderSoft, box.toFloat().reduced(0.5f), 10.0f);

    const juce::Font caption = widgets::makeFont(kCaptionFont), value = widgets::makeFont(kValueFont);
    const auto draw = [&](const juce::String& t, Rect r, const juce::Font& f, juce::Colour c,
                          juce::Justification j = juce::Justification::centredLeft) {
        gr.setFont(f);
        gr.setColour(c);
        gr.drawText(t, r, j, false);
    };
    const auto right = juce::Justification::centredRight;
    if (!g.notice.isEmpty())
        draw(juce::String::fromUTF8(zemInfo.notice.c_str()), g.notice, widgets::makeFont(kNoticeFont), colour(warn));
    draw("BLEND", g.blendCaption, widgets::makeFont(kBlendFont), colour(textBright));
    draw(juce::String(juce::roundToInt(blendSlider.getValue())) + "%", g.blendCaption, value, colour(textBright), right);
    draw("ORIGINAL", g.blendEnds, caption, colour(textMuted));
    draw("SAMPLE", g.blendEnds, caption, colour(textMuted), right);

    const int m = static_cast<int>(routeMode);
    // Relies on the six lane roles following laneKick in lane order; the clamp keeps an odd lane
    // number inside them.
    const juce::Colour laneColour = theme.colour(model.viewMode == 0 ? laneKick + std::clamp(lane, 0, 5) : accent);
    draw("ARTICULATION", g.articulationCaption, caption, colour(textMuted));
    if (m >= 1) {
        const int tw = widthOf(kCaptionFont, "ARTICULATION");
        gr.setColour(laneColour.withMultipliedAlpha(alpha));
        gr.fillEllipse(static_cast<float>(14 + tw + 6), static_cast<float>(g.articulationCaption.getCentreY()) - 3.5f,
                       7.0f, 7.0f);
        if (autoToggle.isVisible())
            draw("AUTO", g.autoCaption, caption, colour(textMuted), right);
    }
    if (m == 0)
        draw(articulationLabel, g.articulationCaption, value, colour(textBright), right);
    else if (m == 1 && !g.articulationLabel.isEmpty()) {
        // Drawn apart from the helper because a long label must end in an ellipsis within its 96
        // pixels, which the helper turns off.
        gr.setFont(value);
        gr.setColour(colour(textBright));
        gr.drawText(articulationLabel, g.articulationLabel, right, true);
    }
    if (g.slotRows > 0) {
        static const char* const hatRows[] = {"CLOSED", "HALF", "OPEN"};
        static const char* const tomRows[] = {"FLOOR", "LOW", "MID", "HIGH"};
        const int W = getWidth() > 0 && columnWidth > 0 ? columnWidth : getWidth();
        for (int i = 0; i < g.slotRows; ++i) {
            const Rect row = g.slotRow[static_cast<std::size_t>(i)];
            // The page's frame tick moves the level.
            const float t = glow.lastId != 0 && glow.row == i ? glow.level : 0.0f;
            if (t > 0.0f) {
                // The level drives both fill and text: at t = 0.5 the fill has an alpha of 0.16
                // and the name's colour is halfway to the lane's.
                gr.setColour(laneColour.withAlpha(0.32f * t));
                gr.fillRoundedRectangle(Rect(10, row.getY() + 1, W - 20, 18).toFloat(), 9.0f);
            }
            const juce::Colour c = theme.colour(ColourRole::text).interpolatedWith(laneColour, t).withMultipliedAlpha(alpha);
            const int icon = std::min(W - 28, 24);
            // 126 is the chip's 118 plus a space of 8. At W = 300 the name runs from 46 to 160 and
            // the chip starts at 168.
            const int chipArea = std::min(126, floor0(W - 14 - icon - 8));
            const Rect name(14 + icon + std::min(8, W), row.getY(), floor0(W - 14 - icon - 8 - chipArea - 14), 20);
            draw(m == 2 ? hatRows[i] : tomRows[i], name, caption, c);
            // The frequency shares the name's rectangle at its right end, only on tom rows, and
            // fades out with the glow.
            if (m == 3 && t > 0.0f && glow.value > 0.0f)
                draw(juce::String(juce::roundToInt(glow.value)) + " Hz", name, widgets::makeFont(kHzFont),
                     laneColour.withAlpha(t), right);
        }
    }

    draw("PITCH", g.pitchCaption, caption, colour(textMuted));
    draw(pitchText(pitchSlider.getValue()), g.pitchCaption, value, colour(textBright), right);
    {
        // 7 pixels after the caption, which starts at 14. The triangle points down while the speed
        // row is open and right while it is closed.
        const float x0 = static_cast<float>(widthOf(kCaptionFont, "PITCH") + 21);
        const float y0 = static_cast<float>(g.pitchCaption.getY() + 3);
        juce::Path tri;
        if (speedRevealed)
            tri.addTriangle(x0, y0 + 1, x0 + 8, y0 + 1, x0 + 4, y0 + 7);
        else
            tri.addTriangle(x0 + 1, y0, x0 + 1, y0 + 8, x0 + 7, y0 + 4);
        gr.setColour(colour(textMuted));
        gr.fillPath(tri);
    }
    if (speedRevealed && !g.speedCaption.isEmpty()) {
        const bool locked = lockToggle.getToggleState();
        const float dimLocked = locked ? 0.35f : 1.0f;
        draw("SPEED", g.speedCaption, caption, colour(textMuted).withMultipliedAlpha(dimLocked));
        // While locked, speed follows pitch, so the text is taken from the pitch slider and
        // dimmed.
        const double s = locked ? pitchSlider.getValue() : speedSlider.getValue();
        draw(juce::String(speedPercentOf(s)) + " %", Rect(14, g.speedCaption.getY(), floor0(g.pitchCaption.getWidth()), 24),
             value, colour(textBright).withMultipliedAlpha(dimLocked), right);
        draw("LOCK", g.lockCaption, caption, colour(textMuted));
    }
    const int W1 = g.trackingCaption.getWidth();
    draw("DYNAMIC TRACKING", g.trackingCaption, caption, colour(textMuted));
    draw(juce::String(juce::roundToInt(trackingSlider.getValue())) + "%", g.trackingCaption.withWidth(W1), value,
         colour(textBright), right);
    if (levelMatch.isVisible())
        draw("LEVEL MATCH", g.levelMatchCaption, caption, colour(textMuted));
    draw("ROUND ROBIN", g.roundRobinCaption, caption, colour(textMuted));
    if (stealthToggle.isVisible())
        draw("STEALTH MODE", g.stealthCaption, caption, colour(textMuted));
}

void ZemCard::paintOverChildren(juce::Graphics& g)
{
    const int W = columnWidth > 0 ? columnWidth : getWidth();
    // The whole-card highlight replaces a row highlight, so the two do not appear together.
    if (dropOnCard) {
        paintAccentBox(g, juce::Rectangle<int>(1, 1, getWidth() - 2, getHeight() - 2).toFloat(), 10.0f);
        return;
    }
    const bool rows = routeMode == RouteMode::hatAuto || routeMode == RouteMode::tomAuto;
    const int limit = routeMode == RouteMode::hatAuto ? 3 : 4;
    // The row is checked against the mode and the stored geometry, because the mode can change
    // before the next layout has placed its rows.
    if (rows && dropRow >= 0 && dropRow < limit && dropRow < geometry.slotRows && W > 28)
        paintAccentBox(g,
                       juce::Rectangle<int>(10, geometry.slotRow[static_cast<std::size_t>(dropRow)].getY() + 1, W - 20, 18)
                           .toFloat(),
                       9.0f);
}

}  // namespace kv6::ui::edit
