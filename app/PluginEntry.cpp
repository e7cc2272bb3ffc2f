// JUCE's plug-in wrappers, the standalone one included, create the processor here.
#include "audio/EditorFactory.h"
#include "audio/Kolvaren6AudioProcessor.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    kv6::setEditorFactory([](juce::AudioProcessor& processor) -> juce::AudioProcessorEditor* {
        return new kv6::Kolvaren6AudioProcessorEditor(processor);
    });
    return new kv6::Kolvaren6AudioProcessor();
}
