#pragma once
// The store's library list: cards in a grid of three (or as many wide cards as fit from a
// 1900 px page on), each with its cover or placeholder tile, its texts, chips, download
// bar, status line and action button; a message when there is nothing to show.
#include "ui/store/StoreHooks.h"
#include "ui/store/StorePageModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kv6::ui::store {

class StoreArtCache;

// 1456 below a 1900 px page, the page width less 24 from there on.
int storeContentWidth(int pageWidth) noexcept;

// Where the card at position i of the visible list lies, and its text column.
struct CardPlace {
    juce::Rectangle<int> card;
    int base = 0;  // the width the texts and buttons are measured from
    int x0 = 0;    // the text column's left edge
    bool wide = false;
    juce::Rectangle<int> actionButton() const
    {
        return {x0, card.getBottom() - 48, base - 28, 34};
    }
};
CardPlace cardPlace(int index, int contentWidth, bool wide) noexcept;

// The list mode of the store page's canvas. Message thread only.
class StoreListCanvas : public juce::Component {
public:
    struct Links {
        logic::StorePageModel* model = nullptr;
        StoreArtCache* art = nullptr;  // null: placeholder tiles only
        StoreHooks* hooks = nullptr;
        std::function<int()> contentWidth;  // empty: 1456
        std::function<bool()> wide;         // empty: false
        bool storeConfigured = true;         // false: no store address is set
        // The page's side of opening a library: before (the list position kept) and after
        // (the list scrolled home, the chrome brought up to date) the canvas's own steps.
        std::function<void()> beforeOpen, afterOpen;
    };

    explicit StoreListCanvas(Links links);

    // The text shown with no visible card; empty while cards show.
    juce::String emptyMessage() const;
    int hoveredCard = -1;

    void paint(juce::Graphics& g) override;
    void mouseMove(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;

private:
    int cardUnder(juce::Point<int> p) const;
    void paintCard(juce::Graphics& g, int position, const logic::StoreItem& item) const;
    void openLibrary(const std::string& libraryId);
    int width() const { return links.contentWidth ? links.contentWidth() : 1456; }
    bool isWide() const { return links.wide && links.wide(); }

    Links links;
};

}  // namespace kv6::ui::store
