/*
 * Lays out, hit-tests and paints a row of segments of which one at most is selected. segmentX is
 * the single source of geometry: painting and segmentAt both use it, so what is drawn and what is
 * clicked agree. With content widths it builds on segmentWidth and squeeze, which measure the text
 * anew on each call. A click or pick() reports through onChange, while setItems and setSelected
 * stay silent. The public fields are plain data, so an owner that writes them directly must also
 * call repaint().
 */
#include "ui/widgets/K6SegmentGroup.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::widgets {

namespace {

// The walk starts at the component itself, so its own disabled flag counts as well.
bool anyParentDisabled(const juce::Component& c)
{
    for (const juce::Component* p = &c; p != nullptr; p = p->getParentComponent())
        if (!p->isEnabled())
            return true;
    return false;
}

// Code points, not UTF-16 units: a one-glyph label outside the BMP stays one.
int codePoints(const juce::String& s) { return static_cast<int>(s.getCharPointer().length()); }

}  // namespace

K6SegmentGroup::K6SegmentGroup(const juce::StringArray& captions, int styleCode, const juce::String& name)
    : labels(captions), style(styleCode), segmentCount(captions.size()), selected(captions.isEmpty() ? -1 : 0),
      segmentState(static_cast<size_t>(captions.size()), 0)
{
    setName(name);
    // The title is the text that JUCE's accessibility handler reports for the group.
    setTitle(name);
}

K6SegmentGroup::~K6SegmentGroup() = default;

// The disabled flags, tooltips and name tips are left alone and go on applying by position, so a
// caller whose new labels mean something else must replace them too.
void K6SegmentGroup::setItems(const juce::StringArray& captions)
{
    labels = captions;
    segmentCount = captions.size();
    selected = captions.isEmpty() ? -1 : 0;
    icons.clear();
    flash.assign(static_cast<size_t>(captions.size()), 0.0f);
    segmentState.assign(static_cast<size_t>(captions.size()), 0);
    repaint();
}

// An index out of range is ignored, so -1 does not clear the selection.
void K6SegmentGroup::setSelected(int index)
{
    if (segmentCount > 0 && index >= 0 && index < segmentCount && index != selected) {
        selected = index;
        repaint();
    }
}

// The icon list may be shorter than the labels, and an empty path inside it still means a text
// segment.
bool K6SegmentGroup::isIcon(int index) const
{
    return index >= 0 && static_cast<size_t>(index) < icons.size() && !icons[static_cast<size_t>(index)].isEmpty();
}

// Icons and one-glyph labels keep their full width when the row is squeezed.
bool K6SegmentGroup::narrowable(int index) const { return !isIcon(index) && codePoints(labels[index]) >= 2; }

bool K6SegmentGroup::segmentDisabled(int index) const { return index < disabled.size() && disabled[index]; }

float K6SegmentGroup::flashAt(int index) const
{
    return index >= 0 && static_cast<size_t>(index) < flash.size() ? flash[static_cast<size_t>(index)] : 0.0f;
}

juce::Font K6SegmentGroup::segmentFont() const
{
    if (style != 3)
        return makeFont({13.0f, 700, 1.5f});
    return makeFont({10.5f, 800, 1.5f}).withHeight(7.0f);
}

int K6SegmentGroup::segmentWidth(int index) const
{
    if (index < 0 || index >= labels.size())
        return 0;
    if (isIcon(index))
        return style == 3 ? 22 : 28;
    const juce::String& label = labels[index];
    const float w = textWidth(segmentFont(), label.toRawUTF8()).width;
    // The measured text is rounded up so it is never cut by a fraction, then padded: 30.2 px of
    // text gives 31 + 22 = 53, while a single glyph gets 8.
    return static_cast<int>(std::ceil(w)) + (codePoints(label) < 2 ? 8 : 22);
}

int K6SegmentGroup::squeeze() const
{
    if (sizing != 1 || getWidth() <= 0 || labels.isEmpty())
        return 0;
    int sum = 0, n = 0;
    for (int i = 0; i < labels.size(); ++i) {
        sum += segmentWidth(i);
        n += narrowable(i) ? 1 : 0;
    }
    if (getWidth() >= sum || n == 0)
        return 0;
    // This is the missing width divided by 2n and rounded up, as each of the n text segments gives
    // on two sides. With sum 200, width 190 and n 3 it is (200 + 6 - 190 - 1) / 6 = 2, which frees
    // 12 px. The cap of 7 leaves 22 - 14 = 8 px of padding, so a very narrow group still
    // overflows.
    return std::min(7, (sum + 2 * n - getWidth() - 1) / (2 * n));
}

juce::Rectangle<int> K6SegmentGroup::segmentX(int index) const
{
    if (sizing == 1) {
        const int s = squeeze();
        int x = 0;
        // Earlier segments are summed at their squeezed widths, so neighbours touch without a gap.
        for (int i = 0; i < index && i < labels.size(); ++i)
            x += segmentWidth(i) - (narrowable(i) ? 2 * s : 0);
        const int w = index >= 0 && index < labels.size() ? segmentWidth(index) - (narrowable(index) ? 2 * s : 0) : 0;
        return {x, 0, std::max(0, w), getHeight()};
    }
    // At least 1, so that a group without labels does not divide by zero.
    const int n = std::max(1, labels.size());
    const int gap = style == 3 ? 3 : 0;
    // Whole-pixel division leaves the remainder unused at the right: width 100 with three segments
    // and gaps of 3 gives 31 px each, at 0, 34 and 68, ending at 99. The index is not checked in
    // this mode.
    const int w = std::max(0, (getWidth() - (n - 1) * gap) / n);
    return {index * (w + gap), 0, w, getHeight()};
}

int K6SegmentGroup::segmentAt(juce::Point<int> local) const
{
    if (local.y < 0 || local.y >= getHeight())
        return -1;
    return segmentAt(local.x);
}

// The right edge is exclusive, so a pixel shared by two neighbours belongs to the right one. Gaps
// in style 3 and the leftover pixels at the end hit nothing.
int K6SegmentGroup::segmentAt(int x) const
{
    for (int i = 0; i < labels.size(); ++i) {
        const auto r = segmentX(i);
        if (x >= r.getX() && x < r.getRight())
            return i;
    }
    return -1;
}

// Unlike a click, this runs onChange even when the segment is already selected, and it does not
// look at the disabled flags.
void K6SegmentGroup::pick(int index)
{
    if (index < 0 || index >= segmentCount)
        return;
    if (index != selected) {
        selected = index;
        repaint();
    }
    if (onChange)
        onChange(index);
}

void K6SegmentGroup::mouseDown(const juce::MouseEvent& e)
{
    if (anyParentDisabled(*this))
        return;
    const int index = segmentAt(e.getPosition());
    if (index < 0 || segmentDisabled(index) || index >= segmentCount || index == selected)
        return;
    // Stored before onChange runs, so the callback already reads the new selection.
    selected = index;
    repaint();
    if (onChange)
        onChange(index);
}

juce::String K6SegmentGroup::nameTipAt(juce::Point<int> local)
{
    const int index = segmentAt(local);
    return index >= 0 && index < nameTips.size() ? nameTips[index] : juce::String();
}

juce::String K6SegmentGroup::getTooltip()
{
    // The desktop reports the mouse in screen coordinates; a null source component makes
    // getLocalPoint convert from those.
    const auto local = getLocalPoint(nullptr, juce::Desktop::getMousePosition());
    const int index = segmentAt(local);
    if (index >= 0 && index < tooltips.size() && tooltips[index].isNotEmpty())
        return tooltips[index];
    // A segment without its own text falls back to the tooltip of the whole component.
    return SettableTooltipClient::getTooltip();
}

std::unique_ptr<juce::AccessibilityHandler> K6SegmentGroup::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::group);
}

void K6SegmentGroup::paint(juce::Graphics& g)
{
    PaintState state;
    for (const auto& source : juce::Desktop::getInstance().getMouseSources()) {
        // A touch source can still name the last component it touched after the finger lifts, so
        // it counts only while dragging.
        if (source.getComponentUnderMouse() != this || (!source.isDragging() && source.isTouch()))
            continue;
        state.over = 1;
        if (source.getCurrentModifiers().isAnyMouseButtonDown())
            state.down = 1;
    }
    state.disabled = anyParentDisabled(*this) ? 1 : 0;
    paintSegments(g, state);
}

void K6SegmentGroup::paintSegments(juce::Graphics& g, PaintState state)
{
    const Theme& theme = Theme::get();
    const bool off = state.disabled != 0;
    // Dims the finished picture as a whole, so overlapping shapes do not show through each other.
    // The layer must be closed at the end of this method, so no early return may be added in
    // between.
    if (off)
        g.beginTransparencyLayer(0.35f);
    const int h = getHeight();
    const float pill = static_cast<float>(theme.radiusPill);
    int hovered = -1;
    if (state.over != 0 && !off)
        hovered = segmentAt(getMouseXYRelative());

    // With content widths the box ends where the segments end, or at the component's edge if they
    // overflow.
    int contentWidth = getWidth();
    if (sizing == 1) {
        contentWidth = 0;
        for (int i = 0; i < labels.size(); ++i)
            contentWidth += segmentX(i).getWidth();
    }
    const float boxW = static_cast<float>(std::max(0, std::min(getWidth(), contentWidth)));
    const juce::Rectangle<float> box(0.0f, 0.0f, boxW, static_cast<float>(h));
    const float boxCorner = std::min(static_cast<float>(h) / 2.0f, pill);
    if (style != 3)
        paintRoundedBox(g, bgInset, border, box, boxCorner);

    // The glow is left out only when the theme is light and colourSafe() is false.
    const bool glow = !(theme.isLight() && !theme.colourSafe());
    const juce::Font font = segmentFont();
    for (int k = 0; k < labels.size(); ++k) {
        const auto r = segmentX(k).toFloat();
        // Insets by 2 px, or by half the size when the segment is smaller than 4 px, so the
        // rectangle never turns negative.
        const auto inner = style == 3 ? r : r.reduced(std::min(2.0f, r.getWidth() / 2.0f), std::min(2.0f, r.getHeight() / 2.0f));
        const float corner = std::min(inner.getHeight() / 2.0f, pill);
        juce::Colour content;
        if (k == selected) {
            juce::Colour fill = theme.colour(accent), text = theme.colour(onAccent);
            // An empty optional from the owner keeps the theme's accent pair.
            if (onColors)
                if (const auto c = onColors(k)) {
                    fill = juce::Colour(c->fill);
                    text = juce::Colour(c->text);
                }
            if (glow) {
                // The saved state ends with this block, so the clip that holds the glow inside the
                // box does not affect the fill and content drawn afterwards.
                juce::Graphics::ScopedSaveState save(g);
                if (style != 3) {
                    juce::Path clip;
                    clip.addRoundedRectangle(box.reduced(1.0f), std::max(0.0f, boxCorner - 1.0f));
                    g.reduceClipRegion(clip);
                }
                g.setColour(fill.withMultipliedAlpha(0.25f));
                g.drawRoundedRectangle(inner.expanded(1.0f), corner + 1.0f, 2.0f);
                g.setColour(fill.withMultipliedAlpha(0.125f));
                g.drawRoundedRectangle(inner.expanded(3.0f), corner + 3.0f, 2.0f);
            }
            g.setColour(fill);
            g.fillRoundedRectangle(inner, corner);
            content = text;
        } else {
            if (style == 3) {
                g.setColour(theme.colour(borderSoft));
                g.drawRoundedRectangle(inner.reduced(0.5f), corner, 1.0f);
            }
            content = theme.colour(k == hovered ? textBright : textMuted);
        }
        const float f = flashAt(k);
        if (f > 0.0f) {
            g.setColour(juce::Colours::white.withAlpha(std::min(1.0f, f)));
            g.fillRoundedRectangle(inner, corner);
        }
        // From half strength on, the white flash would swallow light content, so the content turns
        // dark.
        if (f >= 0.5f)
            content = juce::Colour(0xff141b2eu);
        if (segmentDisabled(k))
            content = content.withMultipliedAlpha(0.35f);
        g.setColour(content);
        if (isIcon(k)) {
            // The factor is 16/28, so a 28 px square segment shows a 16 px icon.
            const float side = 0.5714286f * std::min(r.getWidth(), r.getHeight());
            const auto square = juce::Rectangle<float>(side, side).withCentre(r.getCentre());
            const auto& path = icons[static_cast<size_t>(k)];
            g.fillPath(path, path.getTransformToScaleToFit(square, true));
        } else {
            g.setFont(font);
            g.drawText(labels[k], r, juce::Justification::centred, false);
        }
        // The divider sits on a segment's left edge and is skipped on both sides of the selected
        // one: with four segments and 1 selected, only segment 3 draws it.
        if (style != 3 && k > 0 && k != selected && k != selected + 1) {
            g.setColour(theme.colour(borderSoft));
            g.fillRect(juce::Rectangle<float>(r.getX(), 4.0f, 1.0f, std::max(0.0f, static_cast<float>(h) - 8.0f)));
        }
    }
    if (off)
        g.endTransparencyLayer();
}

}  // namespace kv6::ui::widgets
