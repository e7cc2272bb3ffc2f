// The module's VST3 entry: JUCE's factory, under another name in its wrapper, behind the
// buses' channel fit (processor/host/Vst3BusFit.h).
#include "processor/host/Vst3BusFit.h"

extern "C" Steinberg::IPluginFactory* PLUGIN_API kv6JuceGetPluginFactory();

extern "C" SMTG_EXPORT_SYMBOL Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory()
{
    return kv6::host::fittedFactory(kv6JuceGetPluginFactory());
}
