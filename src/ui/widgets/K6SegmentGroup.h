#pragma once
// The segmented selector: a row of captions (or icons) of which one is selected.
// Segments share the width equally, or, with content sizing, each takes its preferred
// width (narrowed by up to 7 px a side when they overflow).
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace kv6::ui::widgets {

class K6SegmentGroup : public juce::Component, public juce::SettableTooltipClient {
public:
    juce::StringArray labels;
    int segmentCount = 0;
    int selected = -1;
    std::vector<int> segmentState;
    std::function<void(int)> onChange;
    // Style 3 is the compact look (22 px icon segments, small text); others are boxed.
    int style = 0;
    // Per-segment icons: a segment with a non-empty path draws it instead of its label.
    std::vector<juce::Path> icons;
    juce::StringArray tooltips;
    juce::StringArray nameTips;
    // 0 equal widths, 1 content widths.
    std::uint8_t sizing = 0;

    // Named and titled `name`. Message thread.
    K6SegmentGroup(const juce::StringArray& captions, int selectedIndex, const juce::String& name);
    // The segment under a local x, or -1. Message thread.
    int segmentAt(int x) const;
    // Picks a segment as a click does: selects it and runs onChange. Message thread.
    void pick(int index);
    // Selects without onChange, repainting when it changed. Message thread.
    void setSelected(int index);
    // Content sizing on or off (the segments then take segmentWidth each). Message thread.
    void shrinkToFit(bool on);
    // One segment's tooltip or accessible name; the list grows to the segment count
    // first, and an index at or past it is ignored. Message thread.
    void setSegmentTooltip(int index, const juce::String& text);
    void setSegmentName(int index, const juce::String& text);
    // The preferred width of a segment: 28 (22 in style 3) for an icon segment, else
    // its label's width in the segment font plus 22, or 8 below two characters.
    // Message thread; measures text.
    static int segmentWidth(const K6SegmentGroup& group, int index);
    // The pixels each side of a text segment gives up when content widths overflow (0..7).
    int squeeze() const;
    // The bounds of a segment in local coordinates.
    juce::Rectangle<int> segmentX(int index) const;
    // The sum of the segments' widths under content sizing, else the component width.
    int contentWidth() const;

    juce::String getTooltip() override;
    void paint(juce::Graphics&) override;
    void mouseDown(const juce::MouseEvent&) override;
};

}  // namespace kv6::ui::widgets
