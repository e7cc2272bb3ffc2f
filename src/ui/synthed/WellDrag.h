#pragma once
// How the wells hand a drag to their knobs: only while the view and its parents are
// enabled, only finite values, and a double-click reset only where the knob has one.
#include "ui/synthed/SynthWell.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <functional>

namespace kv6::ui::synthed {

// Message thread.
inline bool enabledInTree(const juce::Component& c)
{
    for (const juce::Component* p = &c; p != nullptr; p = p->getParentComponent())
        if (!p->isEnabled())
            return false;
    return true;
}

// Sets the knob (which limits it to its range) and runs its change handler at once; a
// value that is not finite never reaches it. Message thread.
inline void setKnob(juce::Slider* knob, double value)
{
    if (knob != nullptr && std::isfinite(value))
        knob->setValue(value, juce::sendNotificationSync);
}

// Message thread.
inline void resetKnob(juce::Slider* knob)
{
    if (knob != nullptr && knob->isDoubleClickReturnEnabled())
        knob->setValue(knob->getDoubleClickReturnValue(), juce::sendNotificationSync);
}

// The knob writes of one mouse event of a well, held together: the owner renders the
// result once, after the last write. Message thread.
class WriteBatch {
public:
    explicit WriteBatch(const SynthWell& well) : hook(well.onWrites)
    {
        if (hook)
            hook(true);
    }
    ~WriteBatch()
    {
        if (hook)
            hook(false);
    }
    WriteBatch(const WriteBatch&) = delete;
    WriteBatch& operator=(const WriteBatch&) = delete;

private:
    std::function<void(bool)> hook;
};

}  // namespace kv6::ui::synthed
