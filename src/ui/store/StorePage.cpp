/*
 * Keeps the store overlay's controls and list canvas in step with one page model. Data comes in
 * through hooks.syncModel; the search, category and selection handlers change the model, after
 * which the canvas is resized and repainted. An empty model.selectedId means the list is shown,
 * otherwise the open library. The canvas holds pointers into the page and callbacks that capture
 * it, so the page must stay at one address while the canvas lives.
 */
#include "ui/store/StorePage.h"

#include "ui/store/StoreArt.h"
#include "ui/store/StoreArtCache.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::store {

namespace {

constexpr widgets::FontSpec kPageTitleFont{20.0f, 800, 3.0f};
constexpr widgets::FontSpec kPageNoticeFont{12.0f, 700, 1.9f};
constexpr int kPagePanelInset = 16;

// The position is the category number that applyFilter passes to categoryText, so the two orders
// must match: index 6, DRIVE, requires "analog-drive". Index 0, ALL, filters nothing.
juce::StringArray categoryLabels()
{
    return {"ALL", "ACOUSTIC", "VINTAGE", "PERCUSSION", "ELECTRONIC", "PROCESSED", "DRIVE", "ROOM"};
}

int measured(const widgets::FontSpec& spec, const juce::String& text)
{
    return static_cast<int>(std::ceil(widgets::textWidth(widgets::makeFont(spec), text.toRawUTF8()).width));
}

}  // namespace

// The canvas receives the addresses of model, hooks and auditionAddress and the raw cache pointer,
// so those members must stay declared before it. Width and the wide flag go in as functions
// because resized changes them later.
StorePage::StorePage(Hooks h, Setting setting)
    : hooks(std::move(h)),
      artCache(setting.makeArtCache ? setting.makeArtCache() : nullptr),
      canvas(StoreListCanvas::Links{&model, artCache.get(), &hooks, [this] { return contentWidth; },
                                    [this] { return wide; }, setting.storeConfigured,
                                    [this] { savedListScrollY = listViewport.getViewPositionY(); },
                                    [this] {
                                        // Starts the new content at its top; the callback above
                                        // keeps the list position that showList puts back.
                                        listViewport.setViewPosition(0, 0);
                                        updateChrome();
                                    },
                                    &auditionAddress, [this](const std::string& a) { toggleAudition(a); },
                                    [this] { relayoutCanvas(); }}),
      categoryFilter(categoryLabels(), 2, "Category filter"),
      backPill("Back", "Back to all libraries"),
      closeButton("Close store"),
      statePill("OFFLINE", "OFFLINE")
{
    setOpaque(false);
    setTitle("Store");
    setName("Store page");
    setWantsKeyboardFocus(true);

    // The folder must exist before pruning looks into it; a failed creation is ignored.
    const juce::File artFolder = storeArtFolder();
    (void) artFolder.createDirectory();
    pruneStoreArt(artFolder, juce::Time::currentTimeMillis());
    if (artCache != nullptr)
        artCache->onReady = [this] { canvas.repaint(); };

    // The false leaves ownership with the page: the canvas is a member, and a viewport that owned
    // it would delete it a second time.
    listViewport.setViewedComponent(&canvas, false);
    listViewport.setScrollBarsShown(true, false);
    listViewport.setScrollBarThickness(8);

    closeButton.setTitle("Close store");
    closeButton.onClick = [this] {
        if (hooks.close)
            hooks.close();
    };
    backPill.setTitle("Back to all libraries");
    backPill.setVisible(false);
    backPill.onClick = [this] { showList(); };
    statePill.setTitle("OFFLINE");
    statePill.setInterceptsMouseClicks(false, false);
    statePill.setVisible(false);

    // Folds A to Z only, as containsFolded expects a needle that is already lower case: "Kick"
    // becomes "kick", while the bytes of accented letters stay as typed.
    searchBox.onTextChanged = [this](const juce::String& text) {
        model.search = text.toStdString();
        std::transform(model.search.begin(), model.search.end(), model.search.begin(), [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        });
        model.applyFilter();
        relayoutCanvas();
        canvas.repaint();
    };
    categoryFilter.sizing = 1;
    categoryFilter.onChange = [this](int index) {
        model.category = static_cast<std::uint8_t>(std::clamp(index, 0, 7));
        model.applyFilter();
        relayoutCanvas();
        canvas.repaint();
    };

    addAndMakeVisible(listViewport);
    addAndMakeVisible(closeButton);
    addChildComponent(backPill);
    addChildComponent(statePill);
    addAndMakeVisible(searchBox);
    addAndMakeVisible(categoryFilter);
}

StorePage::~StorePage()
{
    // The viewport only shows the canvas; it must let go before the canvas goes.
    listViewport.setViewedComponent(nullptr, false);
}

// The sync comes first because the chrome reads selectedId and catalogOk from the model. Without a
// sync hook the page redraws what it has.
void StorePage::refresh()
{
    if (hooks.syncModel)
        hooks.syncModel(model);
    updateChrome();
}

void StorePage::updateChrome()
{
    backPill.setVisible(!model.selectedId.empty());
    // catalogOk starts false, so the pill shows until a sync reports a good catalogue.
    statePill.setVisible(!model.catalogOk);
    relayoutCanvas();
    canvas.repaint();
    repaint();
}

// The right edge is fixed at contentWidth - 46, 12 px left of the close button, and the pill grows
// leftwards with its caption. At 1456 wide it ends at 1410 and the button starts at 1422.
juce::Rectangle<int> StorePage::statePillBounds() const
{
    const float w = widgets::textWidth(widgets::makeFont(statePill.fontSpec()), statePill.caption.toRawUTF8()).width;
    const int g = static_cast<int>(std::ceil(w + 24.0f));
    return {contentWidth - 46 - g, 21, g, 24};
}

// Rounds the row count up: 7 libraries in 3 columns give 3 rows of 414 px plus 30, so 1272. An
// empty list gives 30.
int StorePage::contentHeight() const
{
    if (!model.selectedId.empty())
        return canvas.detailHeight();
    const int n = static_cast<int>(model.visible.size());
    int columns = 3, height = 374, gap = 40;
    if (wide) {
        // Below 624 px the division yields 0 columns, which the row count would then divide by;
        // hence the floor of 1.
        columns = std::max(1, (contentWidth - 4) / 620);
        height = 210;
        gap = 20;
    }
    return (n + columns - 1) / columns * (height + gap) + 30;
}

// The canvas is never smaller than the visible area. setSize does not call resized when the size
// is unchanged, so placeDescription is called outright.
void StorePage::relayoutCanvas()
{
    const int w = std::max(contentWidth, listViewport.getWidth() - listViewport.getScrollBarThickness());
    const int h = std::max({1, contentHeight(), listViewport.getHeight()});
    canvas.setSize(w, h);
    canvas.placeDescription();
}

int StorePage::demoRowTop(int k) const { return store::demoRowTop(canvas.headerHeight(), model.detailDemos, k); }

void StorePage::toggleAudition(const std::string& address)
{
    if (address.empty())
        return;
    if (address == auditionAddress) {
        auditionAddress.clear();
        canvas.repaint();
        if (hooks.stopAudition)
            hooks.stopAudition();
        return;
    }
    // Set before the hook runs, so that a failure reported from inside the call already matches in
    // auditionFailed. Moving from one preview to another calls only this hook, with no stop in
    // between.
    auditionAddress = address;
    // A new preview clears what an earlier failed one said.
    if (notice.isNotEmpty()) {
        notice.clear();
        repaint();
    }
    canvas.repaint();
    if (hooks.audition)
        hooks.audition(address);
}

// The order matters: updateChrome first gives the canvas its list height, because the viewport
// limits a scroll position to the current content. Restored earlier, a deep position would be cut
// to the detail's height.
void StorePage::showList()
{
    model.selectedId.clear();
    model.clearDetail();
    canvas.forgetDetailHover();
    updateChrome();
    listViewport.setViewPosition(0, savedListScrollY);
}

OpenStorePage StorePage::handle()
{
    // The callbacks may outlive the page and then do nothing. open.model is a plain pointer, valid
    // only while the page exists.
    juce::Component::SafePointer<StorePage> self(this);
    OpenStorePage open;
    open.model = &model;
    open.refresh = [self] {
        if (self != nullptr)
            self->refresh();
    };
    open.updateChrome = [self] {
        if (self != nullptr)
            self->updateChrome();
    };
    open.auditionFailed = [self](const std::string& address, const juce::String& text) {
        if (self != nullptr)
            self->auditionFailed(address, text);
    };
    return open;
}

void StorePage::auditionFailed(const std::string& address, const juce::String& text)
{
    // Only the preview the page shows as playing: an older one that failed late is news
    // of nothing the user is waiting for.
    if (address.empty() || address != auditionAddress)
        return;
    auditionAddress.clear();
    notice = text;
    canvas.repaint();
    repaint();
}

void StorePage::resized()
{
    const int W = getWidth(), H = getHeight();
    // wide and contentWidth come first: the pill, the search field and contentHeight are all
    // worked out from them.
    wide = W >= 1900;
    contentWidth = storeContentWidth(W);
    backPill.setBounds(24, 16, 92, 34);
    closeButton.setBounds(contentWidth - 34, 16, 34, 34);
    const juce::Rectangle<int> pill = statePillBounds();
    statePill.setBounds(pill);
    searchBox.setBounds(pill.getX() - 310, 19, 300, 28);
    int segments = 0;
    for (int i = 0; i < categoryFilter.segmentCount; ++i)
        segments += categoryFilter.segmentWidth(i);
    categoryFilter.setBounds(24, 78, std::min(contentWidth - 24, segments), 28);
    // relayoutCanvas takes off the 8 px scroll bar, leaving the canvas contentWidth + 7 wide. At a
    // height of 800 the list ends at 782, 10 px above the panel's lower edge.
    listViewport.setBounds(0, 118, contentWidth + 16 - 1, std::max(0, H - 136));
    relayoutCanvas();
}

void StorePage::paint(juce::Graphics& g)
{
    const Theme& theme = Theme::get();
    const juce::Rectangle<float> panel(static_cast<float>(24 - kPagePanelInset), 66.0f,
                                       static_cast<float>(contentWidth + 2 * kPagePanelInset - 24),
                                       static_cast<float>(std::max(0, getHeight() - 74)));
    widgets::paintSoftShadow(g, panel, 16.0f);
    widgets::paintRoundedBox(g, bgPanel, border, panel, 16.0f);

    // The back pill ends at 116, so the title moves to 132 to keep a 16 px gap.
    const int x = backPill.isVisible() ? 132 : 24;
    g.setColour(theme.colour(textBright));
    g.setFont(widgets::makeFont(kPageTitleFont));
    g.drawText("STORE", juce::Rectangle<int>(x, 16, 360, 34), juce::Justification::centredLeft, false);
    if (notice.isEmpty())
        return;
    const int left = x + measured(kPageTitleFont, "STORE") + 16;
    g.setColour(theme.colour(warn));
    g.setFont(widgets::makeFont(kPageNoticeFont));
    // Wraps to two lines without squeezing the letters, and the width falls to 0 when the search
    // field leaves no room.
    g.drawFittedText(notice, juce::Rectangle<int>(left, 16, std::max(0, searchBox.getX() - left - 16), 34),
                     juce::Justification::centredLeft, 2, 1.0f);
}

bool StorePage::keyPressed(const juce::KeyPress& key)
{
    if (key.getKeyCode() != juce::KeyPress::escapeKey)
        return false;
    const juce::ModifierKeys mods = key.getModifiers();
    if (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown())
        return false;
    // Escape goes back one level at a time: an open library returns to the list, and the next
    // press closes the page. The key counts as handled even without a close hook.
    if (!model.selectedId.empty())
        showList();
    else if (hooks.close)
        hooks.close();
    return true;
}

// Only a showing component can take the focus. Both callers are needed, since the page may become
// visible before or after it gets its parent.
void StorePage::grabFocusWhenShowing()
{
    if (isShowing())
        grabKeyboardFocus();
}

void StorePage::visibilityChanged() { grabFocusWhenShowing(); }

void StorePage::parentHierarchyChanged() { grabFocusWhenShowing(); }

std::unique_ptr<juce::AccessibilityHandler> StorePage::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::group);
}

}  // namespace kv6::ui::store
