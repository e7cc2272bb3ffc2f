#pragma once
// The editor window: it owns the shell, scales it into the window (width / 1480),
// keeps the window at the design aspect and shows notices over the shell.
#include "ui/shell/Shell.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace kv6 {

namespace telem {
class TelemetryService6;
}

// What the editor uses of the processor: its owned objects, never its fields.
struct EditorLinks {
    juce::AudioProcessorValueTreeState* parameters = nullptr;
    // The process-wide telemetry service; may be null.
    std::shared_ptr<telem::TelemetryService6> telemetry;
    // The processor's change flags; the undo note raises value 4. May be null.
    std::atomic<std::uint32_t>* changeFlags = nullptr;
    // The standalone application arms the title bar's file controls.
    bool standalone = false;
    // The UI settings store; null opens the app-wide settings file.
    std::unique_ptr<juce::PropertySet> settings;
    // The pages; empty gives the stand-in pages.
    ui::shell::PageFactory pages;
    // The processor's model worker status words; empty: no Kit-mode notice is polled.
    std::function<std::pair<std::uint64_t, std::uint64_t>()> workerStatus;
};

class Kolvaren6AudioProcessorEditor : public juce::AudioProcessorEditor, private juce::Timer {
public:
    // Message thread; allocates.
    Kolvaren6AudioProcessorEditor(juce::AudioProcessor& processor, EditorLinks links);
    ~Kolvaren6AudioProcessorEditor() override;

    // Shows a notice over the shell (replacing any), logs event 0x0760 with the
    // notice code and error number, and reports the error number once to telemetry.
    // Message thread.
    void showEditorNotice(const juce::String& title, const juce::String& text, const juce::StringPairArray& details);

    // The Kit-mode notice's flags from the worker's status words, then the notice;
    // logs 0x0760 (7, 0) when the "can't keep up" flag rises. The editor's timer
    // runs it every 250 ms. Message thread.
    void pollKitModeNotice();

    void paint(juce::Graphics& g) override;
    void resized() override;

    ui::shell::ShellEditor* getShell() const { return shell.get(); }
    ui::shell::EditorNotice6* getNotice() const { return notice.get(); }

private:
    EditorLinks links;
    std::unique_ptr<juce::PropertySet> settingsStore;
    std::unique_ptr<juce::AudioProcessorValueTreeState> ownParameters;
    std::unique_ptr<ui::shell::ViewState> viewState;
    std::unique_ptr<ui::shell::ShellEditor> shell;
    std::unique_ptr<ui::shell::EditorNotice6> notice;
    bool overloadNoticeShown = false;

    void timerCallback() override { pollKitModeNotice(); }

    JUCE_DECLARE_WEAK_REFERENCEABLE(Kolvaren6AudioProcessorEditor)
};

// The parked-parameter records over the processor's parameters: set 1 is live in kit
// input mode.
class EditorParkedRecords : public ui::shell::ParkedRecords {
public:
    explicit EditorParkedRecords(juce::AudioProcessorValueTreeState* parameters) : apvts(parameters) {}
    // Message thread.
    int activeIndex() override;
    int storeParked(int recordIndex, const std::string& paramId, float value) override;
    bool storeParkedLaneValue(int recordIndex, int lane, int value, const std::string& key) override;
    bool storeParkedLaneText(int recordIndex, int lane, const std::string& key) override;

private:
    juce::AudioProcessorValueTreeState* apvts;
};

}  // namespace kv6

namespace kv6 {

// The editor factory the application registers: the editor over a
// Kolvaren6AudioProcessor's rooms, or over a bare frame for any other processor.
// Message thread; allocates.
juce::AudioProcessorEditor* createKolvarenEditor(juce::AudioProcessor& processor);

}  // namespace kv6
