#pragma once
// Who is hosting the plug-in. JUCE's PluginHostType is fixed by the executable
// path and on Linux recognises few hosts, so the processor asks this provider,
// which tests can replace.
#include <juce_core/juce_core.h>

#include <optional>

namespace kv6::host {

struct HostIdentity {
    juce::String description;  // JUCE's host description ("Unknown" when none)
    juce::String path;         // full path of the host application
    bool isReaper = false;
};

// The current host: the override when one is set, else what JUCE and the
// executable's name say ("reaper..." counts as REAPER on Linux too).
HostIdentity currentHostIdentity();

// Replaces the detected identity (nullopt restores detection).
void setHostIdentityOverride(std::optional<HostIdentity> identity);

}  // namespace kv6::host
