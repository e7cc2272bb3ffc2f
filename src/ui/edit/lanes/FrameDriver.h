#pragma once
// What the detail lane needs of its component for the frame driver: whether it is
// on screen, a per-display-refresh callback source, and an asynchronous update. The
// JUCE side attaches a juce::VBlankAttachment; JUCE 7.0.5 gives its callback no time
// stamp (on Linux it is a timer at the display rate, 100 Hz without one), so the
// frame is handed the monotonic clock in seconds. Message thread only.
#include <functional>
#include <memory>

namespace juce {
class Component;
}

namespace kv6::ui::edit {

// Owns one attachment of frame callbacks; destroying it detaches.
class FrameSource {
public:
    virtual ~FrameSource() = default;
};

class LaneHost {
public:
    virtual ~LaneHost() = default;
    // The lane and all its parents are visible and its window is not minimised
    // (a lane without a window peer counts as showing).
    virtual bool isShowing() = 0;
    // Starts calling onFrame(seconds) once per display refresh until the result dies.
    virtual std::unique_ptr<FrameSource> attachFrames(std::function<void(double)> onFrame) = 0;
    // Posts the lane's asynchronous update (which runs updateFrameDriver).
    virtual void triggerAsyncUpdate() = 0;
};

// Frame callbacks of a component from juce::VBlankAttachment, each fed the monotonic
// clock in seconds. Message thread; allocates.
std::unique_ptr<FrameSource> attachVBlankFrames(juce::Component& component, std::function<void(double)> onFrame);

// The showing test of a component: it and every parent visible, and its peer (when it
// has one) not minimised. Message thread.
bool componentIsShowing(const juce::Component& component);

}  // namespace kv6::ui::edit
