#include "ui/widgets/K6SegmentGroup.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <cmath>

namespace kv6::ui::widgets {

K6SegmentGroup::K6SegmentGroup(const juce::StringArray& captions, int selectedIndex, const juce::String& name)
    : labels(captions), segmentCount(captions.size()), selected(selectedIndex),
      segmentState(static_cast<size_t>(captions.size()), 0)
{
    setName(name);
    setTitle(name);
}

int K6SegmentGroup::segmentAt(int x) const
{
    if (segmentCount <= 0 || getWidth() <= 0 || x < 0 || x >= getWidth())
        return -1;
    if (sizing != 1)
        return juce::jlimit(0, segmentCount - 1, x * segmentCount / getWidth());
    for (int i = 0; i < segmentCount; ++i) {
        const auto r = segmentX(i);
        if (x >= r.getX() && x < r.getRight())
            return i;
    }
    return -1;
}

namespace {

bool isIconSegment(const K6SegmentGroup& g, int index)
{
    return index >= 0 && index < static_cast<int>(g.icons.size()) && !g.icons[static_cast<std::size_t>(index)].isEmpty();
}

bool isWideText(const K6SegmentGroup& g, int index)
{
    return !isIconSegment(g, index) && g.labels[index].length() >= 2;
}

juce::Font segmentFont(int style)
{
    if (style == 3)
        return makeFont({10.5f, 800, 1.5f}).withHeight(7.0f);
    return makeFont({13.0f, 700, 1.5f});
}

void growTo(juce::StringArray& list, int count)
{
    while (list.size() < count)
        list.add({});
}

}  // namespace

int K6SegmentGroup::segmentWidth(const K6SegmentGroup& group, int index)
{
    if (isIconSegment(group, index) && index < group.segmentCount)
        return group.style == 3 ? 22 : 28;
    const juce::String label = group.labels[index];
    const int w = static_cast<int>(std::ceil(textWidth(segmentFont(group.style), label.toRawUTF8()).width));
    return w + (label.length() < 2 ? 8 : 22);
}

int K6SegmentGroup::squeeze() const
{
    if (sizing != 1 || getWidth() <= 0 || labels.isEmpty())
        return 0;
    int sum = 0, wide = 0;
    for (int i = 0; i < segmentCount; ++i) {
        sum += segmentWidth(*this, i);
        wide += isWideText(*this, i) ? 1 : 0;
    }
    if (getWidth() >= sum || wide == 0)
        return 0;
    return juce::jmin(7, (sum + 2 * wide - getWidth() - 1) / (2 * wide));
}

juce::Rectangle<int> K6SegmentGroup::segmentX(int index) const
{
    if (sizing == 1) {
        const int s = squeeze();
        int x = 0;
        for (int i = 0; i < index; ++i)
            x += segmentWidth(*this, i) - (isWideText(*this, i) ? 2 * s : 0);
        return {x, 0, segmentWidth(*this, index) - (isWideText(*this, index) ? 2 * s : 0), getHeight()};
    }
    const int n = juce::jmax(1, labels.size());
    const int gap = style == 3 ? 3 : 0;
    const int w = (getWidth() - (n - 1) * gap) / n;
    return {index * (w + gap), 0, w, getHeight()};
}

int K6SegmentGroup::contentWidth() const
{
    if (sizing != 1)
        return getWidth();
    return segmentCount > 0 ? segmentX(segmentCount - 1).getRight() : 0;
}

void K6SegmentGroup::setSelected(int index)
{
    if (segmentCount > 0 && index >= 0 && index < segmentCount && index != selected) {
        selected = index;
        repaint();
    }
}

void K6SegmentGroup::shrinkToFit(bool on)
{
    sizing = on ? 1 : 0;
    repaint();
}

void K6SegmentGroup::setSegmentTooltip(int index, const juce::String& text)
{
    growTo(tooltips, segmentCount);
    if (index >= 0 && index < segmentCount)
        tooltips.set(index, text);
}

void K6SegmentGroup::setSegmentName(int index, const juce::String& text)
{
    growTo(nameTips, segmentCount);
    if (index >= 0 && index < segmentCount)
        nameTips.set(index, text);
}

juce::String K6SegmentGroup::getTooltip()
{
    const auto p = getMouseXYRelative();
    if (p.y >= 0 && p.y < getHeight()) {
        const int i = segmentAt(p.x);
        if (i >= 0 && i < tooltips.size() && tooltips[i].isNotEmpty())
            return tooltips[i];
    }
    return SettableTooltipClient::getTooltip();
}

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
    if (e.y >= 0 && e.y < getHeight())
        pick(segmentAt(e.x));
}

void K6SegmentGroup::paint(juce::Graphics& g)
{
    if (segmentCount <= 0 || getWidth() <= 0 || getHeight() <= 0)
        return;
    auto bounds = getLocalBounds().toFloat();
    if (sizing == 1)
        bounds.setWidth(static_cast<float>(juce::jlimit(0, getWidth(), contentWidth())));
    const float corner = controlCorner(bounds.getHeight());
    paintRoundedBox(g, bgInset, border, bounds, corner);
    const float segW = bounds.getWidth() / static_cast<float>(segmentCount);
    g.setFont(makeFont({12.0f, 700, 1.9f}));
    for (int i = 0; i < segmentCount; ++i) {
        const juce::Rectangle<float> seg = sizing == 1 ? segmentX(i).toFloat()
                                                       : juce::Rectangle<float>(segW * static_cast<float>(i), 0.0f, segW,
                                                                                bounds.getHeight());
        if (i == selected) {
            g.setColour(Theme::get().colour(accent));
            g.fillRoundedRectangle(seg.reduced(2.0f), juce::jmax(corner - 2.0f, 0.0f));
            g.setColour(Theme::get().colour(onAccent));
        } else {
            g.setColour(Theme::get().colour(textMuted));
        }
        if (isIconSegment(*this, i)) {
            const float side = 0.5714286f * juce::jmin(seg.getWidth(), seg.getHeight());
            const auto square = juce::Rectangle<float>(side, side).withCentre(seg.getCentre());
            g.fillPath(icons[static_cast<std::size_t>(i)],
                       icons[static_cast<std::size_t>(i)].getTransformToScaleToFit(square, true));
        } else {
            g.drawText(labels[i], seg, juce::Justification::centred, false);
        }
    }
}

}  // namespace kv6::ui::widgets
