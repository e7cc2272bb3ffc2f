// JUCE's plug-in wrappers, the standalone one included, create the processor here.
#include "audio/Kolvaren6AudioProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new kv6::Kolvaren6AudioProcessor();
}
