/*
 * Turns presses and drags on a thin bar into percent values, held by two juce::Slider members that
 * are never added as children and serve only as value stores. A press picks the end to move and
 * then runs the drag code at once, so the value jumps to the pointer. The drag code writes the
 * sliders synchronously, and their change handler repaints and calls the owner. dragEnd carries
 * the gesture from press to release, -1 meaning that no accepted press is in progress.
 */
#include "ui/widgets/K6RangeRibbon.h"

#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <cmath>

namespace kv6::ui::widgets {

K6RangeRibbon::K6RangeRibbon(const juce::String& label, int v) : variant(v), touchTarget(*this)
{
    setName(label);
    // Interval 0 leaves the sliders continuous; rounding is left to the drag code, which rounds a
    // range but not a level.
    for (auto* s : {&lowValue, &highValue}) {
        s->setRange(0.0, 100.0, 0.0);
        s->onValueChange = [this] { valuesChanged(); };
    }
    // A level lives in lowValue alone; highValue then stays unused.
    if (variant == level) {
        lowValue.setValue(100.0, juce::dontSendNotification);
    } else {
        lowValue.setValue(0.0, juce::dontSendNotification);
        highValue.setValue(100.0, juce::dontSendNotification);
    }
    repaint();
}

K6RangeRibbon::~K6RangeRibbon()
{
    // Both handlers capture this, so they are dropped before the object goes.
    lowValue.onValueChange = nullptr;
    highValue.onValueChange = nullptr;
}

double K6RangeRibbon::percentAt(float x) const
{
    const float w = static_cast<float>(getWidth());
    const double width = w < 2.0f ? 1.0 : static_cast<double>(w);
    return juce::jlimit(0.0, 100.0, static_cast<double>(x) / width * 100.0);
}

juce::Colour K6RangeRibbon::tint() const
{
    const auto& t = Theme::get();
    // Lanes 0 to 4 are reached by offset, so their palette entries must follow laneKick in lane
    // order; lanes from 5 up share one colour.
    const juce::Colour c = lane < 0 ? t.colour(accent) : t.colour(lane >= 5 ? laneCrash : laneKick + lane);
    return c.withAlpha(static_cast<juce::uint8>(isMouseButtonDown() ? 0xFF : 0xCC));
}

// Slider::setValue notifies only when its value changes, so dragging one end of a range gives one
// owner call per step, not two.
void K6RangeRibbon::valuesChanged()
{
    repaint();
    if (variant == level) {
        if (onLevelChange)
            onLevelChange(lowValue.getValue());
    } else if (onRangeChange) {
        onRangeChange(lowValue.getValue(), highValue.getValue());
    }
}

void K6RangeRibbon::mouseDown(const juce::MouseEvent& e)
{
    if (isDisabledInTree(*this))
        return;
    if (variant == level) {
        // Set before the start hook, and the hook runs before the first value change, so the owner
        // can still read the old level there.
        dragEnd = 0;
        if (onLevelDragStart)
            onLevelDragStart(e);
    } else {
        const double t = percentAt(e.position.x);
        // The nearer end is taken and a tie goes to the high one: with 20 and 60, a press at 40
        // moves the 60.
        dragEnd = std::abs(t - highValue.getValue()) <= std::abs(t - lowValue.getValue()) ? 1 : 0;
    }
    mouseDrag(e);
}

void K6RangeRibbon::mouseDrag(const juce::MouseEvent& e)
{
    // dragEnd is still -1 when the press was refused, so enabling the ribbon in mid-gesture starts
    // nothing.
    if (dragEnd < 0 || isDisabledInTree(*this))
        return;
    const double t = percentAt(e.position.x);
    if (variant == level) {
        lowValue.setValue(t, juce::sendNotificationSync);
        return;
    }
    const double a = std::floor(t + 0.5);
    double lo = lowValue.getValue();
    double hi = highValue.getValue();
    // The moved end stops 4 percent short of the other, which stays put: with 30 and 60, dragging
    // the low end to 58 gives min(56, 58) = 56.
    if (dragEnd == 1)
        hi = std::max(lo + 4.0, a);
    else
        lo = std::min(hi - 4.0, a);
    lowValue.setValue(lo, juce::sendNotificationSync);
    highValue.setValue(hi, juce::sendNotificationSync);
}

void K6RangeRibbon::mouseUp(const juce::MouseEvent&)
{
    // Cleared before the end hook runs, yet remembered, so the hook fires just for a press that
    // was accepted.
    const int was = dragEnd;
    dragEnd = -1;
    repaint();
    if (was >= 0 && variant == level && onLevelDragEnd)
        onLevelDragEnd();
}

void K6RangeRibbon::mouseDoubleClick(const juce::MouseEvent&) {}

void K6RangeRibbon::paint(juce::Graphics& g)
{
    const auto& t = Theme::get();
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    const DisabledLayer layer(g, isDisabledInTree(*this));
    const juce::Colour c = tint();
    const float y = h / 2.0f - 1.5f;
    g.setColour(t.colour(borderSoft));
    g.fillRoundedRectangle({0.0f, y, w, 3.0f}, 1.5f);
    g.setColour(c);
    if (variant == level) {
        const float x = static_cast<float>(lowValue.getValue()) * w / 100.0f;
        g.fillRoundedRectangle({0.0f, y, juce::jmax(1.0f, x), 3.0f}, 1.5f);
        // Keeps the 14 px thumb inside the ribbon: at width 200 and level 100 its centre is 193,
        // not 200. Below 14 px the two limits would cross, hence the fixed 7.
        const float thumbX = w < 14.0f ? 7.0f : juce::jlimit(7.0f, w - 7.0f, x);
        paintSliderThumb(g, {thumbX, h / 2.0f}, 14.0f);
    } else {
        const float x0 = static_cast<float>(lowValue.getValue()) * w / 100.0f;
        const float x1 = static_cast<float>(highValue.getValue()) * w / 100.0f;
        g.fillRoundedRectangle({x0, y, juce::jmax(1.0f, x1 - x0), 3.0f}, 1.5f);
    }
}

std::unique_ptr<juce::AccessibilityHandler> K6RangeRibbon::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::slider);
}

}  // namespace kv6::ui::widgets
