#pragma once
// The library map's small "Community" button: on, the map shows community kits among
// the user's own. The map pane owns it while the community is offered. Message thread.
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace kv6::ui::community {

class CommunityMapToggle : public juce::Button {
public:
    CommunityMapToggle();
    ~CommunityMapToggle() override;

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

    // The icon in its 24 x 24 design box: two figures, the second behind on the right.
    static juce::Path icon();
};

}  // namespace kv6::ui::community
