/*
 * Gives sliders a wider pointer area, a value menu, and tracking of hover and Alt. An invisible
 * Surface in the control's parent claims the margin around the control and forwards what lands
 * there to the control's own mouse handlers, so margin and control behave alike. Those handlers
 * first update the tracking state, then open the menu or pass the event to an overridable hook or
 * to juce::Slider. The menu runs asynchronously and ends in typed entry or a bracketed reset.
 */
#include "ui/widgets/SliderFamily.h"

#include "ui/widgets/Painting.h"

namespace kv6::ui::widgets {

// ---------------------------------------------------------------- touch target

SliderTouchTarget::Surface::Surface(juce::Component& t) : target(&t)
{
    setName("Touch target");
    // Keeps assistive technology from listing the margin as a second element beside the control.
    setAccessible(false);
    setWantsKeyboardFocus(false);
    // Otherwise JUCE would answer a press in the margin by looking for a parent to give the focus
    // to.
    setMouseClickGrabsKeyboardFocus(false);
    // It draws nothing: spare the page a clip region per surface per paint.
    setPaintingIsUnclipped(true);
}

namespace {

// Squared distance from a point to a rectangle: per axis, how far the point lies
// beyond the span from the rectangle's left (top) to its right (bottom) edge, in whole
// pixels.
long long squaredDistance(juce::Point<int> p, juce::Rectangle<int> r)
{
    // The squares are formed in long long, so distant coordinates do not overflow int there. For a
    // rectangle spanning 10 to 30 on both axes, the point (34, 33) gives dx 4, dy 3 and the result
    // 25.
    const long long dx = p.x < r.getX() ? r.getX() - p.x : (p.x > r.getRight() ? p.x - r.getRight() : 0);
    const long long dy = p.y < r.getY() ? r.getY() - p.y : (p.y > r.getBottom() ? p.y - r.getBottom() : 0);
    return dx * dx + dy * dy;
}

}  // namespace

// Decides who gets a press in the margin. Overlapping surfaces apply the same rule, nearest target
// first and lower child index on a tie, so they agree on one winner. With targets spanning x 0 to
// 20 and 26 to 46 on one row, x = 23 is 3 px from both and goes to the lower index; x = 24 is 4
// and 2 px away and goes to the second.
bool SliderTouchTarget::Surface::hitTest(int x, int y)
{
    auto* parent = getParentComponent();
    if (parent == nullptr || target == nullptr || !target->isVisible() || isDisabledInTree(*target))
        return false;
    // Sibling bounds are in the parent's coordinates, so the local point is moved there first.
    const juce::Point<int> p = getPosition() + juce::Point<int>(x, y);
    // Over the control itself the surface steps aside, and the control receives its events
    // directly.
    if (target->getBounds().contains(p))
        return false;
    const int myIndex = parent->getIndexOfChildComponent(this);
    for (int i = 0; i < parent->getNumChildComponents(); ++i) {
        auto* child = parent->getChildComponent(i);
        if (child == this || child == target || !child->isVisible())
            continue;
        if (auto* other = dynamic_cast<Surface*>(child)) {
            auto* otherTarget = other->getTarget();
            if (otherTarget == nullptr || !otherTarget->isVisible() || isDisabledInTree(*otherTarget)
                || !other->getBounds().contains(p))
                continue;
            const long long mine = squaredDistance(p, target->getBounds());
            const long long theirs = squaredDistance(p, otherTarget->getBounds());
            if (theirs < mine)
                return false;
            if (theirs == mine && i < myIndex)
                return false;
            // Surfaces must not reach the getComponentAt call below: it would run the other
            // surface's hitTest, which would call back into this one without end.
            continue;
        }
        // An ordinary sibling keeps its own pixels under the margin, but only where its own hit
        // test accepts the point.
        if (child->getBounds().contains(p) && child->getComponentAt(p - child->getPosition()) != nullptr)
            return false;
    }
    return true;
}

// The pointer is over the surface, not the control, so the surface has to show the control's
// cursor. It is copied after forwarding because the handler may change it.
void SliderTouchTarget::Surface::mouseMove(const juce::MouseEvent& e)
{
    target->mouseMove(rebased(e));
    setMouseCursor(target->getMouseCursor());
}

void SliderTouchTarget::Surface::mouseEnter(const juce::MouseEvent& e)
{
    target->mouseEnter(rebased(e));
    setMouseCursor(target->getMouseCursor());
}

void SliderTouchTarget::Surface::mouseExit(const juce::MouseEvent& e)
{
    target->mouseExit(rebased(e));
}

void SliderTouchTarget::Surface::mouseDown(const juce::MouseEvent& e)
{
    target->mouseDown(rebased(e));
}

void SliderTouchTarget::Surface::mouseDrag(const juce::MouseEvent& e)
{
    target->mouseDrag(rebased(e));
}

void SliderTouchTarget::Surface::mouseUp(const juce::MouseEvent& e)
{
    target->mouseUp(rebased(e));
}

void SliderTouchTarget::Surface::mouseDoubleClick(const juce::MouseEvent& e)
{
    target->mouseDoubleClick(rebased(e));
}

void SliderTouchTarget::Surface::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    target->mouseWheelMove(rebased(e), wheel);
}

// The surface is built before the listener is registered, since the callbacks sync it. While the
// control has no parent, the surface stays detached until the hierarchy callback arrives.
SliderTouchTarget::SliderTouchTarget(juce::Component& t) : target(t), area(std::make_unique<Surface>(t))
{
    target.addComponentListener(this);
    syncSurface();
}

// Unregisters first, so that no callback reaches syncSurface once the surface is gone.
SliderTouchTarget::~SliderTouchTarget()
{
    target.removeComponentListener(this);
    area.reset();
}

void SliderTouchTarget::syncSurface()
{
    auto* parent = target.getParentComponent();
    // Re-parenting only on a real change keeps the surface's place among its siblings, which
    // hitTest uses to break ties, steady across moves and resizes.
    if (area->getParentComponent() != parent) {
        if (auto* old = area->getParentComponent())
            old->removeChildComponent(area.get());
        if (parent != nullptr)
            parent->addChildComponent(*area);
    }
    const auto b = target.getBounds();
    // A 30 x 30 control at (100, 40) gets a 40 x 40 surface at (95, 35).
    area->setBounds(b.getX() - 5, b.getY() - 5, juce::jmax(0, b.getWidth() + 10), juce::jmax(0, b.getHeight() + 10));
    area->setVisible(target.isVisible());
}

// ---------------------------------------------------------------- value menu

juce::PopupMenu makeSliderValueMenu(const juce::Slider& slider, const juce::String& defaultText)
{
    const bool enabled = !isDisabledInTree(slider);
    juce::PopupMenu menu;
    menu.addItem(1, juce::String::fromUTF8("Type a value\xE2\x80\xA6"), enabled);
    juce::String reset = "Reset to default";
    if (defaultText.isNotEmpty())
        reset << " (" << defaultText << ")";
    // The item stays listed but greyed out when the slider has no double-click value to return to.
    menu.addItem(2, reset, enabled && slider.isDoubleClickReturnEnabled());
    return menu;
}

void applySliderValueMenuChoice(int result, ValueEntry& entry, juce::Slider& slider, const juce::String& currentText,
                                const juce::String& name, const juce::String& unit,
                                const std::function<double(double)>& mapping)
{
    if (result == 1) {
        entry.open(slider, currentText, name, unit, mapping);
    } else if (result == 2) {
        // The synchronous notification matters: listeners hear the new value before the bracket
        // closes, so the reset lies inside one gesture.
        const juce::Slider::ScopedDragNotification drag(slider);
        slider.setValue(slider.getDoubleClickReturnValue(), juce::sendNotificationSync);
    }
}

void showSliderValueMenu(ValueEntry& entry, juce::Slider& slider, const juce::String& currentText,
                         const juce::String& name, const juce::String& unit, const juce::String& defaultText,
                         std::function<double(double)> mapping)
{
    // The menu outlives this call, so the callback holds the slider weakly and copies the strings
    // and the mapping. Result 0 means the menu was dismissed.
    const juce::Component::SafePointer<juce::Slider> weak(&slider);
    ValueEntry* entryPtr = &entry;
    makeSliderValueMenu(slider, defaultText)
        .showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&slider),
                       [weak, entryPtr, currentText, name, unit, mapping](int result) {
                           // The entry is a member of the slider: alive exactly while it is.
                           if (weak == nullptr || result == 0)
                               return;
                           applySliderValueMenuChoice(result, *entryPtr, *weak.getComponent(), currentText, name,
                                                      unit, mapping);
                       });
}

// ---------------------------------------------------------------- hotspot

ValueTextHotspot::ValueTextHotspot()
{
    setTitle("Value");
    setName("Value");
}

void ValueTextHotspot::bind(juce::Component* newTarget, const juce::String& name, std::function<void()> open)
{
    target = newTarget;
    onOpen = std::move(open);
    const juce::String title = name.isEmpty() ? juce::String("Value") : name + " value";
    setTitle(title);
    setName(title);
}

void ValueTextHotspot::mouseDoubleClick(const juce::MouseEvent&)
{
    // Before bind() the callback is empty, and calling an empty std::function throws.
    if (onOpen)
        onOpen();
}

std::unique_ptr<juce::AccessibilityHandler> ValueTextHotspot::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::staticText);
}

// ---------------------------------------------------------------- slider base

K6SliderBase::K6SliderBase(SliderStyle style) : juce::Slider(style, juce::Slider::NoTextBox)
{
    touchTarget = std::make_unique<SliderTouchTarget>(*this);
}

// The surface goes first because it holds a plain pointer to this control and forwards events to
// it.
K6SliderBase::~K6SliderBase()
{
    touchTarget.reset();
    valueEntry.close();
}

bool K6SliderBase::isValueMenuClick(const juce::MouseEvent& e)
{
    return e.mods.isPopupMenu() || e.mods.isCtrlDown();
}

// Follows two states that differ by hover. "Armed" is Alt on a capable control and drives the
// callback; "marked" also needs the pointer over it and drives the repaint. When the pointer
// leaves with Alt held, the mark goes and the control repaints, but it stays armed and the
// callback is not called. Both old states must be read before the fields change.
void K6SliderBase::track(const juce::ModifierKeys& mods, bool hover, bool updateHover)
{
    const bool wasArmed = allLanesCapable && optionDown;
    const bool wasMarked = allLanesArmed();
    optionDown = mods.isAltDown();
    if (updateHover)
        hovering = hover;
    if (allLanesArmed() != wasMarked)
        repaint();
    const bool armed = allLanesCapable && optionDown;
    if (allLanesCapable && armed != wasArmed && onAllLanesArmedChange)
        onAllLanesArmedChange();
}

void K6SliderBase::openValueMenu()
{
    // An empty text makes the menu leave out the bracketed default value.
    const juce::String defaultText = isDoubleClickReturnEnabled() ? valueText(getDoubleClickReturnValue()) : "";
    showSliderValueMenu(valueEntry, *this, currentValueText(), entryName(), unit, defaultText, menuMapping());
}

void K6SliderBase::mouseMove(const juce::MouseEvent& e)
{
    track(e.mods, true);
    juce::Slider::mouseMove(e);
}

void K6SliderBase::mouseEnter(const juce::MouseEvent& e)
{
    track(e.mods, true);
    juce::Slider::mouseEnter(e);
}

// Moving from the control into its margin brings this exit and then an enter forwarded by the
// surface, so hovering ends up true again.
void K6SliderBase::mouseExit(const juce::MouseEvent& e)
{
    track(e.mods, false);
    juce::Slider::mouseExit(e);
}

void K6SliderBase::mouseDown(const juce::MouseEvent& e)
{
    track(e.mods, true);
    // Returning here keeps a menu click from reaching press(), which would start a drag.
    if (isValueMenuClick(e)) {
        openValueMenu();
        return;
    }
    press(e);
}

void K6SliderBase::mouseDrag(const juce::MouseEvent& e)
{
    track(e.mods, true);
    // A control disabled in the middle of a drag stops following the pointer.
    if (isEnabled())
        drag(e);
}

void K6SliderBase::mouseUp(const juce::MouseEvent& e)
{
    track(e.mods, true);
    release(e);
}

void K6SliderBase::mouseDoubleClick(const juce::MouseEvent& e)
{
    track(e.mods, true);
    doubleClick(e);
}

bool K6SliderBase::wheelScrollsPage(const juce::MouseEvent& e) const
{
    if (findParentComponentOfClass<juce::Viewport>() == nullptr)
        return false;
    // Both tests are needed: in a drag begun in the margin the button is down on the surface, so
    // isMouseButtonDown() is false for this control and only the event's modifiers show it.
    const bool dragged = isMouseButtonDown() || e.mods.isAnyMouseButtonDown();
    return !dragged && !hasKeyboardFocus(true);
}

void K6SliderBase::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    track(e.mods, true);
    // A user scrolling a page passes over its controls: the wheel moves the page
    // (up the parents to the viewport), not the value under the pointer.
    if (wheelScrollsPage(e))
        juce::Component::mouseWheelMove(e, wheel);
    else
        juce::Slider::mouseWheelMove(e, wheel);
}

bool K6SliderBase::keyPressed(const juce::KeyPress& key)
{
    const int code = key.getKeyCode();
    const bool arrow = code == juce::KeyPress::upKey || code == juce::KeyPress::downKey
                       || code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey;
    // The bracket makes one key press one gesture. Arrows with a modifier and disabled controls
    // skip it, so that no gesture is reported without a value change.
    if (arrow && !key.getModifiers().isAnyModifierKeyDown() && !isDisabledInTree(*this)) {
        const ScopedDragNotification drag(*this);
        return juce::Slider::keyPressed(key);
    }
    return juce::Slider::keyPressed(key);
}

// Catches Alt going down or up while the pointer rests. A key change says nothing about the
// pointer, so hovering is left as it was.
void K6SliderBase::modifierKeysChanged(const juce::ModifierKeys& mods)
{
    track(mods, hovering, false);
    juce::Slider::modifierKeysChanged(mods);
}

}  // namespace kv6::ui::widgets
