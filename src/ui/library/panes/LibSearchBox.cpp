/*
 * Wraps a single-line text editor, draws a magnifier over it and mirrors its content in text.
 * Typing flows from the editor into text and on to onTextChanged, while setTextQuietly writes both
 * without that callback. Colours and the placeholder are pushed into the editor, so they must be
 * pushed again when the theme or the placeholder changes.
 */
#include "ui/library/panes/LibSearchBox.h"

#include "ui/widgets/Fonts.h"

#include <algorithm>

namespace kv6::ui::library {

LibSearchBox::LibSearchBox()
{
    setTitle("Search zems");
    setName("Library search");
    editor.setTitle("Search zems");
    editor.setMultiLine(false);
    editor.setFont(widgets::makeFont({14.0f, 400, 0.0f}));
    editor.setJustification(juce::Justification::centredLeft);
    // Keeps the text clear of the magnifier, which is drawn within the left 28 pixels.
    editor.setIndents(28, 0);
    themeChanged();
    Theme::addListener(this);
    editor.addListener(this);
    addAndMakeVisible(editor);
}

// Theme's listener list outlives this box, so staying registered would leave it with a dangling
// pointer.
LibSearchBox::~LibSearchBox()
{
    editor.removeListener(this);
    Theme::removeListener(this);
}

void LibSearchBox::setPlaceholder(const juce::String& t)
{
    placeholder = t;
    showPlaceholder();
    repaint();
}

void LibSearchBox::showPlaceholder()
{
    shownPlaceholder = placeholder;
    editor.setTextToShowWhenEmpty(placeholder, Theme::get().colour(textMuted));
}

void LibSearchBox::setTextQuietly(const juce::String& t)
{
    // The owner may have written the placeholder member directly.
    if (placeholder != shownPlaceholder)
        showPlaceholder();
    text = t;
    // The notification is off so that the owner's own change isn't reported back to it through
    // onTextChanged.
    if (editor.getText() != t)
        editor.setText(t, juce::dontSendNotification);
}

void LibSearchBox::visibilityChanged()
{
    if (placeholder != shownPlaceholder)
        showPlaceholder();
}

void LibSearchBox::resized() { editor.setBounds(getLocalBounds()); }

// The editor fills the whole box and would cover anything drawn in paint, hence drawing after the
// children.
void LibSearchBox::paintOverChildren(juce::Graphics& g)
{
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    const float s = std::min(h, std::min(w, 28.0f));
    // In a box 200 by 28, s is 28, the lens centre is (14.32, 12.32) and its radius 5.04. The
    // 0.7071 factor puts the handle's start on the rim at 45 degrees, towards the lower right.
    const float cx = std::min(w, 28.0f) / 2.0f - 0.06f * s + 2.0f, cy = h / 2.0f - 0.06f * s, r = 0.18f * s;
    juce::Path p;
    p.addEllipse(cx - r, cy - r, 2.0f * r, 2.0f * r);
    const float hx = cx + 0.7071f * r, hy = cy + 0.7071f * r;
    p.startNewSubPath(hx, hy);
    p.lineTo(hx + 0.14f * s, hy + 0.14f * s);
    g.setColour(Theme::get().colour(textMuted));
    g.strokePath(p, juce::PathStrokeType(1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

std::unique_ptr<juce::AccessibilityHandler> LibSearchBox::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::group);
}

void LibSearchBox::themeChanged()
{
    const Theme& t = Theme::get();
    editor.setColour(juce::TextEditor::backgroundColourId, t.colour(bgInset));
    editor.setColour(juce::TextEditor::textColourId, t.colour(ColourRole::text));
    editor.setColour(juce::TextEditor::outlineColourId, t.colour(border));
    editor.setColour(juce::TextEditor::focusedOutlineColourId, t.colour(borderBright));
    editor.setColour(juce::TextEditor::highlightColourId, t.colour(accentSoft));
    editor.setColour(juce::TextEditor::highlightedTextColourId, t.colour(textBright));
    editor.setColour(juce::CaretComponent::caretColourId, t.colour(accent));
    // In JUCE a new textColourId applies only to text added later; this recolours what is already
    // typed. The placeholder's colour was likewise fixed when it was set, so it is set again.
    editor.applyColourToAllText(t.colour(ColourRole::text));
    showPlaceholder();
    repaint();
}

void LibSearchBox::textEditorTextChanged(juce::TextEditor&)
{
    text = editor.getText();
    if (onTextChanged)
        onTextChanged(text);
}

}  // namespace kv6::ui::library
