#pragma once
// The editor's notice card, the Kit-mode notice, the resize grip, and the helpers
// that read notice titles and texts.
#include "ui/widgets/K6Button.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kv6::ui::shell {

// The error number quoted after the word "error" (any case, then blanks, '#' or ':'),
// 1..999, or 0; at most eight occurrences are looked at. Any thread, allocates.
int parseNoticeErrorCode(const juce::String& text);
// The diagnostic code of a notice title (exact match), 0 for any other. Any thread.
int noticeCodeForTitle(const juce::String& title);

// The notice card laid over the whole shell: title, text and OK.
class EditorNotice6 : public juce::Component {
public:
    juce::String title;
    juce::String text;
    std::function<void()> onClose;
    widgets::K6Button okButton{"OK", widgets::K6Button::Primary};
    widgets::K6Button laterButton{"LATER", widgets::K6Button::Outline};

    // Message thread.
    EditorNotice6(const juce::String& title, const juce::String& text, std::function<void()> onClose);

    // The card in local coordinates for a w x h notice. Message thread.
    static juce::Rectangle<int> cardFor(int w, int h);

    void mouseDown(const juce::MouseEvent&) override {}
    void paint(juce::Graphics&) override;
    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};

// Why Kit mode is silent: 1 preparing, 2 overloaded, 3 the event plays differently,
// 4 the separation model is not installed.
class KitPrepareNotice6 : public juce::Component {
public:
    int kind = 1;

    static juce::String titleFor(int kind);
    // The body's lines, "\n" between them.
    static juce::String bodyFor(int kind);
    // What a user does about a missing separation model: the file, and the folder it
    // belongs in (core::modelsFolder()). Any thread; allocates.
    static juce::String missingModelAdvice();

    // Sizes the card for its kind and centres it on `area` (shell coordinates), or
    // 96 px from the top centred on the shell's width when the area is empty.
    // Message thread.
    void placeIn(int shellWidth, juce::Rectangle<int> area);
    void paint(juce::Graphics&) override;
};

// The corner grip: resizes the plug-in editor (or the top-most ancestor) at the
// design aspect, 1110 x 690 to 2220 x 1380.
class K6ResizeGrip : public juce::Component {
public:
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    bool hitTest(int x, int y) override;
    void paint(juce::Graphics&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // Drag handling from a screen x, for the overrides and tests. Message thread.
    void beginDrag(int screenX);
    void dragTo(int screenX);

private:
    juce::Component::SafePointer<juce::Component> target;
    int startWidth = 0;
    int startX = 0;
};

}  // namespace kv6::ui::shell
