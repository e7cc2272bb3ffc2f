#include "processor/host/HostIdentity.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <mutex>

namespace kv6::host {
namespace {

std::mutex& overrideMutex()
{
    static std::mutex m;
    return m;
}

std::optional<HostIdentity>& overrideSlot()
{
    static std::optional<HostIdentity> o;
    return o;
}

}  // namespace

HostIdentity currentHostIdentity()
{
    {
        const std::lock_guard<std::mutex> lock(overrideMutex());
        if (overrideSlot())
            return *overrideSlot();
    }
    const juce::PluginHostType type;
    HostIdentity id;
    const char* described = type.getHostDescription();
    id.description = described != nullptr && *described != 0 ? juce::String(described) : juce::String("Unknown");
    id.path = juce::PluginHostType::getHostPath();
    const juce::String exe = juce::File(id.path).getFileName();
    id.isReaper = type.isReaper() || exe.startsWithIgnoreCase("reaper");
    return id;
}

void setHostIdentityOverride(std::optional<HostIdentity> identity)
{
    const std::lock_guard<std::mutex> lock(overrideMutex());
    overrideSlot() = std::move(identity);
}

}  // namespace kv6::host
