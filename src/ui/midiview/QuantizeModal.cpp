/*
 * Builds a small dialog that offers eight note values and reports one answer through onResult. The
 * Quantize button and Return lead to apply(), the Cancel button and Escape to cancel(); both share
 * one flag, so whichever comes first wins. Neither closes the dialog. Layout and painting rely on
 * the same fixed margins and must be changed together.
 */
#include "ui/midiview/QuantizeModal.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>

namespace kv6::ui::midiview {

QuantizeModal::QuantizeModal(logic::QuantizeDiv initial)
{
    setTitle("Quantize");
    setName("Quantize options");
    setWantsKeyboardFocus(true);
    resolutionChip = std::make_unique<widgets::K6DropChip>("Quantize resolution");
    const char* const items[] = {"Whole (1/1)", "Half (1/2)", "Quarter (1/4)", "8th (1/8)",
                                 "16th (1/16)", "32nd (1/32)", "8th triplet",   "16th triplet"};
    // Ids are the division's value plus one, which leaves 0 to mean no choice; apply() takes the
    // one off again.
    for (int i = 0; i < 8; ++i)
        resolutionChip->addItem(items[i], i + 1);
    const int v = static_cast<int>(initial);
    // Values from 7 up select the last entry.
    resolutionChip->setSelectedId(v < 7 ? v + 1 : 8, juce::dontSendNotification);
    resolutionChip->setTooltip("Choose the quantize note value, from whole notes to triplets; independent of zoom and the "
                               "drawing grid");
    applyButton = std::make_unique<widgets::K6Button>("Quantize", widgets::K6Button::Primary);
    applyButton->setTooltip("Quantize selected notes; no selection: all active notes");
    cancelButton = std::make_unique<widgets::K6Button>("Cancel", widgets::K6Button::Outline);
    cancelButton->setTooltip("Close without quantizing notes (Esc)");
    applyButton->onClick = [this] { apply(); };
    cancelButton->onClick = [this] { cancel(); };
    for (juce::Component* c : std::initializer_list<juce::Component*>{resolutionChip.get(), applyButton.get(), cancelButton.get()})
        addAndMakeVisible(c);
    setSize(380, 168);
}

void QuantizeModal::apply()
{
    if (answered)
        return;
    // Set before the callback, so a second click or key during it is ignored. Id 3 gives value 2,
    // the quarter; id 0 falls back to value 0.
    answered = true;
    const int id = resolutionChip->getSelectedId();
    const auto value = static_cast<logic::QuantizeDiv>(id > 0 ? std::min(id - 1, 7) : 0);
    if (onResult)
        onResult(value);
}

void QuantizeModal::cancel()
{
    if (answered)
        return;
    answered = true;
    if (onResult)
        onResult(std::nullopt);
}

bool QuantizeModal::keyPressed(const juce::KeyPress& key)
{
    // With a modifier held, the key is left for other handlers.
    if (key.getModifiers().isAnyModifierKeyDown())
        return false;
    if (key.getKeyCode() == juce::KeyPress::returnKey) {
        apply();
        return true;
    }
    if (key.getKeyCode() == juce::KeyPress::escapeKey) {
        cancel();
        return true;
    }
    return false;
}

void QuantizeModal::visibilityChanged()
{
    // Focus can be taken only once the dialog is on screen. That may come about by being made
    // visible or by being added to a showing parent, so both callbacks try.
    if (isShowing())
        grabKeyboardFocus();
}

void QuantizeModal::parentHierarchyChanged()
{
    if (isShowing())
        grabKeyboardFocus();
}

std::unique_ptr<juce::AccessibilityHandler> QuantizeModal::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::dialogWindow);
}

void QuantizeModal::resized()
{
    const int w = getWidth(), h = getHeight();
    resolutionChip->setBounds(130, 64, w - 152, 28);
    const int q = std::min(applyButton->idealWidth(), w - 44);
    applyButton->setBounds(w - 22 - q, h - 52, q, 30);
    // The 8 pixel gap shrinks before room can go negative. At width 380 with a 100 wide Quantize
    // button, room is 228, and an 80 wide Cancel spans 170 to 250, 8 short of 258.
    const int room = w - 44 - q - std::min(w - 44 - q, 8);
    const int c = std::min(cancelButton->idealWidth(), room);
    cancelButton->setBounds(22 + room - c, h - 52, c, 30);
}

void QuantizeModal::paint(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    widgets::paintRoundedBox(g, 25, 4, juce::Rectangle<float>(0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h)), 16.0f);
    const auto& theme = Theme::get();
    g.setColour(theme.colour(7));
    g.setFont(widgets::makeFont({17.0f, 700, 0.0f}));
    g.drawText("QUANTIZE", juce::Rectangle<int>(22, 22, w - 44, 24), juce::Justification::centredLeft, false);
    g.setColour(theme.colour(9));
    g.setFont(widgets::makeFont({14.0f, 400, 0.0f}));
    // Shares the chip's top and height, and ends 8 pixels left of it.
    g.drawText("Resolution", juce::Rectangle<int>(22, 64, 100, 28), juce::Justification::centredLeft, false);
}

}  // namespace kv6::ui::midiview
