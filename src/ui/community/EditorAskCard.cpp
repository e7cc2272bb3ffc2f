/*
 * Draws a centred question box over a filled backdrop and passes the two button presses to the
 * owner's callbacks; it neither loads nor closes anything itself. bodyText is read at paint time,
 * so an owner that changes it while the card is showing must also repaint.
 */
#include "ui/community/EditorAskCard.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

namespace kv6::ui::community {

EditorAskCard::EditorAskCard()
{
    setName("Open the ZEM editor");
    setTitle("Open the ZEM editor");
    loadButton.onClick = [this] {
        if (onLoadAndEdit) onLoadAndEdit();
    };
    cancelButton.onClick = [this] {
        if (onCancel) onCancel();
    };
    addAndMakeVisible(loadButton);
    addAndMakeVisible(cancelButton);
}

EditorAskCard::~EditorAskCard() = default;

// Title, body and buttons share a column of 416 inside the 460 box, leaving 22 at each side. In a
// card of 1000 by 600 the box starts at 270, 225 and the column at 292.
juce::Rectangle<int> EditorAskCard::boxArea() const { return {getWidth() / 2 - 230, getHeight() / 2 - 75, 460, 150}; }
juce::Rectangle<int> EditorAskCard::titleArea() const { return {getWidth() / 2 - 208, getHeight() / 2 - 57, 416, 26}; }
juce::Rectangle<int> EditorAskCard::bodyArea() const { return {getWidth() / 2 - 208, getHeight() / 2 - 23, 416, 44}; }

void EditorAskCard::paint(juce::Graphics& g)
{
    auto& theme = ui::Theme::get();
    g.fillAll(theme.colour(29));
    widgets::paintRoundedBox(g, 25, 4, boxArea().toFloat(), 16.0f);
    g.setColour(theme.colour(7));
    g.setFont(widgets::makeFont({17.0f, 700, 0.0f}));
    g.drawText("Open the ZEM editor", titleArea(), juce::Justification::centredLeft, true);
    g.setColour(theme.colour(8));
    g.setFont(widgets::makeFont({14.0f, 400, 0.0f}));
    g.drawFittedText(bodyText, bodyArea(), juce::Justification::topLeft, 2, 1.0f);
}

void EditorAskCard::resized()
{
    const int cx = getWidth() / 2, cy = getHeight() / 2;
    const int lw = loadButton.idealWidth();
    loadButton.setBounds(cx + 208 - lw, cy + 23, lw, 34);
    // Placed from the other button's left edge, so loadButton must be positioned first.
    const int cw = cancelButton.idealWidth();
    cancelButton.setBounds(loadButton.getX() - cw - 10, cy + 23, cw, 34);
}

}  // namespace kv6::ui::community
