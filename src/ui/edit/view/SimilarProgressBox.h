#pragma once
// A small fixed-layout panel over a long, time-sliced job: a title, one detail line, a
// progress bar with its percentage and one button. Its users set the fields, repaint
// it, place it at 420 x 150 over their area and destroy it when the job ends; with
// messageOnly set it is a notice with the bar hidden. It computes nothing itself.
//
// Message thread only; painting allocates text layouts.
#include "ui/widgets/K6Button.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace kv6::ui::edit {

class SimilarProgressBox : public juce::Component {
public:
    // Accessibility title "Progress", name "Similar progress"; clicks are taken by the box
    // and its children; the button calls onCancel when it is set.
    SimilarProgressBox();

    std::function<void()> onCancel;
    widgets::K6Button cancelButton{"Cancel", widgets::K6Button::Outline};
    juce::String title{"Working"};
    juce::String detail;
    float progress = 0.0f;
    int percent = 0;
    bool messageOnly = false;

    // The filled part of the 314 px track for a progress value.
    static int fillWidth(float progress);

    void paint(juce::Graphics&) override;
    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};

}  // namespace kv6::ui::edit
