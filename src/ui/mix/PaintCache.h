#pragma once
// A component's picture kept between frames. The strip's static rows (knob rows, band
// lists and panels, header switches) sit on the section's solid fill and change only
// when they repaint; their picture is painted once over that colour and blitted,
// which gives the very pixels painting them over the section gives. Message thread only.
#include "ui/widgets/PaintCache.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>

namespace kv6::ui::mix {

class OpaqueSnapshot final : public juce::CachedComponentImage {
public:
    // `underlay` names the solid colour the component is always painted over.
    // Message thread; allocates.
    OpaqueSnapshot(juce::Component& owner, std::function<juce::Colour()> underlay);

    // Blits the kept picture, repainting it first when the component repainted, was
    // resized, or the underlay colour or the palette changed. Paints the component directly instead
    // into anything but the software renderer at scale 1, or while the component is
    // translucent. Message thread; allocates when it rebuilds.
    void paint(juce::Graphics&) override;
    bool invalidateAll() override;
    bool invalidate(const juce::Rectangle<int>&) override;
    void releaseResources() override;

    int builds = 0;        // times the picture was painted
    bool enabled = true;   // false: always paint directly (for comparisons)

private:
    juce::Component& owner;
    std::function<juce::Colour()> underlay;
    widgets::WidgetImageCache picture;
    widgets::CacheKey key;  // left empty: validity is tracked here
    int width = 0, height = 0;
    juce::Colour drawnUnder;
    std::uint32_t drawnTheme = 0;
    bool valid = false;
};

// True when c or one of its children is a live display (a visualisation client):
// those change every frame without a repaint of their container. Message thread.
bool holdsLiveView(const juce::Component& c);
// Gives c an OpaqueSnapshot unless it holds a live view; returns it or nullptr.
// Message thread; allocates.
OpaqueSnapshot* keepPicture(juce::Component& c, std::function<juce::Colour()> underlay);
// The snapshot of c, if it has one. Message thread.
OpaqueSnapshot* snapshotOf(juce::Component& c);

}  // namespace kv6::ui::mix
