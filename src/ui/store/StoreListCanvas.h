#pragma once
// The store page's canvas. List mode: cards in a grid of three (or as many wide cards as
// fit from a 1900 px page on), each with its cover or placeholder tile, its texts, chips,
// download bar, status line and action button; a message when there is nothing to show.
// Detail mode, while a library is selected: its header with the description box, its
// demos and its sounds in collapsible drum groups, each with a play button.
#include "ui/store/StoreHooks.h"
#include "ui/store/StorePageModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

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
// Whether a download in this state is under way (queued, downloading, waiting, installing).
bool downloadBusy(std::uint8_t state) noexcept;
// A store text (UTF-8) for painting.
juce::String storeText(const std::string& s);
// Whether a click on the item's action button queues an install: a finished or failed
// download, or an idle one that is installed or downloadable.
bool installsOnClick(const logic::StoreItem& item);

// The demo block's height: 22 per group heading, 38 per demo and 52, or 0 without demos.
int demoSectionHeight(const std::vector<core::store::LibraryDemo>& demos) noexcept;
// The top of demo k below a header of height `header` (header + 26 without demos).
int demoRowTop(int header, const std::vector<core::store::LibraryDemo>& demos, int k) noexcept;
// The statistics line of a library row ("12 zems · 1 MB"); empty when all counts are 0.
juce::String libraryStatistics(const core::store::CatalogLibrary& row);

// The scrollable description beside the detail's header; clicks pass through its text.
class StoreDescriptionBox : public juce::Component {
public:
    class Body : public juce::Component {
    public:
        juce::TextLayout layout;
        void paint(juce::Graphics& g) override;
    };
    StoreDescriptionBox();
    ~StoreDescriptionBox() override;
    // Takes a new text: scrolled home and laid out again; the same text changes nothing.
    void setText(const std::string& next);
    void resized() override;

    std::string text;
    Body body;
    juce::Viewport viewport;
};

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
        // Detail mode: the preview now playing, the page's play toggle, its relayout.
        const std::string* auditionAddress = nullptr;
        std::function<void(const std::string& address)> toggleAudition;
        std::function<void()> relayout;
    };

    explicit StoreListCanvas(Links links);

    // The text shown with no visible card; empty while cards show.
    juce::String emptyMessage() const;
    int hoveredCard = -1;
    bool actionHovered = false;  // detail mode: the pointer is on the action button
    int hoveredRow = -1;         // detail mode: the group header row under the pointer

    // The selected library's item, or null when none is selected or none matches.
    const logic::StoreItem* selectedItem() const;
    // The detail's header height (450 with no matching selection).
    int headerHeight() const;
    // The whole detail's height: header, demos, rows and 40.
    int detailHeight() const;
    // A row's play button and the free slot at a sound row's right end.
    juce::Rectangle<int> soundPlayBounds(int row) const;
    juce::Rectangle<int> soundSlotBounds(int row, const juce::String& label) const;
    // Shows and places the description box for the current detail, or hides it.
    void placeDescription();
    // Forgets the hovered row and sets the normal cursor (leaving or opening a library).
    void forgetDetailHover();

    StoreDescriptionBox descriptionBox;

    void paint(juce::Graphics& g) override;
    void mouseMove(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    void paintDetail(juce::Graphics& g, const logic::StoreItem& item) const;
    void moveInDetail(juce::Point<int> p);
    void clickInDetail(juce::Point<int> p);
    int cardUnder(juce::Point<int> p) const;
    void paintCard(juce::Graphics& g, int position, const logic::StoreItem& item) const;
    void openLibrary(const std::string& libraryId);
    int width() const { return links.contentWidth ? links.contentWidth() : 1456; }
    bool isWide() const { return links.wide && links.wide(); }

    // The cover at the size a card shows it, kept until the cache hands out another image.
    juce::Image scaledCover(const std::string& address, const juce::Image& source, int w, int h) const;
    struct ScaledCover {
        juce::Image source, scaled;
    };

    Links links;
    mutable std::map<std::string, ScaledCover> scaledCovers;
};

}  // namespace kv6::ui::store
