#pragma once
// Capturing the hosted plug-in's state for a save. On the message thread the
// host is asked directly; off it, an open plug-in editor gets up to 150 ms to
// refresh the snapshot on the message thread, and the save takes whatever
// snapshot the host then holds (the previous one after a timeout).
#include "state/StateModel.h"

#include <cstdint>
#include <functional>

namespace kv6::state {

// What the capture needs from the plug-in host.
struct HostedCaptureHooks {
    // A stored state that no live instance has taken over: copied into the state, true.
    std::function<bool(HostedPluginState&)> takeStored;
    std::function<bool()> onMessageThread;
    // Message thread: captures the live instance into the state and keeps it as the snapshot.
    std::function<void(HostedPluginState&)> captureNow;
    std::function<bool()> editorOpen;
    // Posts job to the message thread; false when there is none (or it is quitting).
    std::function<bool(std::function<void()>)> post;
    // Message thread: refreshes the host's snapshot when the host still lives.
    std::function<void()> refreshSnapshot;
    // Copies the snapshot into the state; returns its valid flag.
    std::function<bool(HostedPluginState&)> copySnapshot;
    // The enabled byte and the current per-output values (the first min(n, 24)).
    std::function<std::uint8_t()> enabled;
    std::function<void(std::vector<float>&)> currentOutputs;
    // juce::Time::getMillisecondCounter by default.
    std::function<std::uint32_t()> nowMs;
    int waitMs = 150;
};

// Per host: which events it logged already.
struct HostedCaptureLog {
    bool offThreadSeen = false;
    bool timeoutLogged = false;
    std::uint32_t lastTimeoutMs = 0;
};

// Fills state from the host (see above); logs 0x0916 with the editor-open flag on
// the first off-thread capture and 0x0917 with 150 after a timeout, at most once
// per 30 s. Off the message thread it waits at most waitMs.
// Any thread; locks, allocates.
void captureHostedPlugin(HostedPluginState& state, const HostedCaptureHooks& hooks, HostedCaptureLog& log);

}  // namespace kv6::state
