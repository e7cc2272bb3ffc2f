#pragma once
// The library page's small card of the selected row: its name and subtitle, "LOAD"
// (into the row's lane; a store row's opens its store panel) and the favourite button.
// It keeps no state of its own; the library view places it and repaints it when the
// model changes. Message thread only.
#include "ui/library/LibraryViewModel.h"
#include "ui/widgets/K6Button.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kv6::ui::library {

class DetailCard : public juce::Component {
public:
    explicit DetailCard(LibraryViewModel& model);
    ~DetailCard() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    LibraryViewModel& model;
    widgets::K6Button loadButton{"LOAD", widgets::K6Button::Primary};
    widgets::K6Button favouriteButton{"Favorite", widgets::K6Button::Compact};
};

}  // namespace kv6::ui::library
