#pragma once
// The editor window as the display tests open and close it: on the desktop at the top left
// and in front; then off the desktop, the editor destroyed before the processor it shows,
// which is released first.
#include "processor/Kolvaren6AudioProcessor.h"
#include "standalone/Workflow.h"
#include "support/MessagePump.h"
#include "support/RunningApp.h"
#include "support/WindowShots.h"
#include "ui/shell/Shell.h"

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

// Clicks the view bar's LIBRARY tab (the fourth) of the shown window through the X
// server. Message thread.
inline void clickLibraryTab(juce::Component& window, ui::shell::ShellEditor& shell)
{
    auto& tabs = shell.viewBar.tabs;
    const juce::Point<int> tab =
        window.getLocalArea(&tabs, juce::Rectangle<int>(tabs.tabWidth() * 3 + 12, 0, tabs.tabWidth(), tabs.getHeight()))
            .getCentre();
    runCommand({"xdotool", "mousemove", "--window", windowIdOf(window), juce::String(tab.x), juce::String(tab.y), "click",
                "1"});
}

// Shows the LIBRARY page and ticks the editor until the community's probe has answered
// available, then once more so the editor acts on the answer; false if it never did.
// Message thread.
template <class Editor>
bool showLibraryUntilTheCommunityAnswers(Editor& editor)
{
    editor.getShell()->showView(3);
    pumpFor(100);
    editor.timerCallback();
    const bool answered = pumpUntil([] { return Editor::communityAvailability.load() == 2; });  // 2: available
    editor.timerCallback();
    return answered;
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
