#pragma once
// JUCE reads X events when its connection's socket wakes the message loop. An X call made
// between those wakes (a pointer query, a sync) can read events into Xlib's queue without
// leaving the socket readable: such a click or key then waits for the next event, a mouse
// move the user may not make. The title bar's frame tick hands queued events to JUCE.
namespace kv6::ui::shell {

// When Xlib holds events JUCE has not read, sends the application's own message window an
// event JUCE ignores, so the socket wakes the loop and JUCE reads them all. Does nothing
// without an X display (and off Linux). Message thread; takes JUCE's X lock, never
// allocates, makes no round trip when nothing is queued.
void wakeForQueuedXEvents() noexcept;

}  // namespace kv6::ui::shell
