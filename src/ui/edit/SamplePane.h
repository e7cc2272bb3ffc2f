#pragma once
// The sample pane beside the detail lane: the library's ranked samples and browser for
// the selected lane, with its MATCH/BROWSE tabs, the similarity-map disclosure, the
// category selector and "EDIT ZEM". The library's own panes (maps, ranked list, file
// browser, search box, favourites chip, auto-preview and heatmap switches) are built by
// the library view and placed here through the slots; the pane lays them out for the
// page's three layout modes and keeps its switches in the app-wide settings.
// Message thread only.
#include "ui/widgets/K6Button.h"
#include "ui/widgets/K6SegmentGroup.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kv6::ui::edit {

// A segment group's preferred width: each segment's caption in the group's font plus
// 24 px. Message thread.
int preferredSegmentsWidth(const widgets::K6SegmentGroup& group);

// Where the pane's children sit for a pane of w x h in layout mode 0, 1 or 2.
struct SamplePaneLayoutInput {
    int width = 0, height = 0, mode = 0;
    bool expanded = true;
    int editZemWidth = 0;      // the button's ideal width
    int tabsWidth = 0;         // the tabs' segments
    int disclosureText = 0;    // "SIMILARITY MAP" in its font, rounded up
    int categoryWidth = 0;     // the category selector's segments
};

struct SamplePaneGeometry {
    using R = juce::Rectangle<int>;
    R editZem, tabs, favourites, autoPreview, heatmap, disclosure;
    R matchMap, browseMap, searchBox, fileBrowser, categories, rankedList;
};

// The layout of the pane's children (no size below 0). Any thread.
SamplePaneGeometry layoutSamplePane(const SamplePaneLayoutInput& in);

class SamplePane : public juce::Component {
public:
    // The kit a lane holds, as the library ranks against it.
    struct LoadedZem {
        std::string path;
        std::optional<int> articulationCount;
        std::optional<std::array<std::uint8_t, 16>> fileId;
    };

    // The similarity map's disclosure: a triangle and "SIMILARITY MAP"; toggled is
    // expanded.
    class MapDisclosure : public juce::Button {
    public:
        MapDisclosure();
        void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
    };

    SamplePane();
    ~SamplePane() override;

    bool editLock = false;
    juce::Component content;
    widgets::K6SegmentGroup tabs{{"MATCH", "BROWSE"}, 0, "Sample pane tabs"};
    bool tabsEnabled = true;
    bool mapEnabled = true, browseEnabled = true;
    juce::Component banner;
    bool bannerWanted = false;  // the included-library banner's own show flag
    // The similarity map is open, and the layout mode the page gives the pane (0
    // standard, 1 wide, 2 wide with the map beside the list) and the one last shown.
    bool mapOpen = true;
    int wideMode = 0, shownWideMode = 0;
    MapDisclosure disclosure;
    widgets::K6SegmentGroup categories{{"KICK", "SNARE", "TOMS", "CYMBALS"}, 0, "Sample category"};
    widgets::K6Button editZemButton{"EDIT ZEM", widgets::K6Button::Compact};
    // The library view's panes, placed by the pane once set (each may stay null).
    struct Slots {
        juce::Component *favourites = nullptr, *autoPreview = nullptr, *heatmap = nullptr;
        juce::Component *matchMap = nullptr, *browseMap = nullptr, *rankedList = nullptr;
        juce::Component *fileBrowser = nullptr, *searchBox = nullptr;
    } slots;
    // The app-wide settings the switches live in (may be null: defaults, nothing stored).
    juce::PropertySet* settings = nullptr;
    bool autoPreview = false, heatmapOn = true;

    std::function<LoadedZem(int lane)> describeLoaded;
    std::function<void(int lane)> onLaneChanged;
    // The library's lane follows the hit editor's (the editor's library lane sync).
    std::function<void(int lane)> setLibraryLane;
    // Each may be empty: "EDIT ZEM"; after the disclosure, auto-preview or heatmap
    // switch changed.
    std::function<void()> onEditZem, onMapDisclosureChanged;
    std::function<void(bool)> onAutoPreviewChanged, onHeatmapChanged;

    // Takes the settings and reads the disclosure, auto-preview and heatmap switches
    // from them (a stored value that is not a boolean reads as the default).
    void setSettings(juce::PropertySet* store);
    // Places the library view's panes (re-adds them as children). Message thread.
    void setSlots(const Slots& panes);
    // Takes the edit lock: the content hides, the tabs and the pane's controls turn
    // off and the banner may show while it is set. Message thread.
    void setEditLock(bool locked);
    // The disclosure's click: flips the map, stores and saves it, lays out, tells.
    void toggleMap();
    // The auto-preview and heatmap switches' clicks, as the library view reports them.
    void setAutoPreview(bool on);
    void setHeatmap(bool on);
    // The geometry for the pane's current size and mode.
    SamplePaneGeometry currentGeometry() const;

    void resized() override;

private:
    void store(const char* key, bool value);
};

}  // namespace kv6::ui::edit
