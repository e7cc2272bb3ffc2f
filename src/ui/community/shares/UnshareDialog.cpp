/*
 * Draws the confirmation card and turns clicks, outside presses and Escape into the two callbacks.
 * The card's height depends on whether `error` is empty, and cardBounds, paint and resized each
 * use that, so their offsets must change together. After changing `error`, the owner has to
 * trigger both resized() and a repaint, since the strings are plain members that notify nobody.
 */
#include "ui/community/shares/UnshareDialog.h"

#include "ui/community/CommunityPaint.h"
#include "ui/widgets/Painting.h"

namespace kv6::ui::community {

UnshareDialog::UnshareDialog(const juce::String& confirmLabel, const juce::String& name)
    : confirmButton(confirmLabel, widgets::K6Button::Primary), cancelButton("CANCEL")
{
    // The callbacks are looked up at click time, so the owner may set them after construction or
    // leave them empty.
    confirmButton.onClick = [this] {
        if (onConfirm)
            onConfirm();
    };
    cancelButton.onClick = [this] {
        if (onCancel)
            onCancel();
    };
    addAndMakeVisible(confirmButton);
    addAndMakeVisible(cancelButton);
    setName(name);
    setTitle(name);
    // Without keyboard focus Escape would not reach keyPressed.
    setWantsKeyboardFocus(true);
}

juce::Rectangle<int> UnshareDialog::cardBounds() const
{
    const int h = error.isEmpty() ? 176 : 216;
    return {getWidth() / 2 - 230, getHeight() / 2 - h / 2, 460, h};
}

void UnshareDialog::paint(juce::Graphics& g)
{
    g.fillAll(communityColour(29));
    const auto card = cardBounds();
    widgets::paintRoundedBox(g, 25, 4, card.toFloat(), 16.0f);
    const int x = card.getX() + 24;
    g.setColour(communityColour(7));
    g.setFont(widgets::makeFont({17.0f, 700, 0.0f}));
    g.drawFittedText(title, x, card.getY() + 20, 412, 28, juce::Justification::centredLeft, 1, 0.85f);
    g.setColour(communityColour(8));
    g.setFont(widgets::makeFont(kFontBody));
    g.drawFittedText(body, x, card.getY() + 56, 412, 44, juce::Justification::topLeft, 2, 1.0f);
    if (error.isNotEmpty()) {
        g.setColour(communityColour(14));
        g.setFont(widgets::makeFont(kFontSmall));
        g.drawFittedText(error, x, card.getY() + 100, 412, 36, juce::Justification::topLeft, 2, 1.0f);
    }
}

void UnshareDialog::resized()
{
    // 38 and 58 both put the buttons 50 above the card's bottom edge (88 - 38 and 108 - 58).
    const int top = getHeight() / 2 + (error.isEmpty() ? 38 : 58);
    const int confirmWidth = confirmButton.idealWidth();
    // Half the card's width less the 24 margin used in paint: 230 - 24 = 206.
    const int right = getWidth() / 2 + 206;
    confirmButton.setBounds(right - confirmWidth, top, confirmWidth, 32);
    const int cancelWidth = cancelButton.idealWidth();
    cancelButton.setBounds(confirmButton.getX() - 10 - cancelWidth, top, cancelWidth, 32);
}

void UnshareDialog::mouseDown(const juce::MouseEvent& event)
{
    if (!cardBounds().contains(event.getPosition()) && onCancel)
        onCancel();
}

bool UnshareDialog::keyPressed(const juce::KeyPress& key)
{
    // Escape with a modifier held is left for others to handle; plain Escape is consumed even when
    // no onCancel is set.
    if (key.getKeyCode() != juce::KeyPress::escapeKey
        || key.getModifiers().isAnyModifierKeyDown())
        return false;
    if (onCancel)
        onCancel();
    return true;
}

std::unique_ptr<juce::AccessibilityHandler> UnshareDialog::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::dialogWindow);
}

}  // namespace kv6::ui::community
