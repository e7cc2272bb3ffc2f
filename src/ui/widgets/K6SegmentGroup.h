#pragma once
// The segmented selector: a row of captions of which one is selected.
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace kv6::ui::widgets {

class K6SegmentGroup : public juce::Component {
public:
    juce::StringArray labels;
    int segmentCount = 0;
    int selected = -1;
    std::vector<int> segmentState;
    std::function<void(int)> onChange;

    // Named and titled `name`. Message thread.
    K6SegmentGroup(const juce::StringArray& captions, int selectedIndex, const juce::String& name);
    // The segment under a local x, or -1. Message thread.
    int segmentAt(int x) const;
    // Picks a segment as a click does: selects it and runs onChange. Message thread.
    void pick(int index);
    void paint(juce::Graphics&) override;
    void mouseDown(const juce::MouseEvent&) override;
};

}  // namespace kv6::ui::widgets
