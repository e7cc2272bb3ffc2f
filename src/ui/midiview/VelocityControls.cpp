/*
 * Turns mouse input into lane picks and velocity-offset edits. A slider stores no value: the mouse
 * handlers write the parameter through the host and paint reads it back, each looking it up by id.
 * A press opens a change gesture, drags write inside it, and the release closes it.
 */
#include "ui/midiview/VelocityControls.h"

#include "ui/midiview/RollWords.h"
#include "ui/widgets/Theme.h"

#include <cmath>

namespace kv6::ui::midiview {

VelChip::VelChip(int laneIndex, const juce::String& text) : widgets::K6Chip(text), lane(laneIndex)
{
    dotLane = laneIndex;
    cornerStyle = 0;
    setName(text);
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

void VelChip::clicked(const juce::ModifierKeys& mods)
{
    if (onPick)
        onPick(lane, mods.isShiftDown());
}

// The index is clamped before it picks a word or title from the tables, so 7 becomes lane 5 and -1
// becomes lane 0.
VeloSlider::VeloSlider(juce::AudioProcessorValueTreeState* parameters, int laneIndex)
    : apvts(parameters), lane(std::clamp(laneIndex, 0, 5))
{
    paramId = juce::String(kRollLaneWords[lane]) + ".midi.veloff";
    const juce::String name = juce::String(kRollLaneTitles[lane]) + " velocity offset";
    setName(name);
    setTitle(name);
    setTooltip(juce::String::fromUTF8("Velocity offset \xE2\x80\x94 double-click to reset"));
}

juce::RangedAudioParameter* VeloSlider::parameter() const
{
    return apvts != nullptr ? apvts->getParameter(paramId) : nullptr;
}

float VeloSlider::value() const
{
    const auto* p = parameter();
    return p != nullptr ? p->convertFrom0to1(p->getValue()) : 0.0f;
}

void VeloSlider::mouseDown(const juce::MouseEvent& e)
{
    if (auto* p = parameter())
        p->beginChangeGesture();
    // The press itself sets the value under the pointer, so this must follow the start of the
    // gesture.
    mouseDrag(e);
}

void VeloSlider::mouseDrag(const juce::MouseEvent& e)
{
    // At width 200, x = 150 gives 150 / 200 * 100 - 50 = 25. The divisor is at least 1, so a zero
    // width cannot divide by zero, and the clamp holds drags that leave the component at an end.
    const float v = std::clamp(std::round(e.position.x / static_cast<float>(std::max(getWidth(), 1)) * 100.0f - 50.0f), -50.0f, 50.0f);
    if (auto* p = parameter())
        p->setValueNotifyingHost(p->convertTo0to1(v));
    repaint();
    if (onChange)
        onChange();
}

void VeloSlider::mouseUp(const juce::MouseEvent&)
{
    if (auto* p = parameter())
        p->endChangeGesture();
}

void VeloSlider::mouseDoubleClick(const juce::MouseEvent&)
{
    if (auto* p = parameter()) {
        p->beginChangeGesture();
        p->setValueNotifyingHost(p->getDefaultValue());
        p->endChangeGesture();
    }
    repaint();
    if (onChange)
        onChange();
}

void VeloSlider::paint(juce::Graphics& g)
{
    const auto& theme = Theme::get();
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    g.setColour(theme.colour(veil));
    g.fillRoundedRectangle(0.0f, (h - 4.0f) / 2.0f, w, 4.0f, 2.0f);
    const float v = value();
    // A value outside the range pins the marker to an end. For v = 25 and w = 200 the fraction is
    // 0.75 and x is 150, so the fill runs from the centre at 100 to 150.
    const float fraction = v < -50.0f ? 0.0f : v > 50.0f ? 1.0f : (50.0f + v) / 100.0f;
    const float x = fraction * w;
    if (drawsFill(v)) {
        g.setColour(theme.colour(laneKick + std::min(drumColour ? 1 : lane, 5)));
        const float left = std::min(w / 2.0f, x), right = std::max(w / 2.0f, x);
        g.fillRoundedRectangle(left, (h - 4.0f) / 2.0f, right - left, 4.0f, 2.0f);
    }
    g.setColour(theme.colour(curve));
    g.fillRoundedRectangle(x - 1.5f, 0.0f, 3.0f, h, 1.5f);
}

}  // namespace kv6::ui::midiview
