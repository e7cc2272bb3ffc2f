/*
 * Draws a rotary knob with its value, unit and caption, and keeps a list of live knobs so that one
 * drag mode applies to them all. geometry splits the component into a square face and a caption
 * strip, valueArc turns the value into angles, and layoutValueText chooses fonts and decides
 * whether the unit goes under the value. paint builds a key from these inputs and lets the image
 * cache call paintFace, which reuses stored paths, fonts and text layout. The shared mode and list
 * have no lock, so everything here belongs on the message thread.
 */
#include "ui/widgets/K6Knob.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/PaintCache.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::widgets {

namespace {

// Angles run clockwise from twelve o'clock: 225 degrees at the lower left, over the top, to 495 at
// the lower right, a sweep of 270 degrees.
constexpr float kStartAngle = 1.25f * juce::MathConstants<float>::pi;
constexpr float kEndAngle = 2.75f * juce::MathConstants<float>::pi;

// Message-thread statics: the drag mode and the live knobs.
int& modeStore()
{
    static int mode = 0;
    return mode;
}

std::vector<K6Knob*>& knobStore()
{
    // Never destroyed, so a knob that outlives static destruction can still leave.
    static auto* knobs = new std::vector<K6Knob*>();
    return *knobs;
}

// Position and size are rounded separately, so a box at 5.5 with width 10.4 becomes one at 6 with
// width 10.
juce::Rectangle<float> roundedBox(double x, double y, double w, double h)
{
    return {static_cast<float>(std::lround(x)), static_cast<float>(std::lround(y)), static_cast<float>(std::lround(w)),
            static_cast<float>(std::lround(h))};
}

}  // namespace

K6Knob::K6Knob() : K6SliderBase(RotaryVerticalDrag)
{
    setRotaryParameters(kStartAngle, kEndAngle, true);
    // A linear drag of 140 pixels covers the full range.
    setMouseDragSensitivity(140);
    setVelocityBasedMode(false);
    setTitle("K6Knob");
    // Joining the list lets later mode changes reach this knob; the lines below bring it to the
    // mode already in force.
    knobStore().push_back(this);
    const auto style = styleForMode(modeStore());
    if (getSliderStyle() != style)
        setSliderStyle(style);
}

K6Knob::~K6Knob()
{
    auto& knobs = knobStore();
    // A knob left in the list would be a dangling pointer at the next setKnobMode.
    knobs.erase(std::remove(knobs.begin(), knobs.end(), this), knobs.end());
}

// Mode 1 follows the pointer around the circle and mode 2 takes vertical drags only. Every other
// number, including the initial 0, accepts both axes.
juce::Slider::SliderStyle K6Knob::styleForMode(int mode)
{
    if (mode == 1)
        return Rotary;
    if (mode == 2)
        return RotaryVerticalDrag;
    return RotaryHorizontalVerticalDrag;
}

void K6Knob::setKnobMode(int mode)
{
    // Stored before the loop so knobs created later start in the same mode. The loop walks the
    // live list itself, so no knob may be created or destroyed while it runs.
    modeStore() = mode;
    const auto style = styleForMode(mode);
    for (auto* knob : knobStore())
        if (knob->getSliderStyle() != style)
            knob->setSliderStyle(style);
}

int K6Knob::knobMode()
{
    return modeStore();
}

const std::vector<K6Knob*>& K6Knob::liveKnobs()
{
    return knobStore();
}

juce::String K6Knob::valueText(double value) const
{
    if (valueFormatter)
        return valueFormatter(value);
    // Halves round upwards: 2.5 shows as 3 and -2.5 as -2. NaN and infinity have no integer form,
    // so they go to formatSliderValue instead of the cast.
    const double whole = std::floor(value + 0.5);
    if (!std::isfinite(whole))
        return juce::String(formatSliderValue(whole, 0));
    return juce::String(static_cast<juce::int64>(whole));
}

juce::String K6Knob::currentValueText() const
{
    return valueText(getValue());
}

// A labelled knob of 60 by 70 has a strip of 14, which leaves 56 for the face, centred at (30,
// 28). Both heights are floored at 0, so a component shorter than its strip has an empty face.
K6Knob::Geometry K6Knob::geometry() const
{
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    Geometry g;
    g.strip = label.isEmpty() ? 0.0f : (h < 44.0f ? 10.0f : 14.0f);
    const float available = juce::jmax(0.0f, h - g.strip);
    g.face = juce::jmax(0.0f, juce::jmin(w, available));
    g.centre = {w / 2.0f, available / 2.0f};
    return g;
}

std::pair<juce::Font, juce::Font> K6Knob::makeValueFonts(double s) const
{
    const double scale = s * static_cast<double>(textScale);
    return {makeFont({14.0f, 700, 0.0f}).withHeight(static_cast<float>(14.0 * scale)),
            makeFont({10.0f, 700, 0.0f}).withHeight(static_cast<float>(10.0 * scale))};
}

K6Knob::KnobTextLayout K6Knob::layoutValueText(const juce::String& text, double face) const
{
    const double s0 = face / 51.130434782608695;
    KnobTextLayout out;
    std::tie(out.valueFont, out.unitFont) = makeValueFonts(s0);

    const auto measure = [&] {
        out.valueWidth = textWidth(out.valueFont, text.toRawUTF8()).width;
        out.unitWidth = unit.isEmpty() ? 0.0 : textWidth(out.unitFont, unit.toRawUTF8()).width;
    };
    measure();
    const double gap = unit.isEmpty() ? 0.0 : 1.0;
    const double minWidth = textWidth(out.valueFont, valueText(getMinimum()).toRawUTF8()).width;
    const double maxWidth = textWidth(out.valueFont, valueText(getMaximum()).toRawUTF8()).width;
    // Both ends of the range are measured along with the current value, so in a range of 0 to 100
    // the layout does not switch between one line and two as the value goes from 9 to 100.
    const double widest = std::max({minWidth, out.valueWidth, maxWidth}) + out.unitWidth;
    const double inner = 26.0 * face / 40.0;

    // A face of 40 has 26 pixels of usable width. Value and unit together at 25.5 need 26.5 with
    // the gap, so the unit moves to its own line.
    out.stacked = unit.isNotEmpty() && widest > 0.0 && inner < widest + 1.0;

    if (textScale < 1.0f) {
        const double runGap = out.stacked ? 0.0 : gap;
        const double run = out.stacked ? std::max(out.unitWidth, out.valueWidth) : out.valueWidth + out.unitWidth;
        if (run > 0.0 && run + runGap > inner) {
            // The gap is fixed, so only the text shrinks. A run of 50 with a gap of 1 in 26 pixels
            // is scaled by 25 / 50, half of s0. makeValueFonts applies textScale again, but the
            // run was measured with it too, so the ratio holds.
            const double scale = std::min(s0, std::max(0.0, inner - runGap) * s0 / run);
            if (scale < s0) {
                std::tie(out.valueFont, out.unitFont) = makeValueFonts(scale);
                // The widths belong to the old fonts and must be taken again, since painting
                // positions the text by them.
                measure();
            }
        }
    }
    if (unit.isEmpty())
        out.unitWidth = 0.0;
    return out;
}

const K6Knob::KnobTextLayout& K6Knob::cachedLayout(const juce::String& text, double face, const juce::String& minText,
                                                   const juce::String& maxText) const
{
    // layoutValueText reads the range ends itself, so their texts are compared here to notice a
    // new range or formatter. The returned reference points into the cache and its contents change
    // at the next rebuild.
    if (cache.layoutFace != face || cache.layoutScale != textScale || cache.text != text || cache.unit != unit
        || cache.minText != minText || cache.maxText != maxText) {
        cache.layout = layoutValueText(text, face);
        cache.layoutFace = face;
        cache.layoutScale = textScale;
        cache.text = text;
        cache.unit = unit;
        cache.minText = minText;
        cache.maxText = maxText;
    }
    return cache.layout;
}

juce::Rectangle<int> K6Knob::valueTextBox() const
{
    const auto geo = geometry();
    const auto layout = layoutValueText(currentValueText(), geo.face);
    double runWidth = 0.0;
    double textHeight = layout.valueFont.getHeight();
    if (layout.stacked) {
        runWidth = std::max(layout.unitWidth, layout.valueWidth);
        textHeight += layout.unitFont.getHeight();
    } else {
        runWidth = layout.valueWidth + (layout.unitWidth > 0.0 ? 1.0 + layout.unitWidth : 0.0);
    }
    // A margin of 3 pixels on each side, and at least 18 by 14, so a single digit is still easy to
    // double-click.
    const double bw = std::max(18.0, runWidth + 6.0);
    const double bh = std::max(14.0, textHeight + 6.0);
    const auto box = roundedBox(geo.centre.x - bw / 2.0, geo.centre.y - bh / 2.0, bw, bh);
    return box.toNearestInt();
}

std::pair<float, float> K6Knob::valueArc() const
{
    const double lo = getMinimum();
    const double hi = getMaximum();
    double p = 0.0;
    if (lo < hi)
        p = std::clamp(100.0 * (getValue() - lo) / (hi - lo), 0.0, 100.0);
    if (std::isnan(p))
        p = 0.0;
    double o = 0.0;
    double m = 0.0;
    // o and m are the arc's offset and length in hundredths of a full turn, so 75 is the whole 270
    // degree sweep and 37.5 its middle. A bipolar knob at p = 25 gets o = 18.75 and m = 18.75, an
    // arc that ends at the middle; at p = 75 it starts there.
    if (!bipolar) {
        m = 0.75 * p;
    } else if (p >= 50.0) {
        o = 37.5;
        m = 0.75 * (p - 50.0);
    } else {
        o = 0.75 * p;
        m = 0.75 * (50.0 - p);
    }
    const double unit = 2.0 * juce::MathConstants<double>::pi / 100.0;
    const double start = 1.25 * juce::MathConstants<double>::pi;
    // The minimum of 0.8 hundredths, about 2.9 degrees, keeps a dot of colour visible at the
    // lowest value or at a bipolar centre.
    return {static_cast<float>(start + o * unit), static_cast<float>(start + (o + std::max(0.8, m)) * unit)};
}

void K6Knob::paint(juce::Graphics& g)
{
    {
        const DisabledLayer layer(g, isDisabledInTree(*this));
        const int scale = imageCacheScale(g);
        {
            // Also at scale 0: the look is kept as the pixels it left there.
            const auto& theme = Theme::get();
            const auto [from, to] = valueArc();
            auto& key = cache.key;
            key.clear();
            // The two angles stand for the value, the range and bipolar. Whatever paintFace reads
            // has to be represented in this key, or the cached image would go stale.
            key.add(getWidth()).add(getHeight()).add(themeGeneration()).add(from).add(to).add(textScale);
            key.add(theme.colour(veil)).add(laneAccent(laneIndex)).add(theme.colour(textBright)).add(theme.colour(textMuted));
            key.add(unit).add(label).add(currentValueText()).add(valueText(getMinimum())).add(valueText(getMaximum()));
        }
        // When the cache reports that it did not paint, the face is drawn directly.
        if (!cache.image.paint(g, cache.key, getWidth(), getHeight(), scale,
                               [this](juce::Graphics& face) { paintFace(face); }))
            paintFace(g);
    }
    // Drawn outside the cached image and after the disabled layer has ended, so arming needs no
    // place in the key.
    if (allLanesArmed())
        paintAllLanesMark(g, static_cast<float>(getWidth()));
}

void K6Knob::paintFace(juce::Graphics& g)
{
    const auto& theme = Theme::get();
    const auto geo = geometry();
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    const float radius = 0.4f * geo.face;
    const juce::PathStrokeType stroke(0.075f * geo.face, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    if (geo.face > 0.0f) {
        if (cache.face != geo.face || cache.centre != geo.centre) {
            juce::Path track;
            track.addCentredArc(geo.centre.x, geo.centre.y, radius, radius, 0.0f, kStartAngle, kEndAngle, true);
            cache.track.clear();
            stroke.createStrokedPath(cache.track, track);
            cache.face = geo.face;
            cache.centre = geo.centre;
            // Real arcs start at 1.25 pi or later, so -1 can never match and the value arc is
            // rebuilt for the new geometry too.
            cache.arcFrom = cache.arcTo = -1.0f;
        }
        g.setColour(theme.colour(veil));
        tight::fillPath(g, cache.track);

        const auto [from, to] = valueArc();
        if (from != cache.arcFrom || to != cache.arcTo) {
            juce::Path arc;
            arc.addCentredArc(geo.centre.x, geo.centre.y, radius, radius, 0.0f, from, to, true);
            cache.arc.clear();
            stroke.createStrokedPath(cache.arc, arc);
            cache.arcFrom = from;
            cache.arcTo = to;
        }
        g.setColour(laneAccent(laneIndex));
        tight::fillPath(g, cache.arc);
    }

    const juce::String value = currentValueText();
    const auto& layout = cachedLayout(value, geo.face, valueText(getMinimum()), valueText(getMaximum()));
    const double cx = geo.centre.x;
    const double cy = geo.centre.y;
    const double h1 = layout.valueFont.getHeight();
    const double h2 = layout.unitFont.getHeight();
    if (layout.stacked) {
        g.setColour(theme.colour(textBright));
        g.setFont(layout.valueFont);
        cache.valueRun.drawUnshortened(g, value, roundedBox(cx - (layout.valueWidth + 2.0) / 2.0, cy - (h1 + h2) / 2.0,
                                                            layout.valueWidth + 2.0, h1),
                                       juce::Justification::centred);
        g.setColour(theme.colour(textMuted));
        g.setFont(layout.unitFont);
        // The two lines are centred as one block of height h1 + h2. Its top is cy - (h1 + h2) / 2,
        // and adding h1 gives this y for the unit.
        cache.unitRun.drawUnshortened(g, unit, roundedBox(cx - (layout.unitWidth + 2.0) / 2.0, cy + (h1 - h2) / 2.0,
                                                          layout.unitWidth + 2.0, h2),
                                      juce::Justification::centred);
    } else {
        // Value, one pixel of gap and unit are centred as a single run. Both boxes span the full
        // face height, so the two font sizes share a vertical centre.
        const double total = layout.valueWidth + (layout.unitWidth > 0.0 ? layout.unitWidth + 1.0 : 0.0);
        const double left = cx - total / 2.0;
        const double top = cy - geo.face / 2.0;
        g.setColour(theme.colour(textBright));
        g.setFont(layout.valueFont);
        cache.valueRun.drawUnshortened(g, value, roundedBox(left, top, layout.valueWidth + 2.0, geo.face),
                                       juce::Justification::centredLeft);
        if (unit.isNotEmpty()) {
            g.setColour(theme.colour(textMuted));
            g.setFont(layout.unitFont);
            cache.unitRun.drawUnshortened(g, unit,
                                          roundedBox(left + layout.valueWidth + 1.0, top, layout.unitWidth + 2.0, geo.face),
                                          juce::Justification::centredLeft);
        }
    }

    if (label.isNotEmpty()) {
        // This goes by the face, while geometry picks the strip by the component's height. A
        // labelled knob of 50 by 50 has a strip of 14 but a face of 36, and so gets the small
        // caption.
        const bool small = geo.face < 44.0f;
        if (!cache.captionReady || cache.smallCaption != small) {
            juce::Font caption = makeFont({10.5f, 800, 1.5f});
            if (small)
                caption = caption.withHeight(9.635294f);
            cache.caption = caption;
            cache.smallCaption = small;
            cache.captionReady = true;
        }
        g.setColour(theme.colour(textMuted));
        g.setFont(cache.caption);
        const float stripH = juce::jmin(h, geo.strip);
        cache.captionRun.drawFitted(g, label, juce::Rectangle<float>(0.0f, h - stripH, w, stripH).toNearestInt(),
                                    juce::Justification::centred, 1, 0.72f);
    }
}

double K6Knob::snapValue(double attempted, DragMode dragMode)
{
    if (bipolar && dragMode == absoluteDrag) {
        const double lo = getMinimum();
        const double hi = getMaximum();
        const double centre = (lo + hi) / 2.0;
        // With a range of -50 to 50, a drag to 2.9 lands on 0 and one to 3.1 stays there. Values
        // that do not come from an absolute drag are never pulled to the centre.
        if (std::abs(attempted - centre) <= 0.03 * (hi - lo))
            return centre;
    }
    return attempted;
}

void K6Knob::doubleClick(const juce::MouseEvent& e)
{
    // A double click on the number opens typed entry and stops there, so the base class's own
    // double-click action, such as returning to a default value, happens only elsewhere on the
    // knob.
    if (valueTextBox().contains(e.getPosition())) {
        valueEntry.open(*this, currentValueText(), label, unit, {});
        return;
    }
    if (isEnabled())
        juce::Slider::mouseDoubleClick(e);
}

}  // namespace kv6::ui::widgets
