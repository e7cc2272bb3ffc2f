#pragma once
// The view bar's page tabs, the editor's name-tip window and the floating hover-name
// label that shows a hovered item's whole name.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>

namespace kv6::ui::widgets {

class K6ViewTabs : public juce::Component {
public:
    std::function<void(int)> onSelect;
    juce::StringArray labels;
    int enabledCount = 0;
    int selected = -1;
    int dotMask = 0;

    // All tabs enabled, the first selected (none without labels), no dots.
    // Message thread.
    explicit K6ViewTabs(const juce::StringArray& captions);

    // Width of each tab: (w - 4n + 4) / n in whole pixels. Message thread.
    int tabWidth() const;
    // The tab under a local point, or -1. Message thread.
    int tabAt(juce::Point<int> p) const;
    // The tab under the mouse while the strip is enabled, or -1. Message thread.
    int hoveredTab() const;

    void paint(juce::Graphics&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseMove(const juce::MouseEvent&) override { repaint(); }
    void mouseEnter(const juce::MouseEvent&) override { repaint(); }
    void mouseExit(const juce::MouseEvent&) override { repaint(); }
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};

// Components whose tip depends on the pointer position.
class NameTipSource {
public:
    virtual ~NameTipSource() = default;
    // The tip at a local point; empty for none. Message thread.
    virtual juce::String nameTipAt(juce::Point<int> local) = 0;
};

// The editor's only tooltip window: it shows name tips (NameTipSource answers or the
// "kv6NameTip" property), never ordinary tooltips, and none behind a modal component.
class K6NameTipWindow : public juce::TooltipWindow {
public:
    // Message thread.
    K6NameTipWindow(juce::Component* parent, int delayMs);
    juce::String getTipFor(juce::Component&) override;
};

class K6HoverName : public juce::Component, public juce::ComponentListener {
public:
    juce::Component::SafePointer<juce::Component> target;
    juce::String text;
    juce::Font font;
    std::uint32_t colour = 0;

    // Hidden, empty, named "Hover name", transparent to clicks and kept on top.
    // Message thread.
    K6HoverName();
    ~K6HoverName() override;

    // The label of the nearest host above `item` stops showing `item`, when it does.
    // Message thread.
    static void dismissFor(juce::Component* item);
    // Makes `host` a hover-name host ("kv6HoverNameHost") and adds the label to it as a
    // hidden child; a null label only marks the host. Message thread.
    static void attachTo(K6HoverName* label, juce::Component& host);

    // Shows `value` over `item` (only the show operation calls this). Message thread.
    void showFor(juce::Component& item, juce::Rectangle<int> bounds, const juce::String& value,
                 const juce::Font& valueFont, std::uint32_t argb);
    // Places the label of the nearest host above `target` over `anchor` and shows `value`
    // there: from 6 px left of the anchor, at least as wide as the text plus 12 px and to
    // the clip's right edge when a clip is given, kept 4 px inside the host; a clip also
    // gives the label its top and height. Both rectangles are in the target's coordinates
    // (the clip may be empty). Nothing without a host or a label. Message thread.
    static void showFor(juce::Component& target, juce::Rectangle<int> anchor, const juce::String& value,
                        const juce::Font& valueFont, std::uint32_t argb, juce::Rectangle<int> clip);
    // Stops listening to the target and hides. Message thread.
    void detachAndHide();

    void paint(juce::Graphics&) override;
    void componentVisibilityChanged(juce::Component&) override;
    void componentParentHierarchyChanged(juce::Component&) override;
    void componentBeingDeleted(juce::Component&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};

// Fills, places and shows the hover-name label of the nearest "kv6HoverNameHost"
// ancestor of `item` over the item's name area; nothing without a host, a label or
// text. Message thread.
void findHoverNameHost(juce::Component* item, juce::Rectangle<int> nameArea, juce::Rectangle<int> anchor,
                       const juce::String& value, const juce::Font& valueFont, std::uint32_t argb);

// The hover-name label of the nearest host above a component, or null. Message thread.
K6HoverName* hoverNameOf(juce::Component* item);

}  // namespace kv6::ui::widgets
