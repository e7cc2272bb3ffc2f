#pragma once
// The segmented selector: a row of mutually exclusive segments drawn as one pill. Owners
// set the public settings after construction; it calls back only when the user picks.
#include "ui/widgets/K6ViewTabs.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kv6::ui::widgets {

class K6SegmentGroup : public juce::Component, public juce::SettableTooltipClient, public NameTipSource {
public:
    // The selected segment's colours (ARGB).
    struct OnColors {
        std::uint32_t fill = 0;
        std::uint32_t text = 0;
    };
    // The paint state: mouse over, button down, unused, disabled.
    struct PaintState {
        std::uint8_t over = 0, down = 0, spare = 0, disabled = 0;
    };

    std::function<std::optional<OnColors>(int index)> onColors;
    std::function<void(int index)> onChange;
    juce::StringArray labels;
    std::vector<juce::Path> icons;       // a non-empty path makes an icon segment
    const int style;                     // 3: the compact look; 0..2 the boxed one
    int segmentCount = 0;                // the selectable segments: the number of labels
    int selected = -1;                   // 0 after construction with labels, else -1
    juce::Array<bool> disabled;          // past its end a segment is enabled
    juce::StringArray tooltips;
    juce::StringArray nameTips;
    std::uint8_t sizing = 0;             // 0 equal widths, 1 content widths
    std::vector<float> flash;            // 0..1 per segment; past its end 0
    std::vector<int> segmentState;       // one entry per segment, kept for owners

    // Named and titled `name`. Message thread; allocates.
    K6SegmentGroup(const juce::StringArray& captions, int styleCode, const juce::String& name);
    ~K6SegmentGroup() override;

    // New labels: selects 0 (-1 for none), clears the icons, zeroes the flash; no
    // onChange. Message thread; allocates.
    void setItems(const juce::StringArray& captions);
    // Selects an index below the count that differs from the current one; no onChange.
    // Message thread.
    void setSelected(int index);
    // The preferred width of one segment. Message thread; allocates (text measuring).
    int segmentWidth(int index) const;
    // Pixels each side of every text segment gives up when content widths overflow
    // (0..7). Message thread.
    int squeeze() const;
    // One segment's bounds: its x and width, y 0 and the full height. Message thread.
    juce::Rectangle<int> segmentX(int index) const;
    // The first segment containing the point, or -1. Message thread.
    int segmentAt(juce::Point<int> local) const;
    // The segment under a local x at any height, or -1. Message thread.
    int segmentAt(int x) const;
    // Picks a segment as a click does: selects it and runs onChange. Message thread.
    void pick(int index);
    // Paints the whole group in the given state. Message thread.
    void paintSegments(juce::Graphics& g, PaintState state);

    // The segment font: 13/700/1.5, or in style 3 10.5/800/1.5 set to height 7.
    juce::Font segmentFont() const;

    void mouseDown(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    juce::String nameTipAt(juce::Point<int> local) override;
    juce::String getTooltip() override;

private:
    bool isIcon(int index) const;
    bool narrowable(int index) const;
    bool segmentDisabled(int index) const;
    float flashAt(int index) const;
};

}  // namespace kv6::ui::widgets
