/*
 * Measures, paints and hovers the line from one calculation: layout() works out the widths anew
 * from the current texts and the component's width, and both paint() and hoverAt() use it, so the
 * hover area matches what is drawn. No width is kept between calls, so a changed text needs a
 * repaint but no new measuring step.
 */
#include "ui/library/panes/LoadedSampleLine.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/K6ViewTabs.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::library {

namespace {

const widgets::FontSpec kLabelFont{10.5f, 800, 1.5f};
const widgets::FontSpec kTextFont{14.0f, 700, 0.0f};
const char* const kLabel = "SAMPLE:";

// Rounded up, so a text given its own measured width is not cut for a fraction of a pixel.
int widthOf(const juce::Font& f, const std::string& s)
{
    return static_cast<int>(std::ceil(widgets::textWidth(f, s.c_str()).width));
}

// Half the height of a capital H above the baseline (the ascent without an outline).
float halfCapHeight(const juce::Font& f)
{
    // The outline is laid on baseline 0 with y growing downward, so the top of the H is negative.
    juce::GlyphArrangement ga;
    ga.addLineOfText(f, "H", 0.0f, 0.0f);
    juce::Path p;
    ga.createPath(p);
    const float cap = p.isEmpty() ? f.getAscent() : -p.getBounds().getY();
    return cap / 2.0f;
}

}  // namespace

LoadedSampleLine::LoadedSampleLine()
{
    setTitle("Loaded sample");
    setName("Library loaded sample");
}

LoadedSampleLine::~LoadedSampleLine() = default;

LoadedSampleLine::Layout LoadedSampleLine::layout() const
{
    Layout l;
    const juce::Font label = widgets::makeFont(kLabelFont), text = widgets::makeFont(kTextFont);
    l.L = widthOf(label, kLabel);
    l.N = widthOf(text, sampleName);
    l.D = widthOf(text, detail);
    const int w = getWidth();
    // The detail is served first and the name gets the rest. With w = 300, L = 60, N = 200 and D =
    // 80, F is 232, Dw is 80 and Nw is 152, so fits() is false. With under 48 pixels beside the
    // label nothing is drawn.
    l.drawn = !(w - l.L < 48 || l.N + l.D < 1 || sampleName.empty());
    l.F = w - l.L - 8;
    l.Dw = std::max(0, std::min(l.F, l.D));
    l.Nw = std::max(0, std::min(l.F - l.Dw, l.N));
    return l;
}

void LoadedSampleLine::paint(juce::Graphics& g)
{
    const Layout l = layout();
    if (!l.drawn)
        return;
    const Theme& theme = Theme::get();
    const float h = static_cast<float>(getHeight());
    const juce::Font label = widgets::makeFont(kLabelFont), text = widgets::makeFont(kTextFont);
    g.setColour(theme.colour(textMuted));
    g.setFont(label);
    // A baseline half the capital height below the middle centres the capitals; the two fonts
    // differ in size, so each has its own offset.
    g.drawSingleLineText(kLabel, 0, static_cast<int>(std::lround(h / 2.0f + halfCapHeight(label))));
    const int baseline = static_cast<int>(std::lround(h / 2.0f + halfCapHeight(text)));
    g.setColour(theme.colour(textBright));
    g.setFont(text);
    const auto drawCut = [&](const std::string& s, int x, int width) {
        if (width <= 0 || s.empty())
            return;
        juce::GlyphArrangement ga;
        ga.addCurtailedLineOfText(text, juce::String::fromUTF8(s.c_str()), static_cast<float>(x),
                                  static_cast<float>(baseline), static_cast<float>(width), true);
        ga.draw(g);
    };
    drawCut(sampleName, l.L + 8, l.Nw);
    drawCut(detail, l.L + 8 + l.Nw, l.Dw);
}

void LoadedSampleLine::hoverAt(int x)
{
    // Shows the whole text only over the drawn part of a cut line; elsewhere, also over the label
    // or when everything fits, it dismisses the hover name instead.
    const Layout l = layout();
    if (sampleName.empty() || !l.drawn || l.fits() || x < l.L + 8 || x >= l.L + 8 + l.Nw + l.Dw) {
        widgets::K6HoverName::dismissFor(this);
        return;
    }
    const juce::Font text = widgets::makeFont(kTextFont);
    const int fh = static_cast<int>(std::ceil(text.getHeight()));
    const int y = getHeight() / 2 - fh / 2;
    widgets::findHoverNameHost(this, {l.L + 8, y, std::max(0, getWidth() - l.L - 8), fh},
                               {l.L + 8, y, l.Nw + l.Dw, fh}, juce::String::fromUTF8((sampleName + detail).c_str()),
                               text, Theme::get().colour(textBright).getARGB());
}

void LoadedSampleLine::mouseMove(const juce::MouseEvent& e) { hoverAt(e.x); }
void LoadedSampleLine::mouseEnter(const juce::MouseEvent& e) { hoverAt(e.x); }
void LoadedSampleLine::mouseExit(const juce::MouseEvent&) { widgets::K6HoverName::dismissFor(this); }

std::unique_ptr<juce::AccessibilityHandler> LoadedSampleLine::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::staticText);
}

}  // namespace kv6::ui::library
