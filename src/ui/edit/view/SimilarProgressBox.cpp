// The progress box and notice of the similar-hit scan and other sliced jobs.
#include "ui/edit/view/SimilarProgressBox.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <cmath>

namespace kv6::ui::edit {

// Draws a fixed-layout panel from fields that its user sets, and passes the button's click on to a
// callback. The callback is looked up when the click happens, so it may be set or replaced after
// construction. Painting reads the bar's fraction and the percentage from separate fields, so both
// have to be updated together.
SimilarProgressBox::SimilarProgressBox()
{
    setTitle("Progress");
    setName("Similar progress");
    setInterceptsMouseClicks(true, true);
    cancelButton.setTooltip("Stop, and remove nothing");
    cancelButton.onClick = [this] {
        if (onCancel)
            onCancel();
    };
    addAndMakeVisible(cancelButton);
}

int SimilarProgressBox::fillWidth(float value)
{
    // Rounds down, so the bar is full only at 1: 0.5 gives 157 px and 0.999 gives 313. Nothing is
    // clamped here; the value is expected within 0..1.
    return static_cast<int>(std::floor(value * 314.0f));
}

void SimilarProgressBox::resized()
{
    cancelButton.setBounds(302, 100, 96, 30);
}

void SimilarProgressBox::paint(juce::Graphics& g)
{
    const Theme& theme = Theme::get();
    widgets::paintRoundedBox(g, popup, border, getLocalBounds().toFloat(), static_cast<float>(theme.radiusCard));
    g.setColour(theme.colour(textBright));
    g.setFont(widgets::makeFont({15.0f, 400, 0.0f}));
    g.drawText(title, juce::Rectangle<int>(22, 20, 376, 20), juce::Justification::centredLeft, false);
    g.setColour(theme.colour(textMuted));
    g.setFont(widgets::makeFont({14.0f, 400, 0.0f}));
    g.drawText(detail, juce::Rectangle<int>(22, 40, 376, 18), juce::Justification::centredLeft, true);
    if (messageOnly)
        return;
    const juce::Rectangle<float> track(22.0f, 72.0f, 314.0f, 10.0f);
    g.setColour(theme.colour(veil));
    g.fillRoundedRectangle(track, 5.0f);
    const int n = fillWidth(progress);
    if (n > 0) {
        juce::Graphics::ScopedSaveState saved(g);
        // The whole rounded track is filled again under a clip n pixels wide, which keeps the left
        // end round at any width. The saved state lifts the clip before the percentage is drawn.
        g.reduceClipRegion(22, 72, n, 10);
        g.setColour(theme.colour(accent));
        g.fillRoundedRectangle(track, 5.0f);
    }
    g.setColour(theme.colour(text));
    g.drawText(juce::String(percent) + "%", juce::Rectangle<int>(346, 72, 52, 10), juce::Justification::centredRight,
               false);
}

std::unique_ptr<juce::AccessibilityHandler> SimilarProgressBox::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::group);
}

}  // namespace kv6::ui::edit
