#include "ui/widgets/K6SegmentGroup.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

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
    return juce::jlimit(0, segmentCount - 1, x * segmentCount / getWidth());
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

void K6SegmentGroup::mouseDown(const juce::MouseEvent& e) { pick(segmentAt(e.x)); }

void K6SegmentGroup::paint(juce::Graphics& g)
{
    if (segmentCount <= 0 || getWidth() <= 0 || getHeight() <= 0)
        return;
    const auto bounds = getLocalBounds().toFloat();
    const float corner = controlCorner(bounds.getHeight());
    paintRoundedBox(g, bgInset, border, bounds, corner);
    const float segW = bounds.getWidth() / static_cast<float>(segmentCount);
    g.setFont(makeFont({12.0f, 700, 1.9f}));
    for (int i = 0; i < segmentCount; ++i) {
        const juce::Rectangle<float> seg(segW * static_cast<float>(i), 0.0f, segW, bounds.getHeight());
        if (i == selected) {
            g.setColour(Theme::get().colour(accent));
            g.fillRoundedRectangle(seg.reduced(2.0f), juce::jmax(corner - 2.0f, 0.0f));
            g.setColour(Theme::get().colour(onAccent));
        } else {
            g.setColour(Theme::get().colour(textMuted));
        }
        g.drawText(labels[i], seg, juce::Justification::centred, false);
    }
}

}  // namespace kv6::ui::widgets
