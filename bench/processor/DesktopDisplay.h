#pragma once
// The virtual display as a desktop shows it to a window: a window manager's work
// area on the root window and a screen mode with a refresh rate. A bare Xvfb has
// neither, so JUCE finds no rate and runs each window's frame timer at its 100 Hz
// fallback; on a desktop the timer runs at the monitor's rate.

namespace kv6::bench {

class DesktopDisplay {
public:
    // Switches the screen of $DISPLAY to a mode of its own size at `hz` and sets
    // _NET_WORKAREA over it; 0 or less changes nothing. Before JUCE opens its
    // connection: JUCE reads the displays once at start. Main thread; allocates.
    explicit DesktopDisplay(int hz);
    // Puts the screen's first mode and the root's properties back.
    ~DesktopDisplay();

    DesktopDisplay(const DesktopDisplay&) = delete;
    DesktopDisplay& operator=(const DesktopDisplay&) = delete;

    // False when a rate was asked for and the server refused the mode.
    bool ok() const noexcept { return ok_; }

private:
    void* display_ = nullptr;
    unsigned long firstMode_ = 0;
    unsigned long crtc_ = 0;
    unsigned long mode_ = 0;  // ours, taken off the server again
    bool ok_ = true;
};

}  // namespace kv6::bench
