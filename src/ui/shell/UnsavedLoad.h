#pragma once
// The unsaved-load gate: every whole-lane kit load passes it. A lane whose kit
// carries unsaved edits parks the load and asks SAVE, DON'T SAVE or CANCEL; the
// answer resumes or drops the parked load. Also the prompt that asks. Message
// thread only.
#include "ui/widgets/K6Button.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kv6::ui::shell::unsavedload {

enum class Answer : int { Save = 0, DontSave = 1, Cancel = 2 };

// What the prompt shows for a lane.
struct PromptFacts {
    std::string title;          // "Save changes to " + kit name + "?"
    bool askName = false;       // SAVE first asks for a file name
    std::string suggestedName;  // the name field's first text (no extension)
};

// The gate's diagnostic event; the first value is the step (0 refused, 1
// replaced, 2 parked, 3 stale, 4-7 the answers).
inline constexpr std::uint16_t kGateEvent = 3088;

class LoadGate {
public:
    // Hooks the editor installs; each may stay empty.
    std::function<bool(int lane)> isLaneDirty;
    std::function<bool()> isKitEditorOpen;
    std::function<PromptFacts(int lane)> promptFacts;
    std::function<void(unsigned token, int lane, const PromptFacts&)> showPrompt;
    std::function<bool(int lane, const std::string& text)> saveLane;
    std::function<void(int lane)> discardLane;
    std::function<void(const std::string& line)> log;
    // Run when a dirty-lane load is refused because the kit editor is open.
    std::function<void(int lane)> onRefused;

    unsigned pendingToken = 0;  // 0: nothing parked
    int pendingLane = -1;
    std::function<void()> pendingLoad;
    unsigned lastToken = 0;

    // Runs the load now (clean lane), drops it (dirty lane while the kit editor is
    // open) or parks it under a new token and raises the prompt. A parked load
    // replaces and drops an older one. The load may run before this returns.
    // Message thread.
    void request(int lane, std::function<void()> load);
    // The prompt's answer for a token; stale tokens are logged and change nothing.
    // Message thread.
    void resolve(unsigned token, Answer answer, const std::string& text);

    // The kit name of a prompt title: the text between "Save changes to " and a
    // final "?", empty for any other title. Any thread; allocates.
    static std::string kitNameOfTitle(const std::string& title);

private:
    void logStep(std::initializer_list<std::int64_t> values, const std::string& text = {}) const;
};

}  // namespace kv6::ui::shell::unsavedload

namespace kv6::ui::shell {

// A typed kit name that may become a file name in the save folder: not empty, not
// "." or "..", and free of "/", "\" and control characters (NUL included). The
// bytes are UTF-8. Any thread; no allocation (the juce::String form allocates).
bool isSafeKitFileName(std::string_view name) noexcept;
bool isSafeKitFileName(const juce::String& name);

// The prompt raised for a parked load. It answers once: a button, Return (as SAVE),
// Escape (Cancel) or its destruction (Cancel, through onDismiss).
class UnsavedLoadPrompt : public juce::Component {
public:
    struct Hooks {
        juce::String title;
        bool askName = false;
        juce::String suggestedName;
        std::function<void(unsavedload::Answer, const std::string& name)> onAnswer;
        std::function<void()> onDismiss;
    };

    // Message thread.
    explicit UnsavedLoadPrompt(Hooks hooks);
    ~UnsavedLoadPrompt() override;

    // What SAVE and Return do: SAVE at once without a name to ask; else the name
    // field first; with the field, the trimmed name without a ".zem" ending, when
    // it is one that may become a file name. Message thread.
    void enterNameMode();
    // The first answer goes to onAnswer; later ones are ignored. Message thread.
    void answer(unsavedload::Answer a, const std::string& name = {});

    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void paint(juce::Graphics&) override;
    bool keyPressed(const juce::KeyPress&) override;
    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    Hooks hooks;
    bool answered = false;
    std::unique_ptr<widgets::K6Button> saveButton, dontSaveButton, cancelButton;
    std::unique_ptr<juce::TextEditor> nameField;

private:
    void takeFocusWhenShowing();
};

}  // namespace kv6::ui::shell
