#pragma once
// One section of a lane strip enlarged over the console: a dimmed backdrop and a
// centred card with the section's full-size copy. Escape, the close button and a
// press on the backdrop close it through the page. Message thread only.
#include "ui/mix/ChannelStrip.h"

#include <memory>
#include <vector>

namespace kv6::ui::mix {

// The EQ curve beside its band list.
class EqEditorBody final : public juce::Component {
public:
    EqEditorBody(juce::Component& eqView, juce::Component& bandList);
    ~EqEditorBody() override;
    void resized() override;
    juce::Component& eqView;
    juce::Component& bandList;
};

class SectionZoom final : public juce::Component {
public:
    // The reverb's IR chip in the zoom's first row.
    class LeftBox final : public juce::Component {
    public:
        LeftBox();
        ~LeftBox() override;
        void resized() override;
        std::unique_ptr<juce::Component> chip;
    };

    // Message thread; allocates.
    SectionZoom(StripHost& host, int lane, logic::SectionKind kind, std::function<void()> onClose);
    ~SectionZoom() override;

    // Renews the section's block reason from the host. Message thread.
    void refreshBlockReason();
    // Brings the zoomed switch, PREVIEW, pre-trigger knobs and EQ panel up to the
    // host's values. Message thread.
    void refreshHostValues();
    // "<Lane> <SECTION> editor". Message thread.
    juce::String zoomTitle() const;

    void mouseDown(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;
    bool keyPressed(const juce::KeyPress&) override;
    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    StripHost* host;
    int lane;
    logic::SectionKind kind;
    std::function<void()> onClose;
    std::unique_ptr<StripSection> section;
    std::unique_ptr<widgets::K6IconButton> closeButton;
    std::vector<std::unique_ptr<juce::Component>> ownedViews;
    juce::Rectangle<int> cardBounds, headerBounds;
};

}  // namespace kv6::ui::mix
