/*
 * Lays out the edit page's sample pane and decides which of its controls show. Geometry is a pure
 * calculation: currentGeometry gathers the size, mode and measured text widths, layoutSamplePane
 * turns them into rectangles, and resized applies those before applyTab picks the match or browse
 * set. The library's panes are held as pointers that may be null, so placing and showing them
 * skips absent ones. The map, auto-preview and heatmap switches are read from a property set and
 * written back as they change. The edit lock hides the lists and maps and disables the pane's own
 * controls.
 */
#include "ui/edit/samples/SamplePane.h"

#include "ui/edit/samples/SamplePaneLists.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::edit {

namespace {

using Rect = juce::Rectangle<int>;

const widgets::FontSpec kDisclosureFont{10.5f, 800, 1.5f};
const widgets::FontSpec kSegmentFont{12.0f, 700, 1.9f};

int floor0(int v) { return std::max(v, 0); }

// Passes null through, so the place and show helpers below can skip a pane that is not attached.
juce::Component* libraryView(SamplePane::LibraryPaneView* v) { return v != nullptr ? &v->view() : nullptr; }

// Rounds up, because a width cut to whole pixels could be slightly too narrow for the text.
int ceilWidth(const widgets::FontSpec& spec, const juce::String& text)
{
    return static_cast<int>(std::ceil(widgets::textWidth(widgets::makeFont(spec), text.toRawUTF8()).width));
}

// "1"/"true" and "0"/"false"; anything else is the default.
bool storedBool(const juce::PropertySet* s, const char* key, bool fallback)
{
    if (s == nullptr || !s->containsKey(key))
        return fallback;
    // The value is trimmed first, so " TRUE " reads as true, while "yes" or an empty value gives
    // the fallback.
    const juce::String v = s->getValue(key).trim();
    if (v == "1" || v.equalsIgnoreCase("true"))
        return true;
    if (v == "0" || v.equalsIgnoreCase("false"))
        return false;
    return fallback;
}

}  // namespace

// Each label gets its rounded-up text width plus 24 px; labels 40.2 and 51 px wide give 41 + 24 +
// 51 + 24 = 140. No labels give 0.
int preferredSegmentsWidth(const widgets::K6SegmentGroup& group)
{
    int w = 0;
    for (const auto& label : group.labels)
        w += ceilWidth(kSegmentFont, label) + 24;
    return w;
}

// Works down the pane by spending two budgets: N, the width left after margins of 16 and 10 px,
// and P, the height left after margins of 12 and 6 px. Each row takes at most what remains, so a
// small pane shrinks its rows instead of producing negative heights. At height 500, P starts at
// 482 and the rows take 28, 6 + 24 and 6, which leaves A = 418 from y = 76 to 494.
SamplePaneGeometry layoutSamplePane(const SamplePaneLayoutInput& in)
{
    SamplePaneGeometry g;
    const int W = in.width;
    int N = W < 27 ? 0 : W - 26;
    int P = in.height < 18 ? 0 : in.height - 18;
    // Mode 2: the list and browser in a column at the right.
    int C = 0, colX = 0;
    // Kept before the rows below reduce P, since the right-hand column of mode 2 starts at the top
    // margin and uses the full height.
    const int Pc = P;
    if (in.mode == 2) {
        // At W = 800, N is 774, the column is 296 wide at x = 494, and N drops by 296 + 14 to 464.
        // The left part then ends at R = 480, 14 px short of the column.
        C = std::min(N, 296);
        colX = W - 10 - C;
        N -= C + std::min(N - C, 14);
    }
    // The top row: tabs, favourites, "EDIT ZEM" at the right.
    const int T = std::min(P, 28);
    P -= T;
    const int R = N + 16;
    const int editW = std::min(in.editZemWidth, N);
    g.editZem = {R - editW, 12, editW, T};
    // The tabs give way first: room is held back for the favourites square of side T, with 6 px on
    // both sides of it, before the right-hand button. With that button at x = 310 and T = 28, the
    // tabs get at most 254 px and favourites lands at 276..304.
    const int tabsW = std::min(in.tabsWidth, floor0(g.editZem.getX() - 16 - 6 - (T + 6)));
    g.tabs = {16, 12, tabsW, T};
    const int favX = g.tabs.getRight() + 6;
    g.favourites = {favX, 12, std::min(floor0(g.editZem.getX() - 6 - favX), T), T};
    // The disclosure row.
    const int gap = std::min(P, 6);
    const int D = floor0(std::min(P - gap, 24));
    const int rowY = 12 + T + gap;
    P = floor0(P - gap - D);
    const int sw = std::min(24, floor0(R - 16));
    g.autoPreview = {R - sw, rowY + (D - 24) / 2, sw, 24};
    // This row fills from the right: auto-preview, then the heatmap button 6 px before it, and the
    // disclosure gets what is left. Its text needs 20 px extra, 16 of them for the triangle that
    // paintButton draws before the label.
    g.heatmap = {floor0(g.autoPreview.getX() - 6 - 24), rowY + (D - 24) / 2, std::min(24, floor0(g.autoPreview.getX() - 6 - 16)), 24};
    g.disclosure = {16, rowY, floor0(std::min(in.disclosureText + 20, g.heatmap.getX() - 6 - 16)), D};
    // The content below.
    const int restGap = std::min(P, 6);
    const int y0 = rowY + D + restGap;
    const int A = floor0(P - restGap);
    // Both tabs' lists share one area, as applyTab shows only one set at a time. Browse puts a 28
    // px search box centred in a 34 px strip above the files; match puts the categories and an 8
    // px gap above the ranked list.
    const auto listAndBrowser = [&](int x, int top, int w, int h) {
        const int s = std::min(h, 34);
        g.searchBox = {x + 8, top + (s - 28) / 2, floor0(w - 16), 28};
        g.fileBrowser = {x, top + s, w, floor0(h - s)};
        const int ch = std::min(h, 28);
        g.categories = {x, top, std::min(in.categoryWidth, w + 4), ch};
        const int listGap = std::min(floor0(h - ch), 8);
        g.rankedList = {x, top + ch + listGap, w, floor0(h - ch - listGap)};
    };
    if (in.mode == 2) {
        g.matchMap = g.browseMap = {16, y0, N, A};
        listAndBrowser(colX, 12, C, Pc);
        return g;
    }
    int B = 0;
    // The map gets what remains after a reserve for the list and the gap, 244 px in mode 1 and 104
    // px in mode 0, up to 172 px. With A = 318 that is 74 px in mode 1 and 172 px in mode 0. A
    // collapsed map, or too little height, gives 0, and the 8 px gap goes with it.
    if (in.expanded)
        B = std::clamp(in.mode == 1 ? A - 244 : A - 104, 0, 172);
    const int mapH = std::min(A, B);
    g.matchMap = g.browseMap = {16, y0, N, mapH};
    const int mapGap = B > 0 ? std::min(floor0(A - mapH), 8) : 0;
    const int G = y0 + mapH + mapGap;
    listAndBrowser(16, G, N, floor0(A - mapH - mapGap));
    return g;
}

// --- the disclosure -------------------------------------------------------------------------

SamplePane::MapDisclosure::MapDisclosure() : juce::Button("Sample map disclosure")
{
    setTitle("Similarity map");
    // The click must not flip the state by itself: toggleMap owns the open flag and sets the
    // toggle state from it, so an automatic flip would compete with it.
    setClickingTogglesState(false);
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

void SamplePane::MapDisclosure::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    const juce::Colour colour = Theme::get().colour(highlighted || down ? textBright : textMuted);
    const float c = static_cast<float>(getHeight()) / 2.0f;
    juce::Path tri;
    // Points down while the map is open and right while it is closed.
    if (getToggleState())
        tri.addTriangle(2.0f, c - 3.0f, 10.0f, c - 3.0f, 6.0f, c + 3.0f);
    else
        tri.addTriangle(3.0f, c - 4.0f, 3.0f, c + 4.0f, 9.0f, c);
    g.setColour(colour);
    g.fillPath(tri);
    g.setFont(widgets::makeFont(kDisclosureFont));
    g.drawText("SIMILARITY MAP", juce::Rectangle<int>(16, 0, std::max(getWidth() - 16, 0), getHeight()),
               juce::Justification::centredLeft, true);
}

// --- the pane -------------------------------------------------------------------------------

SamplePane::SamplePane()
{
    setName("Sample pane");
    setTitle("Sample pane");
    content.setName("Sample pane content");
    banner.setName("Included library banner");
    addAndMakeVisible(content);
    tabs.onChange = [this](int index) { chooseTab(index); };
    addAndMakeVisible(tabs);
    // Added hidden, since setEditLock shows the banner only while the pane is locked and a banner
    // is wanted.
    addChildComponent(banner);
    disclosure.setToggleState(mapOpen, juce::dontSendNotification);
    disclosure.onClick = [this] { toggleMap(); };
    addAndMakeVisible(disclosure);
    categories.onChange = [this](int index) { chooseCategory(index); };
    addAndMakeVisible(categories);
    editZemButton.customFont = widgets::FontSpec{10.0f, 700, 1.0f};
    editZemButton.setTooltip("View and edit every sample and dynamic group");
    editZemButton.onClick = [this] {
        if (onEditZem)
            onEditZem();
    };
    addAndMakeVisible(editZemButton);
    matchModel = std::make_unique<IndexListModel>();
    browseModel = std::make_unique<IndexListModel>();
    attachLibrary({});
}

// The library's panes go first, before the pane's own children; their hooks point at
// this pane, so they are cleared.
SamplePane::~SamplePane() { detachLibrary(); }

// Without a property set the change lasts only in memory. A properties file is saved at once
// instead of waiting for a later save.
void SamplePane::store(const char* key, bool value)
{
    if (settings == nullptr)
        return;
    settings->setValue(key, value);
    if (auto* file = dynamic_cast<juce::PropertiesFile*>(settings))
        file->saveIfNeeded();
}

// A null set is allowed and gives the defaults: map open, auto-preview off, heatmap on. The toggle
// state is set without notification so that loading does not count as a click.
void SamplePane::setSettings(juce::PropertySet* s)
{
    settings = s;
    mapOpen = storedBool(s, "ui.edit.sampleMapExpanded", true);
    autoPreview = storedBool(s, "ui.library.autoPreview", false);
    heatmapOn = storedBool(s, "ui.library.mapHeatmap", true);
    disclosure.setToggleState(mapOpen, juce::dontSendNotification);
    resized();
    repaint();
}

void SamplePane::toggleMap()
{
    mapOpen = !mapOpen;
    disclosure.setToggleState(mapOpen, juce::dontSendNotification);
    store("ui.edit.sampleMapExpanded", mapOpen);
    sync();
    if (onMapDisclosureChanged)
        onMapDisclosureChanged();
}

void SamplePane::setAutoPreview(bool on)
{
    autoPreview = on;
    store("ui.library.autoPreview", on);
    if (onAutoPreviewChanged)
        onAutoPreviewChanged(on);
}

void SamplePane::setHeatmap(bool on)
{
    store("ui.library.mapHeatmap", on);
    // Read back after storing, so the flag matches what the settings now hold; without settings
    // the fallback is the requested value.
    heatmapOn = storedBool(settings, "ui.library.mapHeatmap", on);
    if (library.matchMap != nullptr)
        library.matchMap->setHeatmap(heatmapOn);
    if (library.heatmap != nullptr)
        library.heatmap->setToggleState(heatmapOn, juce::dontSendNotification);
    categories.repaint();
    // Reports the state the match map actually holds when there is one, otherwise the pane's own
    // flag.
    if (onHeatmapChanged)
        onHeatmapChanged(library.matchMap != nullptr ? library.matchMap->heatmap : heatmapOn);
}

void SamplePane::setEditLock(bool locked)
{
    if (locked == editLock)
        return;
    editLock = locked;
    content.setVisible(!locked);
    tabsEnabled = !locked;
    tabs.setEnabled(!locked);
    tabs.repaint();
    mapEnabled = browseEnabled = !locked;
    for (juce::Component* c : std::initializer_list<juce::Component*>{&disclosure, &categories, &editZemButton})
        c->setEnabled(!locked);
    // Must come before resized, which gives the banner space only when it is visible and reapplies
    // the lock to the library panes through applyTab.
    banner.setVisible(locked && bannerWanted);
    resized();
    repaint();
}

std::unique_ptr<juce::AccessibilityHandler> SamplePane::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::group);
}

SamplePaneGeometry SamplePane::currentGeometry() const
{
    SamplePaneLayoutInput in;
    in.width = getWidth();
    in.height = getHeight();
    in.mode = std::clamp(wideMode, 0, 2);
    in.expanded = mapOpen;
    in.editZemWidth = editZemButton.idealWidth();
    in.tabsWidth = preferredSegmentsWidth(tabs);
    in.disclosureText = ceilWidth(kDisclosureFont, "SIMILARITY MAP");
    in.categoryWidth = preferredSegmentsWidth(categories);
    return layoutSamplePane(in);
}

void SamplePane::resized()
{
    const SamplePaneGeometry g = currentGeometry();
    tabs.setBounds(g.tabs);
    editZemButton.setBounds(g.editZem);
    disclosure.setBounds(g.disclosure);
    categories.setBounds(g.categories);
    const auto place = [](juce::Component* c, Rect r) {
        if (c != nullptr)
            c->setBounds(r);
    };
    place(library.favourites, g.favourites);
    place(library.autoPreview, g.autoPreview);
    place(library.heatmap, g.heatmap);
    place(libraryView(library.matchMap), g.matchMap);
    place(libraryView(library.rankedList), g.rankedList);
    place(libraryView(library.browseMap), g.browseMap);
    place(libraryView(library.searchBox), g.searchBox);
    place(libraryView(library.fileBrowser), g.fileBrowser);
    // Runs after the bounds are set, because a map's visibility depends on the height it has just
    // been given.
    applyTab();
    // The page's own content (the library view while it has no panes here) fills the
    // area below the top rows.
    const int top = g.disclosure.getBottom() + 6;
    Rect area(10, top, std::max(getWidth() - 20, 0), std::max(getHeight() - top - 6, 0));
    if (banner.isVisible()) {
        // The banner takes its height off the top of the area, from the hook for this width or 60
        // px without one, and the content gets the rest. Each child of the banner fills it.
        banner.setBounds(area.removeFromTop(bannerHeightFor ? bannerHeightFor(area.getWidth()) : 60));
        for (juce::Component* child : banner.getChildren())
            child->setBounds(banner.getLocalBounds());
    }
    content.setBounds(area);
}

void SamplePane::applyTab()
{
    // The MATCH set or the BROWSE set shows; the library view's panes where they are set.
    // A map shows only where the layout gave it room.
    const bool browse = tabs.selected == 1;
    const bool locked = editLock;
    // The lock hides the categories, maps, lists and search box of both tabs; the favourites,
    // auto-preview and heatmap buttons do not depend on it.
    categories.setVisible(!browse && !locked);
    const auto show = [](juce::Component* c, bool on, bool needsRoom = false) {
        if (c != nullptr)
            c->setVisible(on && (!needsRoom || c->getHeight() > 0));
    };
    show(library.favourites, true);
    show(library.autoPreview, true);
    show(library.heatmap, !browse && mapOpen);
    show(libraryView(library.matchMap), !browse && !locked && mapOpen, true);
    show(libraryView(library.rankedList), !browse && !locked);
    show(libraryView(library.browseMap), browse && !locked && mapOpen, true);
    show(libraryView(library.searchBox), browse && !locked);
    show(libraryView(library.fileBrowser), browse && !locked);
}

}  // namespace kv6::ui::edit
