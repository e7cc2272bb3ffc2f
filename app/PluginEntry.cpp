// JUCE's plug-in wrappers, the standalone one included, create the processor here.
#include "analysis/physical/AnalysisInput.h"
#include "audio/sources/SincResampler.h"
#include "processor/EditorFactory.h"
#include "processor/Kolvaren6AudioProcessor.h"
#include "ui/editor/AraTrackWindow6.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    kv6::setEditorFactory(&kv6::createKolvarenEditor);
    kv6::setTrackWindowFactory(&kv6::ara::createAraTrackWindow);
    // The analysis layer sits below the shared resampler; it gets it from here.
    kv6::physical::installSampleResampler(&kv6::core::resampleSamples);
    return new kv6::Kolvaren6AudioProcessor();
}
