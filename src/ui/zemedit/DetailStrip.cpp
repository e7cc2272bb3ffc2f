/*
 * Draws the detail strip for one selected sample and turns clicks on it into hook calls. The data
 * comes from public fields that the owner fills in. paint reads them, lays the pieces out inwards
 * from both edges and stores the rectangle of each clickable piece. The mouse handlers test
 * against those stored rectangles, so hit testing follows the latest paint that got as far as
 * drawing a sample. Nothing here changes the sample: a click passes its uid and the wanted change
 * to the owner, which must update the fields and repaint.
 */
#include "ui/zemedit/DetailStrip.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"
#include "ui/zemedit/ZemEditOverlay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kv6::ui::zemedit {

namespace {

juce::String stripText(const std::string& s) { return juce::String::fromUTF8(s.c_str()); }

// Rounds up so that a fractional text width never loses its last pixel; pad is the total for both
// sides, so 28 leaves 14 px left and right.
int stripPillWidth(const juce::Font& font, const std::string& text, float pad)
{
    return static_cast<int>(std::ceil(widgets::textWidth(font, text.c_str()).width + pad));
}

juce::Colour stripDimmed(juce::Colour c, bool dim)
{
    if (!dim)
        return c;
    // Scales the colour's existing alpha instead of setting a fixed one: 255 becomes 89, since 255
    // * 0.35 = 89.25.
    return c.withAlpha(static_cast<juce::uint8>(std::min(255, static_cast<int>(std::lround(c.getAlpha() * 0.35)))));
}

// One of the right-hand pills in its zone: on or off, dimmed or not.
void paintStripPill(juce::Graphics& g, juce::Rectangle<int> zone, const juce::Font& font, const char* text, bool on,
               bool dim)
{
    const Theme& theme = Theme::get();
    const auto r = zone.toFloat();
    // The radius stops at half the height, so a low zone becomes a full capsule; at the usual 34
    // px it is 10.
    const float corner = std::min(r.getHeight() / 2.0f, 10.0f);
    g.setColour(stripDimmed(theme.colour(on ? accentSoft : bgRaised), dim));
    g.fillRoundedRectangle(r, corner);
    g.setColour(stripDimmed(theme.colour(on ? accent : border), dim));
    // The half-pixel inset centres the 1 px line on whole pixels, which keeps it crisp and inside
    // the fill. The clamp stops a tiny zone from giving a negative size.
    g.drawRoundedRectangle({r.getX() + 0.5f, r.getY() + 0.5f, std::max(r.getWidth() - 1.0f, 0.0f),
                            std::max(r.getHeight() - 1.0f, 0.0f)},
                           corner, 1.0f);
    g.setColour(stripDimmed(theme.colour(on ? accent : ColourRole::text), dim));
    g.setFont(font);
    g.drawText(juce::String::fromUTF8(text), zone, juce::Justification::centred, false);
}

// A small menu pill (room channel, articulation, PAIR): inset fill, 20 px high.
void paintStripMenuPill(juce::Graphics& g, juce::Rectangle<int> zone, const juce::Font& font, const juce::String& text)
{
    const Theme& theme = Theme::get();
    g.setColour(theme.colour(bgInset));
    g.fillRoundedRectangle(zone.toFloat(), 10.0f);
    g.setColour(theme.colour(border));
    // The outline height is fixed at 19 and does not follow the zone, so callers must pass a zone
    // 20 px high.
    g.drawRoundedRectangle(static_cast<float>(zone.getX()) + 0.5f, static_cast<float>(zone.getY()) + 0.5f,
                           static_cast<float>(std::max(zone.getWidth() - 1, 0)), 19.0f, 10.0f, 1.0f);
    g.setColour(theme.colour(ColourRole::text));
    g.setFont(font);
    g.drawText(text, zone, juce::Justification::centred, false);
}

}  // namespace

DetailStrip::DetailStrip()
{
    setName("Sample detail");
    setTitle("Sample detail");
}

std::string DetailStrip::signedValue(double value)
{
    char text[48];
    // The magnitude is formatted alone and the sign put in front, because printf would write an
    // ASCII hyphen: -1.34 gives U+2212 followed by "1.3".
    std::snprintf(text, sizeof(text), "%.1f", std::fabs(value));
    return (value < 0.0 ? std::string("\xE2\x88\x92") : std::string()) + text;
}

std::string DetailStrip::readoutText(double levelDb, double gainDb, double tuneSemitones)
{
    char pwr[48];
    std::snprintf(pwr, sizeof(pwr), "%.1f", levelDb);
    return std::string("PWR ") + pwr + " dB   GAIN " + signedValue(gainDb) + " dB   TUNE " + signedValue(tuneSemitones) +
           " st";
}

std::string DetailStrip::formatLine(std::uint64_t rate, std::uint32_t bits, std::uint32_t channels)
{
    // Only a count of exactly 1 drops the plural, so zero reads "0 mics".
    return logic::rateText(rate) + " \xC2\xB7 " + std::to_string(bits) + "-bit \xC2\xB7 " + std::to_string(channels) +
           " mic" + (channels == 1 ? "" : "s");
}

void DetailStrip::paint(juce::Graphics& g)
{
    const Theme& theme = Theme::get();
    const int W = getWidth(), H = getHeight();
    const int iw = std::max(W - 20, 0), ih = std::max(H - 12, 0);
    widgets::paintRoundedBox(g, bgPanel, border, juce::Rectangle<int>(0, 0, W, H).toFloat(), 16.0f);
    // Selection text wins over a sample: when it is set, nothing else is drawn and the stored hit
    // zones stay as they were.
    if (!selectionText.empty()) {
        g.setColour(theme.colour(textBright));
        g.setFont(widgets::makeFont({16.0f, 700, 1.0f}));
        g.drawText(stripText(selectionText), juce::Rectangle<int>(10, 6, iw, ih), juce::Justification::centredLeft, false);
        return;
    }
    if (sampleUid == 0)
        return;

    // Audition button.
    const int b = std::min(iw, 34);
    const int bx = 10 - (34 - b) / 2;
    const int by = (ih - 34) / 2 + 6;
    auditionArea = {bx, by, 34, 34};
    g.setColour(theme.colour(bgRaised));
    g.fillRoundedRectangle(auditionArea.toFloat(), 10.0f);
    g.setColour(theme.colour(border));
    g.drawRoundedRectangle(static_cast<float>(bx) + 0.5f, static_cast<float>(by) + 0.5f, 33.0f, 33.0f, 10.0f, 1.0f);
    // The play triangle is 14.28 px across, so it starts 9.86 px in from the button's left and top
    // edges.
    const float s = 0.42f * 34.0f;
    const float tx = static_cast<float>(bx) + (34.0f - s) / 2.0f, ty = static_cast<float>(by) + (34.0f - s) / 2.0f;
    juce::Path play;
    play.addTriangle(tx, ty, tx + s, ty + s / 2.0f, tx, ty + s);
    g.setColour(theme.colour(ColourRole::text));
    g.fillPath(play);

    // Right pills, from the right edge leftwards.
    const juce::Font pillFont = widgets::makeFont({12.0f, 700, 1.0f});
    const int L = 10 + b + std::min(iw - b, 10);
    // L is the left edge of the free area and A the width still unclaimed in it. Each pill takes
    // its share from the right end of A, so the order of the place calls is the order from right
    // to left.
    int A = iw - b - std::min(iw - b, 10);
    const auto place = [&](const char* text, bool gap) {
        if (gap)
            A -= std::min(A, 8);
        const int pw = stripPillWidth(pillFont, text, 28.0f);
        const int w = std::min(A, pw);
        const int start = L + A - w;
        A -= w;
        // The pill keeps its full width even if only w pixels are left, and is centred on that
        // slot. With W = 800, L is 54 and A is 736; a 60 px SOLO pill starts at 730 and ends at
        // 790, 10 px from the edge.
        return juce::Rectangle<int>(start + (w - pw) / 2, by, pw, 34);
    };
    soloArea = place("SOLO", false);
    muteArea = place("MUTE", true);
    polarityArea = place("\xC3\x98", true);
    const int M = A - std::min(A, 8);
    paintStripPill(g, soloArea, pillFont, "SOLO", soloed, false);
    paintStripPill(g, muteArea, pillFont, "MUTE", muted, false);
    // Passed as off and dimmed regardless of the sample, unlike the two pills above, which follow
    // its state.
    paintStripPill(g, polarityArea, pillFont, "\xC3\x98", false, true);

    // Label, then the second row: room channel and articulation pills, the format line.
    const int nameW = std::min(M, std::max(M / 3, 150));
    g.setColour(theme.colour(textBright));
    g.setFont(widgets::makeFont({16.0f, 700, 1.0f}));
    g.drawText(stripText(label), juce::Rectangle<int>(L, 6, nameW, ih / 2), juce::Justification::centredLeft, true);
    juce::Rectangle<int> row(L, ih / 2 + 6, nameW, ih - ih / 2);
    const juce::Font smallFont = widgets::makeFont({10.5f, 800, 1.0f});
    const auto smallPill = [&](const std::string& name) {
        // Upper-casing and the arrow come before measuring, because the width must fit the text as
        // drawn.
        const juce::String text = stripText(name).toUpperCase() + juce::String::fromUTF8(" \xE2\x96\xBE");
        const int pw = static_cast<int>(std::ceil(widgets::textWidth(smallFont, text.toRawUTF8()).width)) + 24;
        const int w = std::min(row.getWidth(), pw);
        const juce::Rectangle<int> zone(row.getX() + (w - pw) / 2, row.getY() + (row.getHeight() - 20) / 2, pw, 20);
        // Consumes the pill's slot and up to 6 px of gap from row, so the next pill, and then the
        // format line, start where this one ended.
        row.removeFromLeft(w);
        row.removeFromLeft(std::min(row.getWidth(), 6));
        paintStripMenuPill(g, zone, smallFont, text);
        return zone;
    };
    layerPillArea = smallPill(layerName);
    articulationPillArea = smallPill(articulationName);
    g.setColour(theme.colour(textMuted));
    g.setFont(widgets::makeFont({10.5f, 800, 1.5f}));
    g.drawText(stripText(formatText),
               juce::Rectangle<int>(row.getX() + 4, row.getY(), std::max(row.getWidth() - 8, 0),
                                    std::max(row.getHeight(), 0)),
               juce::Justification::centredLeft, true);

    // Readouts, then the pairing line.
    const int R = M - nameW;
    // Cleared on each sample paint, because the button is not always drawn; an empty rectangle
    // contains no point, so a zone from an earlier sample cannot be clicked.
    pairButtonArea = {};
    const juce::Font readoutFont = widgets::makeFont({13.5f, 400, 0.0f});
    g.setColour(theme.colour(ColourRole::text));
    g.setFont(readoutFont);
    g.drawText(stripText(readoutText(levelDb, gainDb, tuneSemitones)),
               juce::Rectangle<int>(L + nameW + 4, 6, std::max(R - 8, 0), pairLineShown ? ih / 2 : ih),
               juce::Justification::centredLeft, true);
    if (!pairLineShown)
        return;
    int x = L + nameW + 4;
    const int y = ih / 2 + 6;
    // From here x and w change together so that the right edge stays put: with w = 200 and a 70 px
    // button, x moves by 78 and w drops to 122.
    int w = std::max(R - 8, 0);
    const int h = std::max(ih - ih / 2, 0);
    if (pairButtonShown) {
        const juce::String text = juce::String::fromUTF8("PAIR \xE2\x96\xBE");
        const int pw = static_cast<int>(std::ceil(widgets::textWidth(smallFont, text.toRawUTF8()).width)) + 24;
        const int bw = std::min(w, pw);
        w -= bw;
        pairButtonArea = {x + (bw - pw) / 2, y + (h - 20) / 2, pw, 20};
        const int gap = std::min(w, 8);
        paintStripMenuPill(g, pairButtonArea, smallFont, text);
        x += bw + gap;
        w -= gap;
    }
    g.setColour(theme.colour(pairResolved ? ColourRole::text : warn));
    g.setFont(readoutFont);
    g.drawText(stripText(pairText), juce::Rectangle<int>(x, y, w, h), juce::Justification::centredLeft, true);
}

void DetailStrip::mouseMove(const juce::MouseEvent& e)
{
    const auto p = e.getPosition();
    // Tooltips are set on each move because the strip is one component with several zones; outside
    // these two the text is cleared.
    if (polarityArea.contains(p))
        setTooltip("No polarity anywhere in Kolvaren 6 (DIV-002)");
    else if (auditionArea.contains(p))
        setTooltip(juce::String::fromUTF8("Audition \xE2\x80\x94 loudness-matched"));
    else
        setTooltip({});
}

void DetailStrip::mouseUp(const juce::MouseEvent& e)
{
    if (sampleUid == 0)
        return;
    const auto p = e.getPosition();
    // The uid is copied before a hook runs, so the call does not depend on what the hook does to
    // sampleUid.
    const std::uint64_t id = sampleUid;
    // The first matching zone wins. Zones keep their full size in a narrow strip and can overlap,
    // so the order of these tests decides which one gets the click.
    if (auditionArea.contains(p)) {
        if (onAudition)
            onAudition(id);
    } else if (layerPillArea.contains(p)) {
        if (onCycleField)
            onCycleField(id, 'l');
    } else if (articulationPillArea.contains(p)) {
        if (onCycleField)
            onCycleField(id, 'a');
    } else if (polarityArea.contains(p)) {
        // No polarity anywhere: the pill only explains itself.
    } else if (muteArea.contains(p)) {
        if (onSetMute)
            onSetMute(id, !muted);
    } else if (soloArea.contains(p)) {
        if (onSetSolo)
            onSetSolo(id, !soloed);
    } else if (pairButtonArea.contains(p)) {
        if (onPairMenu)
            onPairMenu(id, e.getScreenPosition());
    }
}

std::unique_ptr<juce::AccessibilityHandler> DetailStrip::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::group);
}

}  // namespace kv6::ui::zemedit
