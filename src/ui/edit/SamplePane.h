#pragma once
// The sample pane beside the detail lane: the library's ranked samples and browser for
// the selected lane. Here only what the edit page's refresh sets on it: the edit
// lock's effect on its parts, and the hooks to the library. Its content comes with the
// library view. Message thread only.
#include "ui/widgets/K6SegmentGroup.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kv6::ui::edit {

class SamplePane : public juce::Component {
public:
    // The kit a lane holds, as the library ranks against it.
    struct LoadedZem {
        std::string path;
        std::optional<int> articulationCount;
        std::optional<std::array<std::uint8_t, 16>> fileId;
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

    std::function<LoadedZem(int lane)> describeLoaded;
    std::function<void(int lane)> onLaneChanged;
    // The library's lane follows the hit editor's (the editor's library lane sync).
    std::function<void(int lane)> setLibraryLane;

    // Takes the edit lock: the content hides, the tabs and the pane's controls turn
    // off and the banner may show while it is set. Message thread.
    void setEditLock(bool locked);

    void resized() override;
};

}  // namespace kv6::ui::edit
