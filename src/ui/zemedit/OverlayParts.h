#pragma once
// Components of the kit editor overlay whose full behaviour belongs to the overlay's
// chrome: the filter strips, the boundary handles, the session hits axis, the caption
// panel and the drag label. Each holds the state the structure, refresh and layout
// operations write. Message thread only.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace kv6::ui::zemedit {

// A filter strip: "ALL", one item per definition, "+" last.
class ReorderStrip : public juce::Component, public juce::SettableTooltipClient {
public:
    // Message thread.
    ReorderStrip();

    juce::StringArray items;
    std::int32_t selectedIndex = 0;
    std::vector<std::uint8_t> disabled;
    std::vector<float> flashLevels;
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

    void paint(juce::Graphics&) override;
};

// The drag handle on one dynamics boundary.
class BoundaryEditor : public juce::Component {
public:
    // Message thread.
    explicit BoundaryEditor(int index);

    std::int32_t index;
    std::int32_t velocity = 0;
    std::function<int(int x)> velocityAtX;
    std::function<void(int index)> onDragStart;
    std::function<void(int index, int velocity)> onDrag;
    std::function<void(int index)> onDragEnd;

    void paint(juce::Graphics&) override;
};

// Every analysed hit of the lane at its measured velocity, under the band columns.
class SessionHitsAxis : public juce::Component {
public:
    // Message thread.
    SessionHitsAxis();

    std::int32_t contentWidth = 1;
    std::int32_t scrollX = 0;
    std::vector<double> boundaryPositions;  // boundary velocity / 127

    void paint(juce::Graphics&) override;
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

    void paint(juce::Graphics&) override;
};

}  // namespace kv6::ui::zemedit
