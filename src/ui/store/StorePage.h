#pragma once
// The editor's full-window store overlay: the title and notice line, the search field,
// the category filter, the back, state and close pills above the library list. It never
// talks to the store itself: everything arrives through its hooks and its page model.
#include "ui/library/panes/LibSearchBox.h"
#include "ui/shell/Pages.h"
#include "ui/store/StoreHooks.h"
#include "ui/store/StoreListCanvas.h"
#include "ui/store/StorePageModel.h"
#include "ui/widgets/K6Pills.h"
#include "ui/widgets/K6SegmentGroup.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <string>

namespace kv6::ui::store {

class StoreArtCache;

// Message thread only.
class StorePage : public shell::StorePage {
public:
    using Hooks = StoreHooks;
    using Canvas = StoreListCanvas;
    // What the page is built with besides its hooks.
    struct Setting {
        bool storeConfigured = true;  // false: no store address is set
        // The cover art's cache; empty: placeholder tiles only.
        std::function<std::unique_ptr<StoreArtCache>()> makeArtCache;
    };

    StorePage(Hooks hooks, Setting setting);
    explicit StorePage(Hooks hooks) : StorePage(std::move(hooks), Setting{}) {}
    ~StorePage() override;

    // The model synced through the hooks, then the chrome.
    void refresh();
    // Back and state pills, the canvas's size, a repaint; no sync.
    void updateChrome();
    // The canvas's size for the current model and viewport.
    void relayoutCanvas();
    // Where the state pill goes for the current content width.
    juce::Rectangle<int> statePillBounds() const;
    // Leaves an open library for the list, at the list position it had; a playing
    // preview keeps playing.
    void showList();
    // Starts the preview at the address, or stops it when it is the one playing; an
    // empty address does nothing.
    void toggleAudition(const std::string& address);
    // The top of the open library's demo k.
    int demoRowTop(int k) const;
    // The content height the canvas needs (list or open library).
    int contentHeight() const;
    // The open store page as the hooks' completions reach it.
    OpenStorePage handle();
    // The preview of that address failed: when it is the one shown as playing, its
    // button reads PLAY again and the notice line says why. Message thread.
    void auditionFailed(const std::string& address, const juce::String& text);

    void refreshFromModel() override { refresh(); }
    void repaintBanner() override { repaint(); }

    void paint(juce::Graphics& g) override;
    void resized() override;
    bool keyPressed(const juce::KeyPress& key) override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    Hooks hooks;
    logic::StorePageModel model;
    std::unique_ptr<StoreArtCache> artCache;
    juce::String notice;
    std::string auditionAddress;
    juce::Viewport listViewport;
    StoreListCanvas canvas;
    library::LibSearchBox searchBox;
    widgets::K6SegmentGroup categoryFilter;
    widgets::K6BackPill backPill;
    widgets::K6CloseButton closeButton;
    widgets::K6StatePill statePill;
    int savedListScrollY = 0;
    bool wide = false;
    int contentWidth = 1456;

private:
    void grabFocusWhenShowing();
};

}  // namespace kv6::ui::store
