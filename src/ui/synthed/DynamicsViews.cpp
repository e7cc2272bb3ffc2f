// The dynamics wells: the velocity laws with the HUMANIZE band, the envelope with its
// click, and the blend timeline against the detected hit, with their drags.
#include "ui/synthed/SynthCurves.h"
#include "ui/synthed/SynthLogic.h"
#include "ui/synthed/SynthWell.h"
#include "ui/synthed/WellDrag.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::synthed {

namespace {

// Positions of out-of-range records stay finite and convertible to int.
float bounded(double v) { return static_cast<float>(std::isfinite(v) ? std::clamp(v, -1.0e6, 1.0e6) : 0.0); }
int toInt(float v) { return static_cast<int>(bounded(v)); }

void addPoint(juce::Path& p, bool first, float x, float y)
{
    if (first)
        p.startNewSubPath(x, y);
    else
        p.lineTo(x, y);
}

void fillDashed(juce::Graphics& g, const juce::Path& path, float on, float off, float width, juce::Colour colour)
{
    juce::Path dashed;
    const float pattern[2] = {on, off};
    juce::PathStrokeType(width, juce::PathStrokeType::mitered, juce::PathStrokeType::butt)
        .createDashedStroke(dashed, path, pattern, 2);
    g.setColour(colour);
    g.fillPath(dashed);
}

void timeTickLabel(juce::Graphics& g, const juce::String& text, float x, const WellPlot& p)
{
    const TickLabelPlace place = wellTickLabelPlace(x, p.pw, p.yb);
    drawWellLabel(g, text, place.box, place.justification, textMuted);
}

}  // namespace

// ---- Velocity curve ----------------------------------------------------------------------

WellPlot VelocityCurveView::plot() const
{
    WellPlot p = wellPlot(getWidth(), getHeight());
    // With a ribbon present, the lowest 18 pixels of the plot are given up to it. The cut is
    // limited to the height there is, so a short well ends at zero height, which mouseDrag
    // rejects.
    if (rangeRibbon != nullptr) {
        p.ph -= std::min(p.ph, 18.0f);
        p.yb = 5.0f + p.ph;
    }
    return p;
}

void VelocityCurveView::resized()
{
    if (rangeRibbon == nullptr)
        return;
    // Reserves the same 18 pixels that plot() gives up, so the two must change together. At a
    // height of 100, c is 90 and f is 18, which puts the ribbon at y 77 with a height of 16. At a
    // height of 5 both are 0 and the ribbon gets zero height, not a negative one.
    const int c = std::max(getHeight() - 10, 0);
    const int f = std::min(c, 18);
    rangeRibbon->setBounds(7, c - f + 5, std::max(getWidth() - 14, 0), std::max(f, 2) - 2);
}

void VelocityCurveView::mouseDown(const juce::MouseEvent& e) { mouseDrag(e); }

// Runs a power law backwards: with the pointer at velocity v and level L it solves v^amount = L
// and sets the knob to 100 times the amount. At half the width and a quarter of the height,
// log(0.25) / log(0.5) = 2 gives 200; at half the height the result is 100.
void VelocityCurveView::mouseDrag(const juce::MouseEvent& e)
{
    const WellPlot p = plot();
    if (levelKnob == nullptr || !(p.pw > 0.0f && p.ph > 0.0f) || !enabledInTree(*this))
        return;
    const double u = (e.position.x - 7.0) / p.pw;
    const double L = std::clamp((p.yb - e.position.y) / static_cast<double>(p.ph), 0.0, 1.0);
    if (!std::isfinite(u) || !std::isfinite(L))
        return;
    // The two edges are answered directly. v^0 is 1, so the top means 0; at the bottom log(0) is
    // infinite, so the largest setting is used.
    if (L >= 1.0) {
        setKnob(levelKnob, 0.0);
        return;
    }
    if (L <= 0.0) {
        setKnob(levelKnob, 200.0);
        return;
    }
    // Keeps log(v) finite and away from zero. At v = 1 every amount yields level 1, so a pointer
    // on the right edge could not pick one and is treated as 0.98.
    const double v = std::clamp(u, 0.02, 0.98);
    const double amount = std::log(L) / std::log(v);
    if (std::isfinite(amount))
        setKnob(levelKnob, 100.0 * std::clamp(amount, 0.0, 2.0));
}

void VelocityCurveView::mouseDoubleClick(const juce::MouseEvent&) { resetKnob(levelKnob); }

void VelocityCurveView::paint(juce::Graphics& g) { paintWell(g); }

void VelocityCurveView::addPictureInputs(widgets::CacheKey& key) const
{
    key.add(hoveredLaw).add(rangeRibbon != nullptr);
}

void VelocityCurveView::paintCurves(juce::Graphics& g)
{
    const state::LaneSynthState r = finiteSynthRecord(*record);
    const WellPlot p = plot();
    for (float at : {0.25f, 0.5f, 0.75f}) {
        const float x = 7.0f + at * p.pw;
        drawGridLine(g, x, 5.0f, x, p.yb, 0.4f);
    }
    drawGridLine(g, 7.0f, 5.0f + p.ph / 2.0f, 7.0f + p.pw, 5.0f + p.ph / 2.0f, 0.4f);
    const int row = static_cast<int>(p.yb) + 1;
    const int width = static_cast<int>(p.pw);
    drawWellLabel(g, "0", {7, row, 20, 12}, juce::Justification::centredLeft, textMuted);
    drawWellLabel(g, juce::String::fromUTF8("hit level \xe2\x86\x92"), {7, row, width, 12}, juce::Justification::centred,
                  textMuted);
    drawWellLabel(g, "100 %", {7 + width - 44, row, 44, 12}, juce::Justification::centredRight, textMuted);

    const int n = std::max(static_cast<int>(p.pw), 16);
    const auto xAt = [&](int i) { return 7.0f + static_cast<float>(static_cast<double>(i) / n) * p.pw; };
    const auto yOf = [&](double value) { return p.yb - static_cast<float>(std::clamp(value, 0.0, 1.0)) * p.ph; };
    const juce::Colour laneColour = wellLaneColour(lane);

    const double dB = evaluateVelocityLaws(r, 1.0).humanizeDb;
    if (dB > 0.0) {
        // The decibel spread becomes a gain and its inverse. With 6 dB, up is about 2.0 and down
        // about 0.5, so a level of 0.4 gets a band from 0.8 to 0.2.
        const double up = std::pow(10.0, dB / 20.0), down = std::pow(10.0, -dB / 20.0);
        juce::Path band;
        for (int i = 0; i <= n; ++i)
            addPoint(band, i == 0, xAt(i), yOf(up * evaluateVelocityLaws(r, static_cast<double>(i) / n).level));
        for (int i = n; i >= 0; --i)
            band.lineTo(xAt(i), yOf(down * evaluateVelocityLaws(r, static_cast<double>(i) / n).level));
        band.closeSubPath();
        // The cast selects the 0 to 255 overload of withAlpha; a plain int would be ambiguous
        // between that and the float one. 0x1F is 31 of 255, about 12 percent.
        g.setColour(laneColour.withAlpha(static_cast<juce::uint8>(0x1F)));
        g.fillPath(band);
    }

    juce::Path levelPath;
    for (int i = 0; i <= n; ++i)
        addPoint(levelPath, i == 0, xAt(i), yOf(evaluateVelocityLaws(r, static_cast<double>(i) / n).level));
    g.setColour(laneColour.withAlpha(static_cast<juce::uint8>(hoveredLaw != 0 ? 0x73 : 0xF2)));
    g.strokePath(levelPath, juce::PathStrokeType(2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    drawWellLabel(g, "level", {11, 5, 60, 12}, juce::Justification::centredLeft, textMuted);

    if (hoveredLaw >= 1 && hoveredLaw <= 3) {
        juce::Path law;
        for (int i = 0; i <= n; ++i) {
            const VelocityLaws v = evaluateVelocityLaws(r, static_cast<double>(i) / n);
            // Brings each law into the 0 to 1 range of the plot: a decay factor of 2 lands at 0.5,
            // a cutoff shift of -1 octave at 0.75, and the pitch factor is plotted as it is.
            const double value = hoveredLaw == 1 ? v.decayScale / 4.0 : hoveredLaw == 2 ? v.pitchScale : v.cutoffOctaves / 4.0 + 1.0;
            addPoint(law, i == 0, xAt(i), yOf(value));
        }
        const juce::Colour ink = Theme::get().colour(accent);
        fillDashed(g, law, 5.0f, 3.0f, 1.6f, ink.withAlpha(static_cast<juce::uint8>(0xE6)));
        // The last literal is split because a hex escape takes in the hex digits that follow it;
        // unsplit, the 4 would become part of the escape.
        const char* captions[3] = {"decay \xc3\x97 (0..4)", "pitch depth \xc3\x97", "cutoff oct (\xe2\x88\x92" "4..0)"};
        drawWellLabel(g, juce::String::fromUTF8(captions[hoveredLaw - 1]), {11, 18, 150, 12},
                      juce::Justification::centredLeft, accent);
    }
}

// ---- Envelope and click ------------------------------------------------------------------

void EnvClickView::mouseDown(const juce::MouseEvent& e)
{
    // The choice between click and decay is made once per press and holds for the whole drag, even
    // when the pointer leaves the left strip.
    dragsClick = e.position.x < 23.0f;
    mouseDrag(e);
}

void EnvClickView::mouseDrag(const juce::MouseEvent& e)
{
    const WellPlot p = wellPlot(getWidth(), getHeight());
    if (!(p.pw > 0.0f && p.ph > 0.0f) || !enabledInTree(*this))
        return;
    if (dragsClick) {
        if (clickKnob == nullptr)
            return;
        const double value = (p.yb - e.position.y) / (0.9 * p.ph);
        if (std::isfinite(value))
            setKnob(clickKnob, value < 0.0 ? 0.0 : 100.0 * std::min(value, 1.0));
        return;
    }
    if (record == nullptr || decayKnob == nullptr)
        return;
    // The marker dot sits at attack plus decay, so the attack is taken off the pointer's time. In
    // a plot 280 pixels wide, x = 147 is 280 ms; with an attack of 20 ms the decay becomes 260.
    // The result is held within 2 to 500 ms.
    const double A = std::max(static_cast<double>(finiteSynthRecord(*record).attack), 0.0);
    const double t = std::clamp((e.position.x - 7.0) / p.pw * 560.0, 0.0, 560.0);
    if (std::isfinite(t))
        setKnob(decayKnob, std::clamp(t - A, 2.0, 500.0));
}

void EnvClickView::mouseDoubleClick(const juce::MouseEvent& e) { resetKnob(e.position.x < 23.0f ? clickKnob : decayKnob); }

void EnvClickView::paint(juce::Graphics& g) { paintWell(g); }

void EnvClickView::paintCurves(juce::Graphics& g)
{
    const state::LaneSynthState r = finiteSynthRecord(*record);
    const WellPlot p = wellPlot(getWidth(), getHeight());
    // The axis spans 560 ms, the scale mouseDrag also uses. The two must change together, or the
    // dot no longer follows the pointer.
    const auto xOf = [&](double t) { return bounded(7.0 + t / 560.0 * p.pw); };
    const auto yOf = [&](double e) { return bounded(p.yb - e * p.ph * 0.9); };
    for (int t = 100; t <= 500; t += 100) {
        const float x = xOf(t);
        drawGridLine(g, x, 5.0f, x, p.yb, 0.4f);
        timeTickLabel(g, juce::String(t), x, p);
    }
    const int n = std::max(static_cast<int>(p.pw), 16);
    const double A = std::max(static_cast<double>(r.attack), 0.0);
    const auto curveOf = [&](double D, juce::Path& path) {
        for (int i = 0; i <= n; ++i) {
            const double t = static_cast<double>(i) / n * 560.0;
            addPoint(path, i == 0, xOf(t), yOf(envelopeLevel(t, A, D)));
        }
    };
    if (r.noisedecay > 0.0f) {
        juce::Path noisePath;
        curveOf(std::max(static_cast<double>(r.noisedecay), 2.0), noisePath);
        fillDashed(g, noisePath, 4.0f, 3.0f, 1.2f, Theme::get().colour(textMuted).withAlpha(static_cast<juce::uint8>(0xCC)));
    }
    const juce::Colour laneColour = wellLaneColour(lane);
    juce::Path outline;
    curveOf(r.decay, outline);
    // The fill needs its own path because it is closed along the baseline. Stroking it would draw
    // that edge too, so the outline stays open.
    juce::Path area;
    area.startNewSubPath(7.0f, p.yb);
    for (int i = 0; i <= n; ++i) {
        const double t = static_cast<double>(i) / n * 560.0;
        area.lineTo(xOf(t), yOf(envelopeLevel(t, A, r.decay)));
    }
    area.lineTo(7.0f + p.pw, p.yb);
    area.closeSubPath();
    g.setColour(laneColour.withAlpha(static_cast<juce::uint8>(0x29)));
    g.fillPath(area);
    g.setColour(laneColour.withAlpha(static_cast<juce::uint8>(0xF2)));
    g.strokePath(outline, juce::PathStrokeType(2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    const double T = static_cast<double>(r.decay) + A;
    const float dotX = xOf(T), dotY = yOf(envelopeLevel(T, A, r.decay));
    drawMarkerDot(g, dotX, dotY);
    drawWellLabel(g, "DECAY", {toInt(dotX) + 6, std::min(toInt(p.yb) - 13, toInt(dotY) - 13), 50, 12},
                  juce::Justification::centredLeft, textMuted);

    const double c = std::min(std::max(static_cast<double>(r.click), 0.0) / 100.0, 1.0) * 0.9;
    if (c > 0.0) {
        const double tone = r.clicktone / 100.0;
        // Maps a click tone of -100 to 100 onto a blend from the text colour to the lane colour:
        // -100 gives 0, 0 gives 0.5 and 100 gives 1. Values beyond either end are held there.
        const float k = tone < -1.0 ? 0.0f : static_cast<float>((std::min(tone, 1.0) + 1.0) / 2.0);
        g.setColour(Theme::get().colour(text).interpolatedWith(laneColour, k));
        const float top = p.yb - static_cast<float>(c) * p.ph * 0.9f;
        g.drawLine(8.0f, p.yb, 8.0f, top, 2.5f);
        g.drawLine(8.0f, top, 8.0f + 4.0f + p.pw * 6.0f / 560.0f, p.yb, 1.0f);
    }
}

// ---- Blend timeline ----------------------------------------------------------------------

void paintHatch(juce::Graphics& g, juce::Rectangle<float> area, float alpha)
{
    if (!(area.getWidth() > 0.0f))
        return;
    juce::Graphics::ScopedSaveState save(g);
    g.reduceClipRegion(area.toNearestInt());
    g.setColour(withOpacity(Theme::get().colour(text), alpha));
    // The lines rise at 45 degrees, so one that starts a full height left of the area still
    // reaches its top left corner. Starting at x itself would leave that corner empty.
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    // Lines that start left of the clip never show: begin at the first one that can.
    float s = x - h;
    const float visible = static_cast<float>(g.getClipBounds().getX()) - h;
    // Skips whole steps of 6 so that the pattern keeps its phase whatever the clip is. With s =
    // -53 and visible = -10, seven steps lead to -11. Without the skip, an area reaching far to
    // the left would cost a long run of unseen lines.
    if (visible > s)
        s += std::floor((visible - s) / 6.0f) * 6.0f;
    for (; s < x + w; s += 6.0f)
        g.drawLine(s, y + h, s + h, y, 1.0f);
}

// Gives the synth's start on the timeline. With live input or stealth on, an offset of -10 counts
// as 0; otherwise it is kept, and positive offsets pass in both cases. The press test and the
// painting share this value, so the duck marker is grabbed where it is drawn.
double BlendTimelineView::effectiveOffset() const
{
    if (record == nullptr)
        return 0.0;
    const double offset = finiteSynthRecord(*record).offset;
    return offset < 0.0 && (liveInput || stealthOn) ? 0.0 : offset;
}

void BlendTimelineView::mouseDown(const juce::MouseEvent& e)
{
    dragsDuck = false;
    const WellPlot p = wellPlot(getWidth(), getHeight());
    // The duck marker exists only for a duck above 0, and a press within 8 pixels of it takes hold
    // of it. Other presses move the offset.
    if (record != nullptr) {
        const double duck = finiteSynthRecord(*record).duck;
        if (duck > 0.0)
            dragsDuck = std::abs(e.position.x - bounded(timeX(effectiveOffset() + duck, p.pw))) <= 8.0f;
    }
    // The start position and value must be stored before mouseDrag runs. Dragging is relative to
    // them, so a press without movement does not make the value jump to the pointer.
    dragStartX = e.position.x;
    juce::Slider* knob = dragsDuck ? duckKnob : offsetKnob;
    dragStartValue = knob != nullptr ? knob->getValue() : 0.0;
    mouseDrag(e);
}

void BlendTimelineView::mouseDrag(const juce::MouseEvent& e)
{
    juce::Slider* knob = dragsDuck ? duckKnob : offsetKnob;
    const WellPlot p = wellPlot(getWidth(), getHeight());
    if (knob == nullptr || !(p.pw > 0.0f && p.ph > 0.0f) || !enabledInTree(*this))
        return;
    // A drag over the full width is worth 160 ms: in a plot 320 pixels wide, 20 pixels to the
    // right add 10 ms.
    const double value = dragStartValue + (e.position.x - dragStartX) * 160.0 / std::max(p.pw, 1.0f);
    if (std::isfinite(value))
        setKnob(knob, dragsDuck ? std::clamp(value, 0.0, 30.0) : std::clamp(value, -50.0, 50.0));
}

// JUCE sends a mouseDown before the double click, so dragsDuck already tells which knob is meant.
void BlendTimelineView::mouseDoubleClick(const juce::MouseEvent&) { resetKnob(dragsDuck ? duckKnob : offsetKnob); }

void BlendTimelineView::paint(juce::Graphics& g) { paintWell(g); }

void BlendTimelineView::addPictureInputs(widgets::CacheKey& key) const
{
    key.add(liveInput).add(stealthOn).add(static_cast<int>(envelope.size()));
    for (float e : envelope)
        key.add(e);
}

void BlendTimelineView::paintCurves(juce::Graphics& g)
{
    const state::LaneSynthState r = finiteSynthRecord(*record);
    const WellPlot p = wellPlot(getWidth(), getHeight());
    const auto xOf = [&](double t) { return bounded(timeX(t, p.pw)); };
    for (int t = -50; t <= 100; t += 25) {
        const float x = xOf(t);
        drawGridLine(g, x, 5.0f, x, p.yb, t == 0 ? 0.9f : 0.4f);
        const juce::String label = t == 0 ? juce::String("0")
                                   : t < 0 ? juce::String::fromUTF8("\xe2\x88\x92") + juce::String(-t)
                                           : "+" + juce::String(t);
        timeTickLabel(g, label, x, p);
    }
    const float hitX = xOf(0.0);
    // Live input or stealth hatches the whole stretch before the hit: 0.34375 of the width is 55
    // of the 160 ms. Otherwise only the part between a negative offset and the hit is hatched, and
    // more faintly.
    if (liveInput || stealthOn)
        paintHatch(g, {7.0f, 5.0f, 0.34375f * p.pw, p.ph}, 0.25f);
    else if (r.offset < 0.0f)
        paintHatch(g, {xOf(r.offset), 5.0f, hitX - xOf(r.offset), p.ph}, 0.14f);

    g.setColour(Theme::get().colour(textBright).withAlpha(static_cast<juce::uint8>(0xE6)));
    g.drawLine(hitX, 5.0f, hitX, p.yb, 1.5f);
    drawWellLabel(g, "HIT", {toInt(hitX) + 4, 5, 34, 12}, juce::Justification::centredLeft, textBright);

    const double eff = effectiveOffset();
    const int n = static_cast<int>(envelope.size());
    const juce::Colour laneColour = wellLaneColour(lane);
    if (n > 0) {
        const float s = (p.ph - 12.0f) * 0.92f;
        const bool flipped = r.polarity != 0;
        juce::Path path;
        path.startNewSubPath(xOf(eff), p.yb);
        // The envelope is drawn with one value per ms, so the index adds straight to the start
        // time. With a start of 10, the last index drawn is 95, at 105 ms.
        for (int i = 0; i < n && eff + i <= 105.0; ++i) {
            const float e = std::isfinite(envelope[static_cast<std::size_t>(i)]) ? envelope[static_cast<std::size_t>(i)] : 0.0f;
            path.lineTo(xOf(eff + i), flipped ? p.yb + e * s : p.yb - e * s);
        }
        path.lineTo(xOf(std::min(105.0, n + eff)), p.yb);
        path.closeSubPath();
        g.setColour(laneColour.withAlpha(static_cast<juce::uint8>(flipped ? 0x59 : 0x8C)));
        g.fillPath(path);
        g.setColour(laneColour.withAlpha(static_cast<juce::uint8>(0xF2)));
        g.strokePath(path, juce::PathStrokeType(1.2f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }
    if (r.duck > 0.0f) {
        const float x = xOf(eff + r.duck);
        g.setColour(Theme::get().colour(curve));
        g.drawLine(x, 17.0f, x, p.yb, 1.5f);
        drawWellLabel(g, "duck " + juce::String(std::llround(std::min(static_cast<double>(r.duck), 1.0e9))) + " ms",
                      {toInt(x) + 4, 17, 84, 12}, juce::Justification::centredLeft, textMuted);
    }
    // The caption shows the stored offset, not the effective one, so it can read -10 while the
    // curve starts at 0.
    juce::String caption = "synth (offset " + juce::String(formatKnobValue(3, std::clamp<double>(r.offset, -1.0e9, 1.0e9))) + " ms)";
    if (r.polarity != 0)
        caption << juce::String::fromUTF8(" \xc2\xb7 \xc3\x98 polarity");
    drawWellLabel(g, caption, {static_cast<int>(7.0f + p.pw) - 312, 5, 310, 12}, juce::Justification::centredRight, textMuted);
    drawUnitChip(g, "ms", static_cast<int>(p.yb), {7.0f, 5.0f, p.pw, p.ph});
}

}  // namespace kv6::ui::synthed
