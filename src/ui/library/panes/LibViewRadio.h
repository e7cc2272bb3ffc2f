#pragma once
// The library view's switch between its tabs, "MATCH" and "BROWSER": a picked segment
// goes to onViewMode as the view mode. Message thread only.
#include "ui/widgets/K6SegmentGroup.h"

#include <functional>

namespace kv6::ui::library {

// The view mode of a segment: 1 "browser", 2 "community", anything else "map". Any thread.
juce::String viewModeOfSegment(int index);

class LibViewRadio : public widgets::K6SegmentGroup {
public:
    LibViewRadio();
    std::function<void(const juce::String& mode)> onViewMode;
};

}  // namespace kv6::ui::library
