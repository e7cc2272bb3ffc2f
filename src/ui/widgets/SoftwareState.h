#pragma once
// The current state of JUCE's software renderer, for drawing that works on its pixels,
// clip and edge tables directly and gives the pixels of JUCE's own calls.
#include <juce_gui_basics/juce_gui_basics.h>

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

}  // namespace kv6::ui::widgets
