#pragma once
// Components of the kit editor overlay whose full behaviour belongs to the overlay's
// chrome: the filter strips, the boundary handles, the session hits axis, the caption
// panel and the drag label. Each holds the state the structure, refresh and layout
// operations write. Message thread only.
#include "ui/widgets/K6SegmentGroup.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kv6::ui::zemedit {

namespace logic {
struct VelocityHistogram;
}

// A filter strip: "ALL", one item per definition, "+" last; a segmented selector in
// content sizing whose middle items also drag to reorder.
class ReorderStrip : public widgets::K6SegmentGroup {
public:
    // Message thread.
    ReorderStrip();

    std::function<void(int)> onSelect;
    std::function<void(int from, int to)> onReorder;
    std::function<void(int segment, juce::Point<int> screen)> onContextMenu;
    std::function<void(int segment)> onDoubleClick;
    std::function<void()> onPress;
    std::int32_t pressedIndex = -1;
    bool dragArmed = false;
    bool dragging = false;
    std::int32_t dropSlot = -1;
    float dragX = 0.0f;
    std::int32_t hoverIndex = -1;
    std::vector<juce::Rectangle<int>> segmentCache;

    // New items: every item enabled and unlit. Message thread.
    void setItems(const juce::StringArray& labels);
    // Grows the disabled flags to the items (new ones enabled); an index inside the
    // items takes the flag and repaints. Message thread.
    void setItemEnabled(int index, bool enabled);
    // Forgets hover and drag state and the cached item geometry. Message thread.
    void resetInteraction();
    // Sets an item's flash level; true when it changed. Message thread.
    bool setFlashLevel(int index, float level);
    // The preferred widths of all items. Message thread.
    int totalWidth() const;
    // The drop marker's alpha while a drag shows one (0x59 / 255 where the drop would
    // leave the item in place), else 0. Message thread.
    float dropMarkerAlpha() const;

    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseDoubleClick(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    bool isDisabledSegment(int index) const;
    void select(int index);
    float pressX = 0.0f;
};

// The drag handle on one dynamics boundary.
class BoundaryEditor : public juce::Component {
public:
    // Message thread.
    explicit BoundaryEditor(int index);

    std::int32_t index;
    std::int32_t velocity = 0;
    // x in the parent (the band content) to a velocity.
    std::function<int(float x)> velocityAtX;
    std::function<void(int index)> onDragStart;
    std::function<void(int index, int velocity)> onDrag;
    std::function<void(int index)> onDragEnd;

    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    // A 2 px line at width / 2 - 1 over the full height; the rest is transparent.
    void paint(juce::Graphics&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};

// Every analysed hit of the lane at its measured velocity, under the band columns, with
// the boundaries' levels and a dB scale on the columns' horizontal scale: a value v
// (0..1) sits at contentWidth x v - scrollX. It only draws.
class SessionHitsAxis : public juce::Component, public juce::SettableTooltipClient {
public:
    // Message thread.
    SessionHitsAxis();

    const logic::VelocityHistogram* histogram = nullptr;
    std::int32_t colourIndex = 1;  // the lane
    std::int32_t contentWidth = 1;
    std::int32_t scrollX = 0;
    std::vector<double> boundaryPositions;  // boundary velocity / 127

    // "-6.0": a boundary's label, 20 log10(g) with one decimal (-99.0 for g <= 0). Any
    // thread.
    static juce::String levelText(double gain);

    void paint(juce::Graphics&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};

// The sample-chip drag label: the dragged sample's name, how many samples move, the
// colour of its group.
class DragGhost : public juce::Component {
public:
    // Message thread.
    DragGhost();

    juce::String text;
    std::int32_t count = 1;
    juce::Colour colour;

    // The name, with "  +" and the further count when several samples move. Any
    // thread.
    static juce::String shownText(const juce::String& name, int count);
    // The label's font height for a ghost h px high: min(h - 8, 14). Any thread.
    static float fontHeight(int h);

    void paint(juce::Graphics&) override;
};

}  // namespace kv6::ui::zemedit
