#pragma once
// One line of the library view: "SAMPLE:" and the loaded sample's name and details,
// squeezed to the width there is (the details keep their width, the name is cut);
// where it is cut, hovering shows the whole text. Message thread only.
#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

namespace kv6::ui::library {

class LoadedSampleLine : public juce::Component {
public:
    LoadedSampleLine();
    ~LoadedSampleLine() override;

    std::string sampleName;  // nothing is drawn while it is empty
    std::string detail;      // drawn right after the name; starts with its own separator
    std::string extra;       // kept for the owner, not drawn
    int laneTag = 0;         // kept for the owner

    // Where the texts go for a width: L the label's width, F the room after it, Dw and
    // Nw the widths the detail and the name get; drawn false when nothing is drawn.
    struct Layout {
        int L = 0, N = 0, D = 0, F = 0, Dw = 0, Nw = 0;
        bool drawn = false;
        bool fits() const { return F >= D && Nw >= N; }
    };
    Layout layout() const;

    void mouseMove(const juce::MouseEvent& e) override;
    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    void hoverAt(int x);
};

}  // namespace kv6::ui::library
