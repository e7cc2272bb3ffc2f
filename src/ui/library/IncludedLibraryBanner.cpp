/*
 * Lays out and paints the banner from one stored state, in a wide form with the controls beside
 * the text or a compact form with them below it. A new state enters through setState, which
 * updates the child buttons, places them again and tells the host whether its own layout is
 * affected. Button placement and painting compute their geometry separately from the same state
 * and width, so the margins, gaps and reserved widths in both must be changed together. In the
 * compact form both take their rows from layoutForWidth, as does the height reported to the host.
 */
#include "ui/library/IncludedLibraryBanner.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/IconPaths.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::library {

namespace {

constexpr widgets::FontSpec kBannerTitleFont{14.0f, 700, 0.0f};
constexpr widgets::FontSpec kDetailFont{13.5f, 400, 0.0f};
constexpr int kRow = 17;

// Empty text counts as zero width without being measured, so a row with no detail leaves the whole
// width to its name.
float widthIn(const widgets::FontSpec& spec, const juce::String& text)
{
    return text.isEmpty() ? 0.0f : widgets::textWidth(widgets::makeFont(spec), text.toRawUTF8()).width;
}

// The list's rows: each line, then the detail as one more when there is one.
int listRows(const BannerState& s) { return static_cast<int>(s.lines.size()) + (s.detail.isNotEmpty() ? 1 : 0); }

}  // namespace

// "Hide" is the button's name and is not painted; paintButton draws a cross in its place.
IncludedLibraryBanner::CloseGlyph::CloseGlyph() : juce::Button("Hide")
{
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

void IncludedLibraryBanner::CloseGlyph::paintButton(juce::Graphics& g, bool highlighted, bool)
{
    const float size = widgets::makeFont({14.0f, 400, 0.0f}).getHeight();
    g.setColour(Theme::get().colour(highlighted || isMouseOver() ? textBright : textMuted));
    g.fillPath(widgets::makeIconPath(static_cast<int>(widgets::IconKind::cross), getLocalBounds().toFloat(), size));
}

IncludedLibraryBanner::IncludedLibraryBanner()
{
    setTitle("Included ZEM library");
    // The callbacks are looked up at click time, so the host may set or replace them after
    // construction; an unset one makes the click do nothing.
    primaryButton.onClick = [this] {
        if (onPrimary)
            onPrimary();
    };
    pauseButton.onClick = [this] {
        if (onPause)
            onPause();
    };
    closeButton.onClick = [this] {
        if (onClose)
            onClose();
    };
    addAndMakeVisible(primaryButton);
    addAndMakeVisible(pauseButton);
    addAndMakeVisible(closeButton);
    // Matches the default state, whose `visible` is false, so the banner stays hidden until a
    // state asks for it.
    setVisible(false);
}

IncludedLibraryBanner::~IncludedLibraryBanner() = default;

bool IncludedLibraryBanner::setState(const BannerState& next)
{
    if (next == state)
        return false;
    // Both values must be taken before `state` is replaced, because preferredHeight reads the
    // stored state and the return value compares old with new.
    const int heightBefore = preferredHeight();
    const bool visibleBefore = state.visible;
    state = next;
    setVisible(state.visible);
    primaryButton.setButtonText(state.buttonLabel);
    primaryButton.setEnabled(state.primaryEnabled);
    primaryButton.setVisible(state.buttonLabel.isNotEmpty());
    pauseButton.setVisible(state.pauseVisible);
    closeButton.setVisible(state.closeVisible);
    // Called directly because the banner's own size may not change here, while a new label or a
    // shown or hidden control still moves the buttons.
    resized();
    repaint();
    return state.visible != visibleBefore || preferredHeight() != heightBefore;
}

int IncludedLibraryBanner::preferredHeight() const
{
    if (compact)
        return layoutForWidth(getWidth()).height;
    const int n = listRows(state);
    // Three rows give 17 * 3 + 40 = 91. A detail without lines stays at 64, however long it is.
    return !state.lines.empty() && n >= 2 ? kRow * n + 40 : 64;
}

// Stacks title, detail, button row and progress bar from the top; `running` is the bottom edge of
// what has been placed so far. With no lines, a short detail, a button and a bar, the detail ends
// at 47, the button row spans 55 to 85, the bar sits at 93 and the height is 95 + 10 = 105.
IncludedLibraryBanner::CompactMetrics IncludedLibraryBanner::layoutForWidth(int W) const
{
    CompactMetrics m;
    const bool buttonRow = state.buttonLabel.isNotEmpty() || state.pauseVisible;
    int running = 0;
    if (state.lines.empty()) {
        // 28 is the two side margins of 14. A detail wider than the rest gets two text rows, 34
        // px, and pushes everything below it down by 17.
        const bool wide = W > 28 && widthIn(kDetailFont, state.detail) > static_cast<float>(W - 28);
        m.detailHeight = wide ? 34 : 17;
        if (buttonRow) {
            m.buttonRowY = wide ? 72 : 55;
            running = wide ? 102 : 85;
        } else {
            running = wide ? 64 : 47;
        }
    } else {
        // `a - 60` is the title's width in paint: W - 28, less another 32 when the close button is
        // shown. The two must agree, or the title would wrap without a second row reserved for it.
        const int a = state.closeVisible ? W : W + 32;
        m.titleHeight = a > 60 && widthIn(kBannerTitleFont, state.title) > static_cast<float>(a - 60) ? 40 : 20;
        m.detailY = m.titleHeight + 10;
        const int n = listRows(state);
        m.detailHeight = n < 2 ? kRow : kRow * n;
        running = m.titleHeight + m.detailHeight + 10;
        if (buttonRow) {
            m.buttonRowY = running + 8;
            running += 38;
        }
    }
    if (state.progress >= 0.0f) {
        // The bar is 2 px high with a gap of 8 above it, hence the 10 added to `running`.
        m.progressY = running + 8;
        running += 10;
    }
    m.height = running + 10;
    return m;
}

void IncludedLibraryBanner::resized()
{
    const int W = getWidth(), H = getHeight();
    const bool primary = state.buttonLabel.isNotEmpty();
    if (compact) {
        const CompactMetrics m = layoutForWidth(W);
        // The row is -1 when neither button is shown; the clamp then just gives the hidden buttons
        // a valid position.
        const int y = std::max(m.buttonRowY, 0);
        // `c` is the width still free, counted from the left margin, and the buttons fill it from
        // the right. With W = 300 and a primary button of 100, that button spans 186 to 286, `c`
        // drops to 164 and the pause button ends at 178, 8 px before it.
        int c = W - 28;
        if (primary) {
            const int m1 = std::min(c, primaryButton.idealWidth());
            primaryButton.setBounds(W - m1 - 14, y, m1, 30);
            c = W - m1 - 28;
            c -= std::min(c, 8);
        }
        const int m2 = std::min(c, pauseButton.idealWidth());
        pauseButton.setBounds(c - m2 + 14, y, m2, 30);
        closeButton.setBounds(state.closeVisible ? juce::Rectangle<int>(W - 38, 8, 24, 24) : juce::Rectangle<int>());
        return;
    }
    // The same right-to-left filling as the compact row, but the close button shares the row and
    // takes 32 first: 24 for itself and 8 for the gap.
    int A = W > 28 ? W - 28 : 0;
    if (state.closeVisible)
        A -= std::min(A, 32);
    const int rowY = (H - 30) / 2;
    if (primary) {
        // `m` is the width the row can spare and `w` the width the button keeps. When they differ,
        // the button is centred over its smaller slot instead of being squeezed.
        const int w = primaryButton.idealWidth(), m = std::min(A, w);
        A -= m;
        primaryButton.setBounds(A + (m - w) / 2 + 14, rowY, w, 30);
        A -= std::min(A, 8);
    }
    const int w = pauseButton.idealWidth(), m = std::min(A, w);
    // `A` has not been reduced by this button, unlike for the primary one, so `m` is subtracted in
    // the position itself.
    pauseButton.setBounds(A + (m - w) / 2 - m + 14, rowY, w, 30);
    closeButton.setBounds(state.closeVisible ? juce::Rectangle<int>(W - 38, (H - 24) / 2, 24, 24)
                                             : juce::Rectangle<int>());
}

juce::String IncludedLibraryBanner::fitListName(const juce::String& name, float width)
{
    const juce::Font font = widgets::makeFont(kDetailFont);
    const auto fits = [&](const juce::String& text) { return widgets::textWidth(font, text.toRawUTF8()).width <= width; };
    if (fits(name))
        return name;
    const juce::String ellipsis = juce::String::fromUTF8("\xe2\x80\xa6");
    // The longest prefix that, trimmed and with the ellipsis, still fits.
    int lo = 0, hi = name.length();
    while (lo < hi) {
        // Rounds up so that `lo = mid` makes progress when the two bounds are one apart; rounding
        // down would loop forever. If no prefix fits, `lo` stays 0 and the ellipsis alone is
        // returned.
        const int mid = (lo + hi + 1) / 2;
        if (fits(name.substring(0, mid).trimEnd() + ellipsis))
            lo = mid;
        else
            hi = mid - 1;
    }
    return name.substring(0, lo).trimEnd() + ellipsis;
}

// Draws the list rows downwards from `y`, with the state's detail as a last row of its own. A
// row's detail has priority: with T = 200 and a detail of 60, the name is cut to fit 140 and the
// detail follows directly after it.
void IncludedLibraryBanner::paintLines(juce::Graphics& g, int x, int y, int T) const
{
    std::vector<std::pair<juce::String, juce::String>> rows = state.lines;
    if (state.detail.isNotEmpty())
        rows.emplace_back(state.detail, juce::String());
    g.setFont(widgets::makeFont(kDetailFont));
    for (const auto& [fullName, rowDetail] : rows) {
        const float dw = widthIn(kDetailFont, rowDetail);
        const float room = std::max(static_cast<float>(T) - dw, 0.0f);
        const juce::String name = widthIn(kDetailFont, fullName) > room ? fitListName(fullName, room) : fullName;
        // Rounded up so the last glyph is not clipped, and limited to T so the detail's width
        // cannot turn negative.
        const int w = std::min(static_cast<int>(std::ceil(widthIn(kDetailFont, name))), T);
        g.drawText(name, juce::Rectangle<int>(x, y, w, kRow), juce::Justification::centredLeft, false);
        if (rowDetail.isNotEmpty())
            g.drawText(rowDetail, juce::Rectangle<int>(x + w, y, T - w, kRow), juce::Justification::centredLeft, false);
        y += kRow;
    }
}

void IncludedLibraryBanner::paintProgress(juce::Graphics& g, int y) const
{
    if (state.progress < 0.0f)
        return;
    const Theme& theme = Theme::get();
    const int w = std::max(getWidth() - 28, 0);
    g.setColour(theme.colour(accentSoft));
    g.fillRect(14.0f, static_cast<float>(y), static_cast<float>(w), 2.0f);
    g.setColour(theme.colour(accent));
    // Values above 1 are drawn as a full bar, so the fill cannot run past its track.
    g.fillRect(14.0f, static_cast<float>(y), static_cast<float>(w) * std::clamp(state.progress, 0.0f, 1.0f), 2.0f);
}

void IncludedLibraryBanner::paint(juce::Graphics& g)
{
    const Theme& theme = Theme::get();
    const int W = getWidth(), H = getHeight();
    widgets::paintRoundedBox(g, bgRaised, border, getLocalBounds().toFloat(), 16.0f);
    if (compact) {
        const CompactMetrics m = layoutForWidth(W);
        const int C = W - 28 - (state.closeVisible ? 32 : 0);
        g.setColour(theme.colour(textBright));
        g.setFont(widgets::makeFont(kBannerTitleFont));
        const juce::Rectangle<int> titleBox(14, m.titleY, C, m.titleHeight);
        // Two title rows are possible only with a list, as in layoutForWidth; without one, a long
        // title is shortened to a single row.
        if (!state.lines.empty() && widthIn(kBannerTitleFont, state.title) > static_cast<float>(C))
            g.drawFittedText(state.title, titleBox, juce::Justification::topLeft, 2);
        else
            g.drawText(state.title, titleBox, juce::Justification::centredLeft, true);
        g.setColour(theme.colour(text));
        if (state.lines.empty()) {
            g.setFont(widgets::makeFont(kDetailFont));
            g.drawFittedText(state.detail, juce::Rectangle<int>(14, m.detailY, W - 28, m.detailHeight),
                             juce::Justification::centredLeft, 2);
        } else {
            paintLines(g, 14, m.detailY, W - 28);
        }
        if (m.progressY != -1)
            paintProgress(g, m.progressY);
        return;
    }
    // The width taken by the visible controls with their 8 px gaps, the same amounts resized
    // subtracts, so the text ends before the leftmost button.
    const int R = (state.buttonLabel.isNotEmpty() ? primaryButton.idealWidth() + 8 : 0)
                  + (state.pauseVisible ? pauseButton.idealWidth() + 8 : 0) + (state.closeVisible ? 32 : 0);
    const int inner = std::max(W - 28, 0);
    const int T = inner - std::min(inner, R);
    const int B = std::max(H - 20, 0), h = std::min(B, 20);
    g.setColour(theme.colour(textBright));
    g.setFont(widgets::makeFont(kBannerTitleFont));
    g.drawText(state.title, juce::Rectangle<int>(14, 10, T, h), juce::Justification::centredLeft, true);
    g.setColour(theme.colour(text));
    if (state.lines.empty()) {
        g.setFont(widgets::makeFont(kDetailFont));
        g.drawText(state.detail, juce::Rectangle<int>(14, h + 10, T, B - h), juce::Justification::centredLeft, true);
    } else {
        paintLines(g, 14, h + 10, T);
    }
    paintProgress(g, H - 5);
}

}  // namespace kv6::ui::library
