#include "hosting/KVPluginHost.h"

namespace kv6 {

KVPluginHost::KVPluginHost()
{
    // AudioUnit first where it exists, then VST3.
#if JUCE_PLUGINHOST_AU && JUCE_MAC
    formats.addFormat(new juce::AudioUnitPluginFormat());
#endif
#if JUCE_PLUGINHOST_VST3
    formats.addFormat(new juce::VST3PluginFormat());
#endif
}

}  // namespace kv6
