#pragma once
// Settles a click or key step in a list before the selected row loads: the load runs
// once the list has painted the new selection, at once when the list is not on
// screen, or after 250 ms, whichever comes first. Message thread only.
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kv6::ui::library {

class ClickLoadFence : public juce::Timer {
public:
    static constexpr int kTimeoutMs = 250;
    // Posted once per firing (empty: nothing).
    std::function<void()> callback;
    juce::Component* owner = nullptr;
    bool armed = false, held = false, ready = false;
    double armedAtMs = 0.0, elapsedMs = 0.0;
    int reason = 0;  // 0 painted, 1 timed out, 2 not on screen

    ~ClickLoadFence() override;
    // Disarms, notes the reason and the time since arming, and posts the callback;
    // nothing when not armed. Message thread; allocates (the posted copy).
    void fire(int why);
    // Arms and, unless held, settles at once off screen or starts the timeout.
    void arm();
    // Releases the hold and settles: off screen at once, painted at once, else the timeout.
    void settle();
    // Back to idle without firing.
    void cancel();
    void timerCallback() override { fire(1); }
};

}  // namespace kv6::ui::library
