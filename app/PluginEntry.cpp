// JUCE's plug-in wrappers, the standalone one included, create the processor here.
#include "processor/EditorFactory.h"
#include "processor/Kolvaren6AudioProcessor.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    kv6::setEditorFactory(&kv6::createKolvarenEditor);
    return new kv6::Kolvaren6AudioProcessor();
}
