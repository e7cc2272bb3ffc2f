#pragma once
// The legend of the hit markers at the top right of the wave area: "▼ DETECTED" in the
// lane's colour and "✕ REMOVED", right-aligned in the legend's box. Message thread only.
#include "ui/widgets/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <memory>

namespace kv6::ui::edit {

class WaveLegend : public juce::Component, public Theme::Listener {
public:
    // Named "Wave legend", lane -1, transparent to the mouse (itself and children),
    // buffered to an image and repainted when the theme changes. Message thread;
    // allocates.
    WaveLegend();
    ~WaveLegend() override;

    // The lane whose colour the "▼" takes; -1 for none. The page repaints the legend
    // when it changes.
    std::int32_t lane = -1;
    // The legend's three display values, in the order it keeps them.
    std::array<std::int32_t, 3> displayValues{};

    // The palette role of the "▼": the lane's colour for lanes 0..4, the crash colour
    // for lane 5 and above, the accent with no lane (below 0). Any thread, wait-free.
    static int markerRole(std::int32_t lane) noexcept;

    // From the right edge leftwards, each text left-aligned and vertically centred in a
    // box 2 px wider than its width (rounded up): "REMOVED" ending at the right edge,
    // 4 px left of it "✕", 10 px further "DETECTED", 4 px left of that "▼". Texts that
    // do not fit run past the left edge (clipped), never wrapped. Message thread;
    // allocates (text layout).
    void paint(juce::Graphics&) override;
    // Repaints (the cached image holds the old palette). Message thread.
    void themeChanged() override;
    // A static-text element. Message thread; allocates.
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};

}  // namespace kv6::ui::edit
