/*
 * Paints a vertical fader and a level bar. The fader's geometry comes from one size calculation,
 * and its groove, marks and cap are drawn by a body painter that runs either into a cached image
 * or straight to the screen. The cache key lists what that painter reads, so the two must change
 * together. The level bar draws directly from fields its owner sets.
 */
#include "ui/widgets/K6Fader.h"

#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::widgets {

namespace {

float roundHalfAway(float x)
{
    return std::round(x);
}

}  // namespace

K6Fader::K6Fader(const juce::String& name) : K6SliderBase(LinearVertical)
{
    setName(name);
    setTitle(name);
    // With snapping off, a press leaves the cap where it is and juce::Slider works from the drag
    // distance, 125 pixels for the full range.
    setSliderSnapsToMousePosition(false);
    setMouseDragSensitivity(125);
}

juce::String K6Fader::valueText(double value) const
{
    return valueFormatter ? valueFormatter(value) : juce::String(formatSliderValue(value, 2));
}

juce::String K6Fader::currentValueText() const
{
    return valueText(getValue());
}

// Groove and cap sizes are rounded to whole pixels and held in range. A 28 x 120 fader gets a
// groove 7 wide at x 10.5, a cap 17 high and bottom = 111.5, leaving the cap centre 103 of travel.
K6Fader::Sizes K6Fader::sizes() const
{
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    Sizes s;
    s.grooveWidth = std::clamp(roundHalfAway(0.24f * w), 5.0f, 8.0f);
    s.capHeight = std::clamp(roundHalfAway(0.14f * h), 14.0f, 22.0f);
    s.grooveX = w / 2.0f - s.grooveWidth / 2.0f;
    s.bottom = h - s.capHeight / 2.0f;
    return s;
}

// A range that starts below zero is marked at fixed levels, leaving out those outside it: -24 to 0
// gives 0, -6, -12 and -24, with 0 as the major mark. Other ranges get five evenly spaced minor
// marks.
std::vector<K6Fader::Mark> K6Fader::marks()
{
    std::vector<Mark> out;
    const double lo = getMinimum();
    const double hi = getMaximum();
    if (lo < 0.0 && hi > lo) {
        for (double level : {6.0, 0.0, -6.0, -12.0, -24.0, -48.0})
            if (level >= lo && level <= hi)
                out.push_back({std::clamp(valueToProportionOfLength(level), 0.0, 1.0), level == 0.0});
    } else {
        for (double q : {0.0, 0.25, 0.5, 0.75, 1.0})
            out.push_back({q, false});
    }
    return out;
}

std::pair<juce::Colour, juce::Colour> K6Fader::capColours(float b)
{
    const juce::Colour c = Theme::get().colour(curve);
    const auto top = [&](juce::uint8 v) {
        return static_cast<juce::uint8>(255.0f - (255.0f - static_cast<float>(v)) / (1.22f + b));
    };
    const auto bottom = [&](juce::uint8 v) { return static_cast<juce::uint8>(static_cast<float>(v) / (1.24f - b / 2.0f)); };
    return {juce::Colour(top(c.getRed()), top(c.getGreen()), top(c.getBlue()), c.getAlpha()),
            juce::Colour(bottom(c.getRed()), bottom(c.getGreen()), bottom(c.getBlue()), c.getAlpha())};
}

void K6Fader::paint(juce::Graphics& g)
{
    {
        const DisabledLayer layer(g, isDisabledInTree(*this));
        const int scale = imageCacheScale(g);
        {
            // Also at scale 0: the look is kept as the pixels it left there.
            const auto& theme = Theme::get();
            const double lo = getMinimum();
            const double hi = getMaximum();
            const double raw = lo < hi ? valueToProportionOfLength(getValue()) : 0.0;
            key.clear();
            // Marks are in the key because they move when the range changes. The disabled state is
            // not, since its layer is applied around the image and not inside it.
            key.add(getWidth()).add(getHeight()).add(themeGeneration()).add(raw);
            for (const auto& mark : marks())
                key.add(mark.proportion).add(mark.major);
            key.add(isMouseButtonDown()).add(isMouseOverOrDragging()).add(laneAccent(laneIndex));
            for (const int role : {bgDeep, borderSoft, text, border, borderBright, textBright, curve})
                key.add(theme.colour(role));
        }
        // A false result means the image was not used, and the body is then drawn directly.
        if (!image.paint(g, key, getWidth(), getHeight(), scale, [this](juce::Graphics& body) { paintBody(body); }))
            paintBody(g);
    }
    if (allLanesArmed())
        paintAllLanesMark(g, static_cast<float>(getWidth()));
}

void K6Fader::paintBody(juce::Graphics& g)
{
    const auto& theme = Theme::get();
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    const auto s = sizes();
    const float gw = s.grooveWidth;
    const float ch = s.capHeight;
    const float x0 = s.grooveX;
    const float cx = w / 2.0f;
    {
        const double lo = getMinimum();
        const double hi = getMaximum();
        const double raw = lo < hi ? valueToProportionOfLength(getValue()) : 0.0;
        // std::clamp lets NaN through, so it is caught here and puts the cap at the bottom.
        const float p = std::isnan(raw) ? 0.0f : static_cast<float>(std::clamp(raw, 0.0, 1.0));
        const float ty = s.bottom - (h - ch) * p;

        g.setColour(theme.colour(bgDeep));
        tight::fillRoundedRectangle(g, {x0, ch / 2.0f, gw, h - ch}, gw / 2.0f);
        g.setColour(theme.colour(borderSoft));
        tight::drawRoundedRectangle(g, {x0 + 0.5f, ch / 2.0f + 0.5f, juce::jmax(0.0f, gw - 1.0f), juce::jmax(0.0f, h - ch - 1.0f)},
                               gw / 2.0f, 1.0f);

        const float fb = h - ch / 2.0f - 1.5f;
        // The fill ends 1.5 above the groove's lower end. Near the minimum ty lies below that
        // point, so the height becomes 0 and nothing is drawn.
        const float ft = juce::jmin(fb, ty);
        if (fb - ft > 1.0f) {
            const float fw = juce::jmax(0.0f, gw - 3.0f);
            g.setColour(laneAccent(laneIndex).withAlpha(static_cast<juce::uint8>(0xEB)));
            tight::fillRoundedRectangle(g, {x0 + 1.5f, ft, fw, fb - ft}, fw / 2.0f);
        }

        for (const auto& mark : marks()) {
            // Ticks end 2 short of the groove, so this limit leaves at least 1 free at the fader's
            // edge. Where the groove starts at x 4.5 they shrink to 1.5; at half a pixel or less
            // they are skipped.
            const float length = juce::jmin(mark.major ? 6.0f : 3.5f, x0 - 3.0f);
            if (length <= 0.5f)
                continue;
            // The added 0.5 centres the one-pixel line on a pixel row, which keeps it sharp.
            const float y = roundHalfAway(s.bottom - static_cast<float>(mark.proportion) * (h - ch)) + 0.5f;
            g.setColour(theme.colour(mark.major ? text : border));
            g.drawLine(x0 - 2.0f - length, y, x0 - 2.0f, y, 1.0f);
            g.drawLine(x0 + gw + 2.0f, y, x0 + gw + 2.0f + length, y, 1.0f);
            if (mark.major) {
                g.setColour(theme.colour(textBright).withAlpha(static_cast<juce::uint8>(0x73)));
                g.drawLine(x0 + 1.0f, y, x0 + gw - 1.0f, y, 1.0f);
            }
        }

        const float ct = ty - ch / 2.0f;
        // The shadow has to come before the cap: the cap covers most of it and leaves a strip of
        // 2.5 showing below.
        g.setColour(theme.colour(bgDeep).withAlpha(static_cast<juce::uint8>(0x8C)));
        tight::fillRoundedRectangle(g, {-0.5f, ct + 1.5f, juce::jmax(0.0f, w + 1.0f), juce::jmax(0.0f, ch + 1.0f)}, 3.5f);

        const bool down = isMouseButtonDown();
        const bool over = isMouseOverOrDragging();
        const float b = (down ? 0.16f : 0.0f) + (over ? 0.06f : 0.0f);
        const auto [topColour, bottomColour] = capColours(b);
        g.setGradientFill(juce::ColourGradient(topColour, cx, ct, bottomColour, cx, ct + ch, false));
        tight::fillRoundedRectangle(g, {0.0f, ct, w, ch}, 3.5f);

        g.setColour(theme.colour(over || down ? borderBright : border));
        tight::drawRoundedRectangle(g, {0.5f, ct + 0.5f, juce::jmax(0.0f, w - 1.0f), juce::jmax(0.0f, ch - 1.0f)}, 3.5f, 1.0f);

        g.setColour(theme.colour(textBright).withAlpha(static_cast<juce::uint8>(0x24)));
        g.drawLine(3.5f, ct + 1.5f, w - 3.5f, ct + 1.5f, 1.0f);

        // Grip lines sit at equal distances from the cap centre. A cap 17 high gives 0.26 * 17 =
        // 4.42, so 4 above and 4 below.
        const float grip = roundHalfAway(0.26f * ch);
        g.setColour(theme.colour(bgDeep).withAlpha(static_cast<juce::uint8>(0x47)));
        g.drawLine(5.0f, ty - grip + 0.5f, w - 5.0f, ty - grip + 0.5f, 1.0f);
        g.drawLine(5.0f, ty + grip + 0.5f, w - 5.0f, ty + grip + 0.5f, 1.0f);

        g.setColour(laneAccent(laneIndex));
        tight::fillRoundedRectangle(g, {3.0f, ty - 1.0f, w - 6.0f, 2.0f}, 1.0f);
    }
}

K6Meter::K6Meter()
{
    // Clicks pass through to what lies beneath, so onClick takes effect once the owner turns click
    // interception on.
    setInterceptsMouseClicks(false, false);
}

void K6Meter::paint(juce::Graphics& g)
{
    const auto& theme = Theme::get();
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    const DisabledLayer layer(g, isDisabledInTree(*this));
    const float r = juce::jmin(w / 2.0f, static_cast<float>(theme.radiusPill));
    g.setColour(theme.colour(bgInset));
    tight::fillRoundedRectangle(g, {0.0f, 0.0f, w, h}, r);
    g.setColour(theme.colour(borderSoft));
    tight::drawRoundedRectangle(g, outlineBox(w, h), r, 1.0f);
    // The level is used as a share of the height without clamping, so the owner should keep it in
    // 0 to 1. At 0.25 a meter 100 high fills from y 75 down.
    const float t = level * h;
    if (t > 0.5f) {
        const float fw = juce::jmax(0.0f, w - 2.0f);
        g.setColour(laneAccent(laneIndex));
        tight::fillRoundedRectangle(g, {1.0f, h - t, fw, juce::jmax(0.0f, t)}, juce::jmin(fw / 2.0f, r));
    }
    if (clipped) {
        // Set apart from a full bar by a dark gap under it.
        const float band = juce::jmin(h, 8.0f);
        g.setColour(theme.colour(bad));
        tight::fillRoundedRectangle(g, {0.0f, 0.0f, w, band}, r);
        g.setColour(theme.colour(bgDeep));
        g.fillRect(0.0f, band, w, juce::jmin(2.0f, juce::jmax(0.0f, h - band)));
    }
}

void K6Meter::mouseDown(const juce::MouseEvent&)
{
    if (onClick)
        onClick();
}

std::unique_ptr<juce::AccessibilityHandler> K6Meter::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::progressBar);
}

}  // namespace kv6::ui::widgets
