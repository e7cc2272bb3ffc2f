/*
 * Draws the model's selected row and turns its two buttons into calls on the model. The row is
 * looked up again by selectedIndex at each paint and each load click, so no row pointer outlives
 * the call that fetched it. A selection that has no row is normal and must be handled wherever the
 * lookup is made.
 */
#include "ui/library/panes/DetailCard.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>

namespace kv6::ui::library {

namespace {

const widgets::FontSpec kTitleFont{16.0f, 700, 0.0f};
const widgets::FontSpec kSubtitleFont{13.5f, 400, 0.0f};
// The favourite glyph of the widget icon set, as in the ranked list.
constexpr int kFavouriteIcon = 4;

}  // namespace

DetailCard::DetailCard(LibraryViewModel& m) : model(m)
{
    setName("Library detail card");
    setTitle("Zem detail");
    loadButton.setName("Load zem");
    loadButton.setTitle("Load zem");
    favouriteButton.setName("Favorite");
    favouriteButton.setTitle("Favorite");
    favouriteButton.isGlyph = true;
    favouriteButton.glyph = kFavouriteIcon;
    loadButton.onClick = [this] {
        // A store row has no file to load yet: LOAD opens its store panel, as selecting it does.
        if (const ZemEntry* row = model.visibleRowAt(model.selectedIndex); row != nullptr && pinsOnSelect(*row))
            model.selectRow(model.selectedIndex, 0);
        else
            model.loadSelectedRow();
    };
    favouriteButton.onClick = [this] {
        model.toggleFavourite(model.selectedIndex);
        repaint();
    };
    addAndMakeVisible(loadButton);
    addAndMakeVisible(favouriteButton);
}

DetailCard::~DetailCard() = default;

void DetailCard::paint(juce::Graphics& g)
{
    const Theme& theme = Theme::get();
    const int W = getWidth();
    widgets::paintRoundedBox(g, bgPanel, border, getLocalBounds().toFloat(), static_cast<float>(theme.radiusCard));
    // The lookup may give null, in which case a placeholder title and an empty subtitle are drawn.
    const ZemEntry* row = model.visibleRowAt(model.selectedIndex);
    g.setColour(theme.colour(textBright));
    g.setFont(widgets::makeFont(kTitleFont));
    g.drawText(row != nullptr ? juce::String::fromUTF8(row->name.c_str()) : juce::String::fromUTF8("\xE2\x80\x94"),
               juce::Rectangle<int>(14, 12, std::max(0, W - 28), 22), juce::Justification::centredLeft, true);
    g.setColour(theme.colour(textMuted));
    g.setFont(widgets::makeFont(kSubtitleFont));
    g.drawText(row != nullptr ? juce::String::fromUTF8(row->summary.c_str()) : juce::String(),
               juce::Rectangle<int>(14, 36, std::max(0, W - 28), 18), juce::Justification::centredLeft, true);
}

void DetailCard::resized()
{
    const int W = getWidth(), H = getHeight();
    const int f = std::max(34, favouriteButton.idealWidth());
    // At W = 300 with f = 34, the favourite button starts at 252 and the load button spans 14 to
    // 244, which leaves a gap of 8. On a very narrow card the load button's width stops at 0
    // instead of going negative.
    favouriteButton.setBounds(W - f - 14, H - 48, f, 34);
    loadButton.setBounds(14, H - 48, std::max(0, W - f - 36), 34);
}

std::unique_ptr<juce::AccessibilityHandler> DetailCard::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::group);
}

}  // namespace kv6::ui::library
