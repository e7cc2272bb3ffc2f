#pragma once
// The library's search field: a one-line editor with a magnifier glyph and a
// placeholder, telling its owner the whole text on every edit. The owner turns the
// text into the query. Message thread only.
#include "ui/edit/samples/SamplePane.h"
#include "ui/widgets/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kv6::ui::library {

class LibSearchBox : public juce::Component,
                     public edit::SamplePane::SearchView,
                     private juce::TextEditor::Listener,
                     private Theme::Listener {
public:
    juce::TextEditor editor;

    LibSearchBox();
    ~LibSearchBox() override;
    // Stores and shows the placeholder (palette colour 9 while the field is empty).
    void setPlaceholder(const juce::String& text);
    // Shows a text without telling onTextChanged.
    void setTextQuietly(const juce::String& t) override;
    juce::Component& view() override { return *this; }

    void paintOverChildren(juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    void themeChanged() override;
    void textEditorTextChanged(juce::TextEditor&) override;
    void showPlaceholder();
    juce::String shownPlaceholder;
};

}  // namespace kv6::ui::library
