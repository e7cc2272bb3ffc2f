#pragma once
// The current state of JUCE's software renderer, for drawing that works on its pixels,
// clip and edge tables directly and gives the pixels of JUCE's own calls.
#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace kv6::ui::widgets {

using SoftwareState = juce::RenderingHelpers::SoftwareRendererSavedState;

// The renderer keeps its current state to itself; a class derived from its base may name
// the member, and the pointer to it applies to any renderer. Message thread.
struct SoftwareStateAccess : juce::RenderingHelpers::StackBasedLowLevelGraphicsContext<SoftwareState> {
    static SoftwareState& current(juce::LowLevelGraphicsSoftwareRenderer& renderer)
    {
        constexpr auto member = &SoftwareStateAccess::stack;
        return *(renderer.*member);
    }
};

// The software renderer `g` draws through, or null. Message thread.
inline juce::LowLevelGraphicsSoftwareRenderer* softwareRenderer(juce::Graphics& g)
{
    return dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*>(&g.getInternalContext());
}

using RectangleClip = juce::RenderingHelpers::ClipRegions<SoftwareState>::RectangleListRegion;

// Calls visit(area, target) for each rectangle of `clip` over `placed` (device pixels)
// within the target image, whose pixels are opened for writing once, at the first.
// Message thread.
template <typename Visit>
void visitClippedTarget(const SoftwareState& state, const RectangleClip& clip, juce::Rectangle<int> placed, Visit&& visit)
{
    std::optional<juce::Image::BitmapData> target;
    for (const auto& rect : clip.clip) {
        const auto area = rect.getIntersection(placed).getIntersection(state.image.getBounds());
        if (area.isEmpty())
            continue;
        if (!target)
            target.emplace(state.image, juce::Image::BitmapData::readWrite);
        visit(area, *target);
    }
}

}  // namespace kv6::ui::widgets
