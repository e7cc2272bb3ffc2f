#pragma once
// The "load and edit first?" question before the kit editor opens on a kit that must
// first be loaded onto a lane. It only asks: each button calls its owner's callback.
// Message thread only.
#include "ui/widgets/K6Button.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kv6::ui::community {

class EditorAskCard : public juce::Component {
public:
    std::function<void()> onLoadAndEdit;
    std::function<void()> onCancel;
    juce::String bodyText;
    widgets::K6Button loadButton{"LOAD AND EDIT", widgets::K6Button::Primary};
    widgets::K6Button cancelButton{"CANCEL", widgets::K6Button::Outline};

    EditorAskCard();
    ~EditorAskCard() override;
    // Presses on the backdrop or the box close nothing and reach nothing beneath.
    void mouseDown(const juce::MouseEvent&) override {}
    void paint(juce::Graphics& g) override;
    void resized() override;

    // The box, title and body areas for the card's current size.
    juce::Rectangle<int> boxArea() const;
    juce::Rectangle<int> titleArea() const;
    juce::Rectangle<int> bodyArea() const;
};

}  // namespace kv6::ui::community
