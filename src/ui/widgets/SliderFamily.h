#pragma once
// What the knob, horizontal slider and fader share: the enlarged touch area, hover and
// Alt tracking with the all-lanes mark, the value menu, typed entry, and arrow keys
// that count as one gesture.
#include "ui/widgets/ValueEntry.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace kv6::ui::widgets {

// An invisible area 5 px larger than its control on every side, living in the
// control's parent above its siblings, that passes presses near the control on to it.
class SliderTouchTarget : public juce::ComponentListener {
public:
    class Surface : public juce::Component {
    public:
        explicit Surface(juce::Component& target);
        juce::Component* getTarget() const { return target; }

        bool hitTest(int x, int y) override;
        void mouseMove(const juce::MouseEvent&) override;
        void mouseEnter(const juce::MouseEvent&) override;
        void mouseExit(const juce::MouseEvent&) override;
        void mouseDown(const juce::MouseEvent&) override;
        void mouseDrag(const juce::MouseEvent&) override;
        void mouseUp(const juce::MouseEvent&) override;
        void mouseDoubleClick(const juce::MouseEvent&) override;
        void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    private:
        juce::MouseEvent rebased(const juce::MouseEvent& e) const { return e.getEventRelativeTo(target); }
        juce::Component* target;
    };

    // Registers with the control and places the surface. Message thread.
    explicit SliderTouchTarget(juce::Component& target);
    ~SliderTouchTarget() override;
    SliderTouchTarget(const SliderTouchTarget&) = delete;
    SliderTouchTarget& operator=(const SliderTouchTarget&) = delete;

    // Re-parents, re-bounds and shows or hides the surface. Message thread.
    void syncSurface();
    // Message thread.
    Surface& surface() { return *area; }

    void componentMovedOrResized(juce::Component&, bool, bool) override { syncSurface(); }
    void componentVisibilityChanged(juce::Component&) override { syncSurface(); }
    void componentParentHierarchyChanged(juce::Component&) override { syncSurface(); }

private:
    juce::Component& target;
    std::unique_ptr<Surface> area;
};

// The two-item value menu ("Type a value…", "Reset to default (…)") of a slider.
// Message thread; allocates.
juce::PopupMenu makeSliderValueMenu(const juce::Slider& slider, const juce::String& defaultText);

// What a value-menu choice does: 1 opens typed entry, 2 resets to the double-click
// value inside one drag bracket, anything else nothing. Message thread.
void applySliderValueMenuChoice(int result, ValueEntry& entry, juce::Slider& slider, const juce::String& currentText,
                                const juce::String& name, const juce::String& unit,
                                const std::function<double(double)>& mapping);

// Shows the value menu asynchronously; the choice is applied only while the slider
// still exists. Message thread; allocates.
void showSliderValueMenu(ValueEntry& entry, juce::Slider& slider, const juce::String& currentText,
                         const juce::String& name, const juce::String& unit, const juce::String& defaultText,
                         std::function<double(double)> mapping);

// A transparent area over a value text: a double-click opens typed entry.
class ValueTextHotspot : public juce::Component, public juce::SettableTooltipClient {
public:
    ValueTextHotspot();
    // Stores the target and callback; the title and name become "<name> value", or
    // "Value" for an empty name. Message thread.
    void bind(juce::Component* target, const juce::String& name, std::function<void()> onOpen);
    void mouseDoubleClick(const juce::MouseEvent&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    juce::Component::SafePointer<juce::Component> target;
    std::function<void()> onOpen;
};

// The shared base of K6Knob, K6HSlider and K6Fader.
class K6SliderBase : public juce::Slider {
public:
    int laneIndex = -1;
    bool allLanesCapable = false;
    bool hovering = false;
    bool optionDown = false;
    std::function<void()> onAllLanesArmedChange;
    std::function<juce::String(double)> valueFormatter;
    juce::String unit;
    ValueEntry valueEntry;

    ~K6SliderBase() override;

    // The value as this control writes it. Message thread.
    virtual juce::String currentValueText() const = 0;
    // A value written the control's way. Message thread.
    virtual juce::String valueText(double value) const = 0;
    // The name given to typed entry and the menu: the title (the knob: its label).
    // Message thread.
    virtual juce::String entryName() const { return getTitle(); }
    // The typed-value mapping handed to the menu. Message thread.
    virtual std::function<double(double)> menuMapping() const { return {}; }

    // True while the all-lanes mark is due. Message thread.
    bool allLanesArmed() const { return allLanesCapable && hovering && optionDown; }
    // Opens the value menu as a secondary click does. Message thread.
    void openValueMenu();
    // Message thread.
    SliderTouchTarget& getTouchTarget() { return *touchTarget; }
    // True when the wheel over the control scrolls its page instead of changing the
    // value: the control sits in a viewport and is neither dragged nor focused.
    // Message thread.
    bool wheelScrollsPage(const juce::MouseEvent& e) const;

    void mouseMove(const juce::MouseEvent&) override;
    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseDoubleClick(const juce::MouseEvent&) override;
    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    bool keyPressed(const juce::KeyPress&) override;
    void modifierKeysChanged(const juce::ModifierKeys&) override;

    // A secondary click: right button, or Control held (Linux's popup test is the right
    // button only, so Control is accepted here). Any thread, wait-free.
    static bool isValueMenuClick(const juce::MouseEvent& e);

protected:
    K6SliderBase(SliderStyle style);
    // The tracking step every mouse handler runs first.
    void track(const juce::ModifierKeys& mods, bool hover, bool updateHover = true);
    virtual void press(const juce::MouseEvent& e) { juce::Slider::mouseDown(e); }
    virtual void drag(const juce::MouseEvent& e) { juce::Slider::mouseDrag(e); }
    virtual void release(const juce::MouseEvent& e) { juce::Slider::mouseUp(e); }
    virtual void doubleClick(const juce::MouseEvent& e) { juce::Slider::mouseDoubleClick(e); }

private:
    std::unique_ptr<SliderTouchTarget> touchTarget;
};

}  // namespace kv6::ui::widgets
