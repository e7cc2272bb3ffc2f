/*
 * Draws a horizontal value track with a round handle, and holds on to a mouse press so that it can
 * be ended early. press stores a copy of the event, drag forwards moves until they are suppressed,
 * and release or abandonGesture clears the copy, whose presence marks the press as open. Painting
 * places the handle and two of the fills from one clamped proportion of the range; the centred
 * fill works out its own.
 */
#include "ui/widgets/K6HSlider.h"

#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::widgets {

K6HSlider::K6HSlider(const juce::String& name, Fill f) : K6SliderBase(LinearHorizontal), fill(f)
{
    setName(name);
    setTitle(name);
}

juce::String K6HSlider::valueText(double value) const
{
    return valueFormatter ? valueFormatter(value) : juce::String(formatSliderValue(value, 2));
}

juce::String K6HSlider::currentValueText() const
{
    return valueText(getValue());
}

void openSliderValueEntry(K6HSlider& slider)
{
    slider.valueEntry.open(slider, slider.currentValueText(), slider.getTitle(), slider.unit, slider.entryMapping);
}

void K6HSlider::press(const juce::MouseEvent& e)
{
    // A MouseEvent cannot be assigned, so the copy is emptied and built in place.
    pressCopy.reset();
    pressCopy.emplace(e);
    dragsSuppressed = false;
    juce::Slider::mouseDown(e);
}

void K6HSlider::drag(const juce::MouseEvent& e)
{
    if (dragsSuppressed)
        return;
    juce::Slider::mouseDrag(e);
}

void K6HSlider::release(const juce::MouseEvent& e)
{
    juce::Slider::mouseUp(e);
    pressCopy.reset();
}

void K6HSlider::abandonGesture()
{
    valueEntry.close();
    // Stays set until the next press, so moves still arriving from the abandoned drag change
    // nothing.
    dragsSuppressed = true;
    if (pressCopy) {
        // The stored copy is cleared before mouseUp runs, so a listener that calls back into
        // abandonGesture finds no open press and sends no second release.
        const juce::MouseEvent e = *pressCopy;
        pressCopy.reset();
        juce::Slider::mouseUp(e);
    }
}

void K6HSlider::paint(juce::Graphics& g)
{
    const auto& theme = Theme::get();
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    {
        const DisabledLayer layer(g, isDisabledInTree(*this));
        const double lo = getMinimum();
        const double hi = getMaximum();
        // A value of 2.5 in 0 to 10 gives 0.25; at width 114 the track runs from 7 to 107 and x is
        // 32. An empty range gives 0 instead of dividing by zero.
        const double raw = lo < hi ? (getValue() - lo) / (hi - lo) : 0.0;
        // std::clamp passes NaN through, hence the separate test.
        const float p = std::isnan(raw) ? 0.0f : static_cast<float>(std::clamp(raw, 0.0, 1.0));
        const float left = w >= 15.0f ? 7.0f : w / 2.0f;
        const float right = w >= 15.0f ? w - 7.0f : w / 2.0f;
        const float trackW = juce::jmax(0.0f, right - left);
        const float x = left + (right - left) * p;
        const float y = h / 2.0f - 2.0f;
        g.setColour(theme.colour(veil));
        g.fillRoundedRectangle({left, y, trackW, 4.0f}, 2.0f);

        const juce::Colour acc = laneAccent(laneIndex);
        switch (fill) {
        case Fill::gradient: {
            const float run = juce::jmax(0.0f, x - left);
            if (run > 0.5f) {
                g.setGradientFill(juce::ColourGradient(acc.withAlpha(static_cast<juce::uint8>(0x4C)), left, h / 2.0f,
                                                       acc, left + run, h / 2.0f, false));
                g.fillRoundedRectangle({left, y, run, 4.0f}, 2.0f);
            }
            break;
        }
        case Fill::fromCentre: {
            g.setColour(theme.colour(border));
            g.fillRect(juce::Rectangle<float>(left + trackW / 2.0f - 0.5f, h / 2.0f - 5.0f, 1.0f, 10.0f));
            const double half = (hi - lo) / 2.0;
            // In a range of -12 to 12, a value of 6 gives 6 / 24 + 0.5 = 0.75, so the fill covers
            // the track from 0.5 to 0.75.
            double q = half > 0.0 ? (getValue() - (lo + hi) / 2.0) / (2.0 * half) + 0.5 : 0.5;
            if (!std::isfinite(q))  // an owner's NaN or infinite value stays on the track
                q = std::isnan(q) ? 0.5 : (q > 0.0 ? 1.0 : 0.0);
            const float start = left + trackW * static_cast<float>(std::min(0.5, q));
            const float end = left + trackW * static_cast<float>(std::max(0.5, q));
            g.setColour(withAlphaTimes(acc, 0.75f));
            // At least one pixel wide, so a value at the centre still shows.
            g.fillRoundedRectangle({start, y, juce::jmax(1.0f, end - start), 4.0f}, 2.0f);
            break;
        }
        case Fill::flat: {
            const float run = juce::jmax(0.0f, x - left);
            if (run > 0.5f) {
                g.setColour(theme.colour(textMuted));
                g.fillRoundedRectangle({left, y, run, 4.0f}, 2.0f);
            }
            break;
        }
        }
        const float hx = x < 7.0f ? 7.0f : juce::jmin(x, w - 7.0f);
        paintSliderThumb(g, {hx, h / 2.0f}, 14.0f);
    }
    if (allLanesArmed())
        paintAllLanesMark(g, w);
}

}  // namespace kv6::ui::widgets
