/*
 * Feeds a component's frame callbacks with the monotonic clock, turned from milliseconds into
 * seconds, and tests whether the component is on screen.
 */
#include "ui/edit/lanes/FrameDriver.h"

#include "ui/edit/lanes/HostClock.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <time.h>

namespace kv6::ui::edit {

double monotonicMs() noexcept
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    // 2 s and 500,000,000 ns give 2500 ms.
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) * 1e-6;
}

namespace {

class VBlankFrames final : public FrameSource {
public:
    VBlankFrames(juce::Component& c, std::function<void(double)> f)
        : callback(std::move(f)), attachment(&c, [this] { callback(monotonicMs() * 0.001); })
    {
    }

private:
    // Declared before attachment, whose lambda calls it through this: it is built first and
    // destroyed last, so no refresh can find it gone.
    std::function<void(double)> callback;
    juce::VBlankAttachment attachment;
};

}  // namespace

std::unique_ptr<FrameSource> attachVBlankFrames(juce::Component& component, std::function<void(double)> onFrame)
{
    return std::make_unique<VBlankFrames>(component, std::move(onFrame));
}

bool componentIsShowing(const juce::Component& component)
{
    for (const auto* c = &component; c != nullptr; c = c->getParentComponent())
        if (!c->isVisible())
            return false;
    if (const auto* peer = component.getPeer())
        return !peer->isMinimised();
    return true;
}

}  // namespace kv6::ui::edit
