#include "ui/library/panes/LibViewRadio.h"

namespace kv6::ui::library {

juce::String viewModeOfSegment(int index)
{
    return index == 1 ? "browser" : index == 2 ? "community" : "map";
}

LibViewRadio::LibViewRadio() : K6SegmentGroup({"MATCH", "BROWSER"}, 2, "Library view radio")
{
    // Each tab as wide as its label: "COMMUNITY" needs more than a third.
    sizing = 1;
    setTitle("Library view");
    onChange = [this](int index) {
        if (onViewMode)
            onViewMode(viewModeOfSegment(index));
    };
}

}  // namespace kv6::ui::library
