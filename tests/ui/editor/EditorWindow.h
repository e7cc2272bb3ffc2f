#pragma once
// The editor window as the display tests open and close it: on the desktop at the top left
// and in front; then off the desktop, the editor destroyed before the processor it shows,
// which is released first.
#include "processor/Kolvaren6AudioProcessor.h"
#include "standalone/Workflow.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace kv6::test {

// Message thread.
inline void showOnDesktop(juce::Component& editor)
{
    editor.setTopLeftPosition(0, 0);
    editor.addToDesktop(0);
    editor.setVisible(true);
    editor.toFront(true);
}

// Message thread. Either may be null.
template <class Editor, class Processor>
void closeEditorAndProcessor(std::unique_ptr<Editor>& editor, std::unique_ptr<Processor>& processor)
{
    if (editor != nullptr)
        editor->removeFromDesktop();
    editor.reset();
    if (processor != nullptr)
        processor->releaseResources();
    processor.reset();
}

// The standalone workflow's status as the window reads it. Message thread.
inline standalone::StandaloneWorkflowStatus workflowStatus(Kolvaren6AudioProcessor& processor)
{
    standalone::StandaloneWorkflowStatus s;
    processor.standaloneWorkflow().fillWorkflowStatus(s);
    return s;
}

}  // namespace kv6::test
