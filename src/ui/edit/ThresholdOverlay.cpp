/*
 * Places two dashed level lines with boxed labels over a plot. setGains() turns linear gains into
 * decibels on the lines' sliders, and placeLine() turns the slider values back into gains and then
 * into heights. Changes of gains, scale, lock or size end in layoutLabels(), which places both
 * lines first and then settles collisions between their labels. The sliders therefore have to hold
 * their new values before the layout runs.
 */
#include "ui/edit/ThresholdOverlay.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace kv6::ui::widgets {

std::string formatDecibels(double x)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.1f", x);
    std::string s = text;
    // Small negatives round to "-0.0", so -0.04 would show a sign in front of zero. Other
    // negatives get the true minus sign (U+2212): -41.6 gives "−41.6 dB".
    if (s == "-0.0")
        s = "0.0";
    if (!s.empty() && s[0] == '-')
        s = "\xE2\x88\x92" + s.substr(1);
    return s + " dB";
}

std::string joinLineLabel(const std::string& text, const std::string& name)
{
    if (name.empty())
        return text;
    const std::string paren = "(" + name + ")";
    // The name goes after the first word: "THRESHOLD −41.6 dB" with "Snare" becomes "THRESHOLD
    // (Snare) −41.6 dB". Text without a space gets it at the end.
    const auto space = text.find(' ');
    if (space == std::string::npos)
        return text + " " + paren;
    return text.substr(0, space) + " " + paren + text.substr(space);
}

K6ThresholdLine::K6ThresholdLine(const juce::String& c, int v) : caption(c), variant(v)
{
    setName(c);
    setTitle(c);
    slider.setRange(-96.0, 0.0, 0.0);
    slider.setValue(-41.6, juce::dontSendNotification);
    // The modifier argument also makes a single Alt-click reset the value.
    slider.setDoubleClickReturnValue(true, -48.0, juce::ModifierKeys::altModifier);
    setMouseCursor(juce::MouseCursor::UpDownResizeCursor);
}

K6ThresholdLine::~K6ThresholdLine() = default;

juce::String K6ThresholdLine::labelText() const
{
    const double v = slider.getValue();
    // The scale and offsets cancel, so p is -v apart from rounding: -41.6 gives 41.6. Variant 1
    // shows how far the gain lies below full scale, so -20 dB is gain 0.1 and reads "DETAIL 90%".
    const double p = ((-8.0 - v) / 0.6) * 0.6 + 8.0;
    std::string text;
    if (variant == 1) {
        const long percent = std::lround((1.0 - std::min(1.0, std::pow(10.0, p / -20.0))) * 100.0);
        text = "DETAIL " + std::to_string(percent) + "%";
    } else {
        text = "THRESHOLD " + formatDecibels(-p);
    }
    const std::string joined = joinLineLabel(text, laneName.toStdString());
    return juce::String::fromUTF8(joined.c_str(), static_cast<int>(joined.size()));
}

// Returns the label's whole box in the line's own coordinates, without labelShift. A negative
// margin selects the default one.
juce::Rectangle<float> K6ThresholdLine::labelWidth(float margin)
{
    const float ly = hasPosition ? linePosition : static_cast<float>(getHeight()) / 2.0f;
    if (margin < 0.0f)
        margin = defaultLabelMargin;
    const juce::Font font = makeFont({10.5f, 800, 1.5f});
    const juce::String text = labelText();
    // The font is fixed, so the text alone decides whether the cached width still holds.
    if (text != cachedLabelText) {
        cachedLabelText = text;
        cachedLabelWidth = textWidth(font, text.toRawUTF8()).width;
    }
    const float mark = lockMark ? 0.56f * font.getHeight() + 4.0f : 0.0f;
    const float w = cachedLabelWidth + 16.0f + mark;
    // The 18 px box is centred on the line, moved above it if it would leave the bottom and below
    // it if it would leave the top. In a 44 px strip, a line at 40 first gives y = 31, which ends
    // at 49, so the box goes to 20. A line at 4 gives -5, so it goes to 6.
    float y = ly - 9.0f;
    if (static_cast<float>(getHeight()) < y + 18.0f)
        y = ly - 20.0f;
    if (y < 0.0f)
        y = ly + 2.0f;
    return {static_cast<float>(getWidth()) - 10.0f - w - margin, y, w, 18.0f};
}

void K6ThresholdLine::setLaneName(const juce::String& name)
{
    if (name == laneName)
        return;
    laneName = name;
    setTitle(juce::String::fromUTF8(joinLineLabel(caption.toStdString(), name.toStdString()).c_str()));
    repaint();
}

void K6ThresholdLine::paint(juce::Graphics& g)
{
    const auto& theme = Theme::get();
    const float w = static_cast<float>(getWidth());
    const float lineY = hasPosition ? linePosition : static_cast<float>(getHeight()) / 2.0f;
    const juce::Colour ink = variant == 1 ? theme.colour(ColourRole::text).withAlpha(static_cast<juce::uint8>(0x99))
                                          : theme.colour(accent).withAlpha(static_cast<juce::uint8>(0xBF));
    const auto box = labelWidth(-1.0f).translated(-labelShift, 0.0f);
    const float r = std::min(box.getHeight() / 2.0f, 6.0f);
    if (w >= 0.1f) {
        // The clip is confined to this scope. If it lasted longer, the label box drawn below would
        // be cut away by its own exclusion.
        juce::Graphics::ScopedSaveState clip(g);
        // Despite its name the path keeps the dashes inside it; an empty path sets no limit.
        if (!cutOutPath.isEmpty())
            g.reduceClipRegion(cutOutPath);
        g.excludeClipRegion(box.getSmallestIntegerContainer());
        if (!otherLabel.isEmpty())
            g.excludeClipRegion(otherLabel.getSmallestIntegerContainer());
        const float dashes[] = {variant == 1 ? 1.5f : 5.0f, variant == 1 ? 3.5f : 5.0f};
        g.setColour(ink);
        g.drawDashedLine({0.0f, lineY, w, lineY}, dashes, 2, 1.0f);
    }
    g.setColour(theme.colour(plotBg));
    g.fillRoundedRectangle(box, r);
    g.setColour(theme.colour(variant == 1 ? border : accent));
    g.drawRoundedRectangle(box.reduced(0.5f), r, 1.0f);
    g.setColour(variant == 1 ? theme.colour(ColourRole::text) : theme.colour(accent));
    // Must stay the font labelWidth() measures with, or the text no longer fits its box.
    g.setFont(makeFont({10.5f, 800, 1.5f}));
    g.drawText(labelText(), box.toNearestInt(), juce::Justification::centred, false);
}

}  // namespace kv6::ui::widgets

namespace kv6::ui::edit {

namespace {

// Casting a double outside int's range is undefined behaviour, so values are clamped first: 1e12
// becomes the largest int and NaN becomes 0.
int saturate(double v)
{
    if (!(v == v))
        return 0;
    return static_cast<int>(std::clamp(v, static_cast<double>(std::numeric_limits<int>::min()),
                                       static_cast<double>(std::numeric_limits<int>::max())));
}

}  // namespace

double gainToDb(float gain) noexcept
{
    const float g = gain == gain ? gain : 0.0f;  // a NaN gain reads as silence
    // The floor keeps log10 away from zero and negative input: gain 0 gives -120 dB, gain 0.5
    // about -6.02 dB.
    return 20.0 * std::log10(std::max(static_cast<double>(g), 0.000001));
}

ThresholdOverlay::ThresholdOverlay()
{
    setName("Threshold overlay");
    // The overlay lets clicks through to what lies beneath, while its two lines still receive
    // theirs.
    setInterceptsMouseClicks(false, true);
    addAndMakeVisible(lineA);
    addAndMakeVisible(lineB);
    // Presses on the lines mark the overlay pressed.
    lineA.addMouseListener(this, false);
    lineB.addMouseListener(this, false);
}

ThresholdOverlay::~ThresholdOverlay()
{
    lineA.removeMouseListener(this);
    lineB.removeMouseListener(this);
}

void ThresholdOverlay::setGains(bool force, float a, float b)
{
    // The slider values are compared as well as the gains. After a drag the slider has left the
    // value last set here, so the same gains must still be applied to bring the line back.
    if (!force && hasGains && a == gainA && b == gainB && lineA.slider.getValue() == sliderDbA &&
        lineB.slider.getValue() == sliderDbB)
        return;
    hasGains = true;
    gainA = a;
    gainB = b;
    lineA.slider.setValue(gainToDb(a), juce::dontSendNotification);
    lineB.slider.setValue(std::max(-96.0, gainToDb(b)), juce::dontSendNotification);
    // Read back because the slider may constrain what it was given. Gain 0 asks for -120 dB, which
    // a slider ranging from -96 to 0 holds as -96; remembering -120 would defeat the early return
    // above.
    sliderDbA = lineA.slider.getValue();
    sliderDbB = lineB.slider.getValue();
    layoutLabels();
    repaint();
}

void ThresholdOverlay::setScale(std::array<float, 2> pair)
{
    if (pair[0] == scale[0] && pair[1] == scale[1])
        return;
    scale = pair;
    layoutLabels();
    repaint();
}

void ThresholdOverlay::setLocked(bool locked)
{
    if (locked == lockedA)
        return;
    lockedA = locked;
    lineA.setMouseCursor(locked ? juce::MouseCursor::NormalCursor : juce::MouseCursor::UpDownResizeCursor);
    lineA.repaint();
    layoutLabels();
}

// Converts the slider's decibels to a gain, shapes it with the scale pair and maps it between two
// heights given in percent. The default top is 10 %, the compact one about 49.3 %. At height 200
// with the default range, f = 0.5 gives 200 * (100 - 0.5 * 90) / 100 = 110.
void ThresholdOverlay::placeLine(widgets::K6ThresholdLine& line, int height, int width)
{
    const double v = line.slider.getValue();
    const double g = std::pow(10.0, v / 20.0);
    double top = 0.0, bottom = 100.0;
    if (customRange) {
        top = customRangePercent[0];
        bottom = customRangePercent[1];
    } else {
        const double a = compactRange ? 18.0 : 30.0, b = compactRange ? 170.0 : 300.0;
        top = (300.0 - b + a) / 300.0 * 100.0;
    }
    const float capped = static_cast<float>(std::min(1.0, g));
    float f = 0.0f;
    // Zero skips pow(), where an exponent of 0 would turn silence into 1.
    if (capped > 0.0f)
        f = std::pow(std::min(1.0f, capped * scale[0]), scale[1]);
    f = f == f ? std::clamp(f, 0.0f, 1.0f) : 0.0f;  // a NaN scale puts the line at the bottom
    const double yd = height * (bottom - f * (bottom - top)) / 100.0;
    const int y = yd == yd ? saturate(std::round(yd)) : height;
    const int h = std::min(height, 44);
    // The strip is at most 44 px high and stays inside the overlay, so near an edge the line is
    // off its centre. With height 200 and y = 190 the strip starts at 156 and the line sits at 34
    // within it.
    const int topEdge = std::clamp(y - h / 2, 0, std::max(0, height - h));
    line.setBounds(0, topEdge, width, h);
    const float position = static_cast<float>(y - topEdge);
    if (!line.hasPosition || position != line.linePosition) {
        line.hasPosition = true;
        line.linePosition = position;
        line.repaint();
    }
    juce::Rectangle<int> cut;
    if (labelBox.getWidth() > 0.0f && labelBox.getHeight() > 0.0f) {
        // Rounds outwards so the cut encloses the whole label box. Just y is shifted, as the strip
        // starts at the overlay's left edge.
        const double x0 = std::floor(labelBox.getX());
        const double y0 = std::floor(labelBox.getY() - topEdge);
        cut = {saturate(x0), saturate(y0), saturate(std::ceil(labelBox.getRight()) - x0),
               saturate(std::ceil(labelBox.getBottom() - topEdge) - y0)};
    }
    if (cut == line.cutOut && labelBoxRadius == line.cutOutRadius)
        return;
    line.cutOut = cut;
    line.cutOutRadius = labelBoxRadius;
    line.cutOutPath.clear();
    if (cut.getWidth() > 0 && cut.getHeight() > 0 && labelBoxRadius > 0.0f)
        line.cutOutPath.addRoundedRectangle(cut.toFloat(), labelBoxRadius);
    line.repaint();
}

void ThresholdOverlay::layoutLabels()
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return;
    // Both lines come first: labelWidth() reads the strip height and line position that
    // placeLine() sets.
    placeLine(lineA, getHeight(), getWidth());
    placeLine(lineB, getHeight(), getWidth());
    const auto a = lineA.labelWidth(-1.0f).translated(0.0f, static_cast<float>(lineA.getY()));
    const auto b = lineB.labelWidth(-1.0f).translated(0.0f, static_cast<float>(lineB.getY()));
    const bool sized = a.getWidth() > 0.0f && a.getHeight() > 0.0f && b.getWidth() > 0.0f && b.getHeight() > 0.0f;
    // Tests the unshifted boxes. Testing the shifted ones would find no overlap on the next pass
    // and move the label back.
    const bool overlap = a.getX() + a.getWidth() > b.getX() && a.getY() + a.getHeight() > b.getY() &&
                         b.getX() + b.getWidth() > a.getX() && b.getY() + b.getHeight() > a.getY();
    // Line B's label moves left by line A's label width plus 6 px, which leaves a 6 px gap when
    // both boxes end at the same right edge.
    const float shift = sized && overlap ? a.getWidth() + 6.0f : 0.0f;
    if (shift != lineB.labelShift) {
        lineB.labelShift = shift;
        lineB.repaint();
    }
    // Each line's dashes keep clear of the other line's label.
    const auto shownB = b.translated(-shift, 0.0f);
    const auto clearOf = [](widgets::K6ThresholdLine& line, juce::Rectangle<float> label) {
        const auto inLine = label.translated(0.0f, -static_cast<float>(line.getY()));
        const auto own = line.getLocalBounds().toFloat();
        // A label that doesn't touch this strip is stored as empty, so its movements elsewhere
        // cause no repaint.
        const auto next = own.intersects(inLine) ? inLine : juce::Rectangle<float>();
        if (next != line.otherLabel) {
            line.otherLabel = next;
            line.repaint();
        }
    };
    clearOf(lineA, sized ? shownB : juce::Rectangle<float>());
    clearOf(lineB, sized ? a : juce::Rectangle<float>());
}

void ThresholdOverlay::resized() { layoutLabels(); }

void ThresholdOverlay::mouseDown(const juce::MouseEvent&) { pressed = true; }

void ThresholdOverlay::mouseUp(const juce::MouseEvent&) { pressed = false; }

}  // namespace kv6::ui::edit
