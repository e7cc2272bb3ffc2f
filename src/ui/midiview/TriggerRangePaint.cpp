// The trigger-range card's painting: backdrop, panel, title and explanation, zoom
// control, plot with grid, range bands, the song's toms, split lines with their
// handles and labels, the drag tooltip, axis labels, scrollbar, status and hint; the
// live signal's history under the plot and the live hits over it.
#include "ui/midiview/NoteNames.h"
#include "ui/midiview/TriggerRangeOverlay.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kv6::ui::midiview {

namespace {

// A palette entry as it stands (some carry their own alpha), or at an alpha of its own.
juce::Colour paletteAt(int role) { return Theme::get().colour(role); }
juce::Colour paletteAt(int role, float alpha)
{
    return Theme::get().colour(role).withAlpha(static_cast<std::uint8_t>(std::lround(alpha * 255.0f)));
}

// The font is built on the first call and then shared, so painting and text measuring use the same
// object and the measured widths fit what is drawn.
const juce::Font& capsFont()
{
    static const juce::Font f = widgets::makeFont({10.5f, 800, 1.5f});
    return f;
}

// The order must stay descending, because walkAxis goes down the plot and compares each value only
// with the last one it accepted. The steps shrink from 20 to 10 Hz below 200 since the axis is
// logarithmic: 340 to 320 Hz covers about 0.035 of it, 70 to 60 Hz about 0.089.
constexpr std::array<int, 22> kTomAxis{340, 320, 300, 280, 260, 240, 220, 200, 190, 180, 170,
                                       160, 150, 140, 130, 120, 110, 100, 90,  80,  70,  60};
// Indexed by range, lowest pitch first. Split d separates name d from name d + 1, which the drag
// tooltip relies on.
constexpr std::array<const char*, 4> kTomNames{"FLOOR", "LOW", "MID", "HIGH"};
constexpr std::array<const char*, 3> kHatNames{"CLOSED", "HALF", "OPEN"};

// Needed for literals with bytes above 127, such as the middle dot and the dash, which
// juce::String's plain char constructor does not read as UTF-8.
juce::String em(const char* utf8) { return juce::String(juce::CharPointer_UTF8(utf8)); }

}  // namespace

// Paints from back to front and changes no state of the card. The scrim goes first, and a clip
// that stays more than 6 px away from the panel ends the work there.
void TriggerRangeOverlay::paint(juce::Graphics& g)
{
    g.fillAll(paletteAt(scrim));
    const auto panelI = panel.getSmallestIntegerContainer();
    const auto clip = g.getClipBounds();
    if (panelI.getWidth() < 1 || panelI.getHeight() < 1 || !clip.intersects(panelI.expanded(6)))
        return;
    constexpr float kR = 16.0f;
    // A clip at least 16 px inside the panel, as far in as the corner radius, can touch neither
    // the border nor a rounded corner. A flat fill then gives the same background without drawing
    // the shadow and box again on each plot repaint.
    if (panelI.reduced(16).contains(clip)) {
        g.setColour(paletteAt(popup));
        g.fillRect(clip);
    } else {
        widgets::paintSoftShadow(g, panel, kR);
        widgets::paintRoundedBox(g, popup, border, panel, kR);
    }
    g.setColour(paletteAt(textBright));
    g.setFont(widgets::makeFont({17.0f, 700}));
    g.drawText(isToms ? "TOM TRIGGER RANGES" : "HI-HAT TRIGGER RANGES",
               juce::Rectangle<float>(panel.getX() + 18.0f, panel.getY() + 8.0f, 0.42f * panel.getWidth(), 18.0f),
               juce::Justification::centredLeft, true);
    juce::String explain = "Drag the lines to set where hits split into closed, pedal and open hi-hats.";
    // Toms promise a fit to the song only when the hooks exist, the toggle is on and the song is
    // not in live mode; otherwise the text describes setting the lines by hand.
    if (isToms)
        explain = fitOn() && !song.liveMode
                      ? "The lines sit between the toms in your song. Drag one to set them yourself."
                      : "Drag the lines to set where hits split into floor, low, mid and high toms.";
    g.setColour(paletteAt(text));
    g.setFont(widgets::makeFont({14.0f, 400}));
    g.drawText(explain, juce::Rectangle<float>(panel.getX() + 18.0f, panel.getY() + 27.0f, explainWidth, 18.0f),
               juce::Justification::centredLeft, true);

    // Zoom control.
    g.setColour(paletteAt(textMuted));
    g.setFont(capsFont());
    g.drawText("ZOOM",
               juce::Rectangle<float>(zoomRow.getX(), zoomRow.getY(),
                                      std::max(std::ceil(widgets::textWidth(capsFont(), "ZOOM").width) + 12.0f, 0.0f),
                                      zoomRow.getHeight()),
               juce::Justification::centredLeft, true);
    const auto track = zoomTrack();
    const float th = track.getHeight();
    g.setColour(paletteAt(veil));
    g.fillRoundedRectangle(track, th / 2.0f);
    // The slider is logarithmic in base 8, so equal knob steps multiply the zoom equally: span 1
    // gives 0, span 0.5 gives 1/3 and span 0.125 gives 1. The floor of 1e-6 prevents a division by
    // zero. The result is not clamped here, so the knob stays on the track only while the span is
    // within 1/8..1.
    const auto f = static_cast<float>(std::log(1.0 / std::max(span(), 1e-6)) / std::log(8.0));
    g.setColour(paletteAt(accent, hoverZoom || dragMode == 3 ? 0.85f : 0.6f));
    // The fill is never narrower than the track is high, so at no zoom it is a round cap and not a
    // squashed sliver.
    g.fillRoundedRectangle({track.getX(), track.getY(), std::max(track.getWidth() * f, th), th}, th / 2.0f);
    const juce::Point<float> knob{track.getX() + f * track.getWidth(), track.getCentreY()};
    g.setColour(paletteAt(textBright));
    g.fillEllipse(juce::Rectangle<float>(14.0f, 14.0f).withCentre(knob));
    g.setColour(paletteAt(border));
    g.drawEllipse(juce::Rectangle<float>(13.0f, 13.0f).withCentre(knob), 1.0f);
    const float rw = zoomReadoutWidth();
    g.setColour(paletteAt(textMuted));
    g.setFont(widgets::makeFont({10.0f, 700}));
    // Magnification is the inverse of the visible span, with one decimal: a span of 0.4 reads
    // 2.5x.
    g.drawText(juce::String(1.0 / std::max(span(), 1e-6), 1) + "x",
               juce::Rectangle<float>(zoomRow.getRight() - rw, zoomRow.getY(), rw, zoomRow.getHeight()),
               juce::Justification::centredRight, true);
    // An empty fitLabel means the label is not shown. The text takes the muted colour still set
    // from the zoom readout, so a colour change placed between the two would alter it as well.
    if (fitLabel.getWidth() > 0.0f && fitLabel.getHeight() > 0.0f) {
        g.setFont(capsFont());
        g.drawText("FIT TO SONG",
                   juce::Rectangle<float>(fitLabel.getX(), fitLabel.getY(),
                                          std::ceil(widgets::textWidth(capsFont(), "FIT TO SONG").width) + 12.0f,
                                          fitLabel.getHeight()),
                   juce::Justification::centredLeft, true);
    }

    const float c = std::min(plotBox.getHeight() / 2.0f, 10.0f);
    widgets::paintRoundedBox(g, plotBg, border, plotBox, c);
    {
        // The clip is the box inset by 1 px with a radius 1 px smaller, which keeps the plot's
        // content off the border. It follows plotBox and not plot, since the line handles and
        // value texts are drawn to the right of plot. The scope restores the clip before the
        // footer is painted.
        juce::Graphics::ScopedSaveState inner(g);
        juce::Path clipPath;
        clipPath.addRoundedRectangle(plotBox.getX() + 1.0f, plotBox.getY() + 1.0f, std::max(plotBox.getWidth() - 2.0f, 0.0f),
                                     std::max(plotBox.getHeight() - 2.0f, 0.0f), std::max(c - 1.0f, 0.0f));
        g.reduceClipRegion(clipPath);
        paintPlot(g);
        paintLines(g);
    }

    g.setFont(widgets::makeFont({13.0f, 400}));
    g.setColour(paletteAt(text));
    g.drawText(statusText(),
               juce::Rectangle<float>(footerRow.getX() + 2.0f, footerRow.getY(), std::max(footerRow.getWidth() - 2.0f, 0.0f),
                                      footerRow.getHeight()),
               juce::Justification::centredLeft, true);
    g.setColour(paletteAt(textMuted));
    // Shares footerRow with the status text: the status is aligned left and this hint right, with
    // nothing reserved between them, so longer texts can meet in a narrow card.
    g.drawText(em("Scroll to zoom \xc2\xb7 double-click a line to reset \xc2\xb7 saved in the note map \xc2\xb7 Esc closes"),
               footerRow, juce::Justification::centredRight, true);
}

// The axis values the grid, the label gaps and the axis labels share, with their y.
template <typename F>
static void walkAxis(const TriggerRangeOverlay& o, F&& each)
{
    // Starts far outside any plot so that the first visible value passes the 16 px spacing test.
    float lastY = 1e9f;
    const auto visit = [&](double v, const juce::String& label) {
        const float y = o.yOfAxis(v);
        // A skipped value leaves lastY alone, so spacing is measured from the last accepted one:
        // with values 10 px apart, every second one is kept. The grid, the line gaps and the
        // labels all walk through here and therefore agree on which values appear.
        if (y < o.plot.getY() + 4.0f || y > o.valueBottom() - 2.0f || std::abs(lastY - y) < 16.0f)
            return;
        each(y, label);
        lastY = y;
    };
    if (o.isToms) {
        for (int hz : kTomAxis)
            visit(TriggerRangeOverlay::axisOf(true, hz), juce::String(hz));
    } else {
        // Openness is already the axis position, so the controller value is only divided by 127:
        // CC 125 sits at about 0.984. Counting down keeps the same top to bottom order as the tom
        // values.
        for (int cc = 125; cc >= 5; cc -= 5)
            visit(std::min(1.0, cc / 127.0), "CC " + juce::String(cc));
    }
}

// Layers matter here: the history lies lowest, the grid and translucent bands tint it, and the
// song's toms and live hits go on top. paint draws the split lines afterwards, over all of this.
void TriggerRangeOverlay::paintPlot(juce::Graphics& g) const
{
    const float vb = valueBottom();
    if (!isToms && plot.getWidth() > 0.0f) {
        g.setColour(paletteAt(borderSoft));
        g.fillRect(plot.getX(), std::floor(plot.getY() + 3.0f + valueHeight()), plot.getWidth(), 1.0f);
    }
    paintHistory(g);
    g.setColour(paletteAt(border, 0.75f));
    walkAxis(*this, [&](float y, const juce::String&) {
        g.fillRect(plot.getX(), static_cast<float>(static_cast<int>(y)), plot.getWidth(), 1.0f);
    });
    // k splits make k + 1 ranges. The lowest starts at axis 0, the highest ends at axis 1, and
    // range r between them runs from split r - 1 to split r. A higher value has a smaller y, so hi
    // gives the top edge.
    const int k = splitCount();
    for (int r = 0; r <= k; ++r) {
        const double lo = r == 0 ? 0.0 : splitAxis(r - 1);
        const double hi = r == k ? 1.0 : splitAxis(r);
        const float top = std::max(yOfAxis(hi), plot.getY());
        const float bottom = std::min(yOfAxis(lo), vb);
        // Written as a negation so that it skips a NaN edge as well as a band that is empty or
        // zoomed out of view.
        if (!(top < bottom))
            continue;
        const auto colour = rangeColour(r);
        // 0x57 is about a third opaque, which lets the history show through. The cast selects
        // withAlpha's 0..255 overload instead of the 0..1 float one.
        g.setColour(colour.withAlpha(static_cast<std::uint8_t>(0x57)));
        g.fillRect(plot.getX(), top, plot.getWidth(), bottom - top);
        if (bottom - top > 16.0f) {
            const auto ri = static_cast<std::size_t>(r);
            const int note = isToms ? map.tomNotes[std::min<std::size_t>(ri, 3)] : map.hatNotes[std::min<std::size_t>(ri, 2)];
            const juce::String label = juce::String(isToms ? kTomNames[std::min<std::size_t>(ri, 3)] : kHatNames[std::min<std::size_t>(ri, 2)]) +
                                       em("  \xc2\xb7  ") + juce::String(noteName(note));
            g.setColour(colour);
            g.setFont(capsFont());
            // Starts 60 px in to clear the axis labels, which occupy 4 to 52 px from the plot's
            // left edge.
            g.drawText(label, juce::Rectangle<float>(plot.getX() + 60.0f, top, std::max(plot.getWidth() - 70.0f, 0.0f), bottom - top),
                       juce::Justification::centredLeft, true);
        }
    }
    if (songStrip.getWidth() > 0.0f && songStrip.getHeight() > 0.0f) {
        g.setColour(paletteAt(borderSoft));
        g.fillRect(songStrip.getX() - 3.5f, plot.getY(), 1.0f, valueHeight());
        g.setColour(paletteAt(textMuted));
        g.setFont(capsFont());
        g.drawText("SONG", juce::Rectangle<float>(songStrip.getX(), plot.getY() + 2.0f, songStrip.getWidth(), 14.0f),
                   juce::Justification::centred, true);
        // Pitches and positions are paired by index; if one list is longer, its surplus entries
        // are ignored.
        const std::size_t n = std::min(song.pitches.size(), song.positions.size());
        for (std::size_t i = 0; i < n; ++i) {
            const float pitch = song.pitches[i];
            if (!std::isfinite(pitch))
                continue;
            const float y = yOfAxis(axisOf(true, pitch));
            if (y < plot.getY() - 2.4f || y > vb + 2.4f)
                continue;
            // A position that is not finite puts the dot in the middle of the strip. The mapping
            // below insets both ends by the dot's radius of 2.4 px, so positions 0 and 1 still lie
            // fully inside.
            const float pos = std::isfinite(song.positions[i]) ? std::clamp(song.positions[i], 0.0f, 1.0f) : 0.5f;
            g.setColour(rangeColour(rangeOf(true, map, pitch)).withAlpha(static_cast<std::uint8_t>(0xE6)));
            g.fillEllipse(juce::Rectangle<float>(4.8f, 4.8f)
                              .withCentre({songStrip.getX() + 2.4f + pos * std::max(songStrip.getWidth() - 4.8f, 0.0f), y}));
        }
    }
    paintHits(g);
}

void TriggerRangeOverlay::paintHistory(juce::Graphics& g) const
{
    if (isToms) {
        if (frameCounter <= 0 || !spectrogram.isValid() || plot.getHeight() <= 0.0f)
            return;
        const auto frames = static_cast<std::int64_t>(kHistoryFrames);
        // One frame takes one pixel column, so no more frames are needed than the history is wide.
        // Limiting n to frameCounter also keeps lines that were never written off the screen.
        const std::int64_t n =
            std::min<std::int64_t>({frameCounter, frames, static_cast<std::int64_t>(std::ceil(std::max(historyRect.getWidth(), 0.0f)))});
        const std::int64_t e = (frameCounter - 1) % frames + 1;
        const std::int64_t a = std::min(n, e);
        juce::Graphics::ScopedSaveState history(g);
        // When zoomed in, the scaled image is taller than the plot, and this clip cuts off the
        // rest.
        g.reduceClipRegion(plot.getSmallestIntegerContainer());
        // Images are drawn with the context's current opacity, so a translucent colour set earlier
        // would dim the spectrogram.
        g.setOpacity(1.0f);
        const auto sp = static_cast<float>(span());
        // There are 511 steps between the 512 rows, and the window shows only span() of them: at
        // span 0.5 in a plot 511 px high, each row step is 2 px.
        const float scaleY = plot.getHeight() / (511.0f * sp);
        // One column per pixel; row 0 (340 Hz) lands at y(1) and row 511 (60 Hz) at y(0).
        const float topY = yOfAxis(1.0);
        // The image keeps one line per frame: the transform turns its lines into columns.
        const auto part = [&](std::int64_t from, std::int64_t count, float right) {
            if (count <= 0)
                return;
            const juce::Image columns = spectrogram.getClippedImage(
                {0, static_cast<int>(from), kSpectrumRows, static_cast<int>(count)});
            // The matrix swaps the axes: the image's line number becomes x, one pixel per frame,
            // and its row index times scaleY becomes y, counted from topY.
            g.drawImageTransformed(columns, juce::AffineTransform(0.0f, 1.0f, right - static_cast<float>(count), scaleY, 0.0f, topY));
        };
        part(e - a, a, historyRect.getRight());
        if (n > a)
            part(frames - (n - a), n - a, historyRect.getRight() - static_cast<float>(a));
        return;
    }
    if (plot.getWidth() <= 0.0f)
        return;
    const float strip = std::max(0.16f * plot.getHeight(), 0.0f);
    const std::int64_t n = std::min<std::int64_t>(
        {frameCounter, static_cast<std::int64_t>(std::ceil(plot.getWidth())), static_cast<std::int64_t>(kHistoryFrames)});
    g.setColour(paletteAt(laneHat, 0.85f));
    for (std::int64_t i = 0; i < n; ++i) {
        // Walks back from the newest peak at the right edge. Because i stays below both
        // frameCounter and 1024, the index is never negative and no slot is read twice.
        const float p = peaks[static_cast<std::size_t>((frameCounter - 1 - i) % kHistoryFrames)];
        if (!(p > 1e-4f))
            continue;
        // Maps -60..0 dB to 0..1: a peak of 0.1 is -20 dB and fills two thirds of the strip, while
        // 0.001 or less gives no height.
        const float level = std::clamp((20.0f * std::log10(std::max(p, 1e-6f)) + 60.0f) / 60.0f, 0.0f, 1.0f);
        g.fillRect(plot.getRight() - static_cast<float>(i) - 1.0f, plot.getBottom() - level * strip, 1.0f, level * strip);
    }
}

void TriggerRangeOverlay::paintHits(juce::Graphics& g) const
{
    if (hitCount <= 0)
        return;
    juce::Graphics::ScopedSaveState clipHits(g);
    // Hits stop at the song strip when there is one, otherwise at the scrollbar, so that dots and
    // labels do not cover either.
    const float edge = songStrip.getWidth() > 0.0f && songStrip.getHeight() > 0.0f ? songStrip.getX() : scrollbar.getX();
    g.reduceClipRegion(juce::Rectangle<float>::leftTopRightBottom(plot.getX(), plot.getY() - 1.0f, edge, plot.getBottom() + 1.0f)
                           .getSmallestIntegerContainer());
    const float vb = valueBottom();
    for (int i = 0; i < hitCount; ++i) {
        const LiveHit& h = hitAt(i);
        const float x = frameX(h.frame);
        if (x < plot.getX() - 8.0f || x > historyRect.getRight() + 8.0f)
            continue;
        // A tom hit without a pitch is placed midway between the two splits round the mid range.
        // The clamp holds it at the plot's edge when that range is zoomed out of view, so such a
        // hit is not lost.
        float y = 0.0f;
        if (!isToms)
            y = yOfAxis(axisOf(false, std::clamp(h.value, 0.0f, 1.0f)));
        else if (h.value > 0.0f)
            y = yOfAxis(axisOf(true, h.value));
        else
            y = std::clamp((yOfAxis(splitAxis(1)) + yOfAxis(splitAxis(2))) / 2.0f, plot.getY(), vb);
        if (y < plot.getY() - 6.0f || y > vb + 6.0f)
            continue;
        // The range stored with the hit wins, so its colour does not change when a line is moved
        // later; only a negative one is worked out from the current map.
        const int range = h.range >= 0 ? h.range : rangeOf(isToms, map, h.value);
        const juce::Colour c = rangeColour(range);
        const float r = 3.2f + 2.8f * std::clamp(h.strength, 0.0f, 1.0f);
        if (!isToms) {
            g.setColour(c.withAlpha(0.65f));
            g.fillRect(x - 0.75f, y, 1.5f, vb - y);
        }
        g.setColour(c);
        const auto circle = juce::Rectangle<float>(2.0f * r, 2.0f * r).withCentre({x, y});
        // A filled dot needs a value above 0. Toms without a pitch are drawn hollow, and so are
        // hi-hat hits at openness 0.
        if (h.value > 0.0f)
            g.fillEllipse(circle);
        else
            g.drawEllipse(circle, 1.5f);
        const double age = now - h.seenAt;
        // For 0.45 s a ring grows by 14 px and fades out. Halfway, t is 0.5, the ring stands 7 px
        // outside the dot at alpha 0.4, and the note name is at alpha 0.63. The lower bound skips
        // hits stamped later than now.
        if (age >= 0.0 && age < 0.45) {
            const auto t = static_cast<float>(age / 0.45);
            const float ring = r + 14.0f * t;
            g.setColour(c.withAlpha(0.8f * (1.0f - t)));
            g.drawEllipse(juce::Rectangle<float>(2.0f * ring, 2.0f * ring).withCentre({x, y}), 1.4f);
            // The clamp keeps a stored range inside the note array, which has one entry fewer in
            // use for the hi-hat.
            const auto ri = static_cast<std::size_t>(std::clamp(range, 0, isToms ? 3 : 2));
            const int note = isToms ? map.tomNotes[ri] : map.hatNotes[ri];
            g.setColour(paletteAt(textBright, 0.9f * (1.0f - 0.6f * t)));
            g.setFont(capsFont());
            g.drawText(juce::String(noteName(note)), juce::Rectangle<float>(x - 30.0f, y - r - 18.0f, 60.0f, 14.0f),
                       juce::Justification::centred, true);
        }
    }
}

void TriggerRangeOverlay::paintLines(juce::Graphics& g) const
{
    const int k = splitCount();
    const float vb = valueBottom();
    std::array<float, 3> ys{};
    std::array<bool, 3> active{}, shown{};
    for (int s = 0; s < k; ++s) {
        const auto i = static_cast<std::size_t>(s);
        ys[i] = yOfAxis(splitAxis(s));
        shown[i] = ys[i] >= plot.getY() - 1.0f && ys[i] <= vb + 1.0f;
        // Hover counts only while no line is dragged, so passing over another line during a drag
        // does not light it up.
        active[i] = s == dragLine || (dragLine == -1 && s == hoverLine);
    }
    const auto lineColour = [&](std::size_t i) { return active[i] ? paletteAt(accent, 0.95f) : paletteAt(curve, 0.8f); };
    {
        // The label boxes are taken out of the clip so that the split lines break around the axis
        // labels. The scope must end before those labels are drawn below, or they would be cut out
        // too.
        juce::Graphics::ScopedSaveState gaps(g);
        walkAxis(*this, [&](float y, const juce::String& label) { excludeLabelBox(g, label, y); });
        for (std::size_t i = 0; i < static_cast<std::size_t>(k); ++i) {
            if (!shown[i])
                continue;
            const float t = active[i] ? 2.0f : 1.2f;
            g.setColour(lineColour(i));
            g.fillRect(plot.getX(), ys[i] - t / 2.0f, plot.getWidth(), t);
        }
    }
    // Labels of close lines are spread 14 px apart; the lines stay where they are.
    auto p = ys;
    // Split 0 has the largest y. A pair closer than 14 px is moved to 7 px either side of its
    // middle: 200 and 195 become 204.5 and 190.5. Moving one pair can crowd the next, hence the
    // repeated rounds; three lines all at 100 end near 113.9, 100.1 and 86.1. Lines outside the
    // view take part as well.
    for (int round = 0; round < 4; ++round)
        for (std::size_t s = 0; s + 1 < static_cast<std::size_t>(k); ++s)
            if (p[s] - p[s + 1] < 14.0f) {
                const float m = (p[s] + p[s + 1]) / 2.0f;
                p[s] = m + 7.0f;
                p[s + 1] = m - 7.0f;
            }
    const float P = plot.getRight();
    g.setFont(widgets::makeFont({10.0f, 700}));
    for (std::size_t i = 0; i < static_cast<std::size_t>(k); ++i) {
        if (!shown[i])
            continue;
        juce::Path tri;
        tri.addTriangle(P + 2.0f, ys[i] - 4.0f, P + 2.0f, ys[i] + 4.0f, P + 9.0f, ys[i]);
        g.setColour(lineColour(i));
        g.fillPath(tri);
        g.setColour(paletteAt(active[i] ? textBright : text));
        // The text uses the spread position p while the triangle uses the true ys, so only the
        // text moves away from its line.
        g.drawText(splitValueText(isToms, isToms ? map.tomSplitsHz[i] : map.hatSplits[i]),
                   juce::Rectangle<float>(P + 12.0f, p[i] - 7.0f, 50.0f, 14.0f), juce::Justification::centredLeft, true);
    }
    if (dragLine >= 0 && dragLine < k) {
        const auto d = static_cast<std::size_t>(dragLine);
        const juce::String tip = juce::String(isToms ? kTomNames[d] : kHatNames[d]) + " / " +
                                 juce::String(isToms ? kTomNames[d + 1] : kHatNames[d + 1]) + em("  \xe2\x80\x94  ") +
                                 splitValueText(isToms, isToms ? map.tomSplitsHz[d] : map.hatSplits[d]);
        const auto font = widgets::makeFont({12.0f, 700, 1.0f});
        const float w = widgets::textWidth(font, tip.toRawUTF8()).width + 16.0f;
        // The box ends 4 px above the dragged line: at y 100 it covers 74 to 96. Near the top it
        // stops 2 px inside the plot and may then overlap the line.
        const juce::Rectangle<float> box{plot.getX() + plot.getWidth() / 2.0f - w / 2.0f,
                                         std::max(ys[d] - 4.0f - 22.0f, plot.getY() + 2.0f), w, 22.0f};
        g.setColour(paletteAt(bgDeep, 0.95f));
        g.fillRoundedRectangle(box, 10.0f);
        g.setColour(paletteAt(textBright));
        g.setFont(font);
        g.drawText(tip, box, juce::Justification::centred, true);
    }
    g.setColour(paletteAt(text, 0.95f));
    g.setFont(widgets::makeFont({10.5f, 400}));
    walkAxis(*this, [&](float y, const juce::String& label) {
        // The box ends at y, so the text stands on its grid line.
        g.drawText(label, juce::Rectangle<float>(plot.getX() + 4.0f, y - 12.0f, 48.0f, 12.0f),
                   juce::Justification::bottomLeft, true);
    });
    // The thumb appears only when zoomed in; the margin below 1 absorbs rounding in the span.
    if (span() < 0.999) {
        const float vh = valueHeight();
        const auto s = static_cast<float>(span());
        const float H = std::max(vh * s, 20.0f);
        // The fraction is 0 with the window at the top of the axis and 1 at the bottom. For a 400
        // px area showing 0.5..0.75, the thumb is 100 px high and starts 100 px down. Scaling by
        // vh - H keeps a thumb enlarged to its 20 px minimum inside the area.
        const float y = plot.getY() + (vh - H) * static_cast<float>((1.0 - zoomHi) / std::max(1.0 - span(), 1e-6));
        const float w = std::min(scrollbar.getWidth(), 6.0f);
        g.setColour(paletteAt(borderBright, hoverScroll || dragMode == 4 ? 1.0f : 0.6f));
        g.fillRoundedRectangle({scrollbar.getCentreX() - w / 2.0f, y, w, H}, std::min(w / 2.0f, 99.0f));
    }
}

}  // namespace kv6::ui::midiview
