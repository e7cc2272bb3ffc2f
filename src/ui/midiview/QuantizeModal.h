#pragma once
// The quantize options dialog: a resolution chip and the buttons "Cancel" and
// "Quantize". It answers once, with a note value or with nothing; the shell's
// presenter shows it as an overlay and closes it. Message thread only.
#include "ui/midiview/logic/QuantizeDiv.h"
#include "ui/widgets/K6Button.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>

namespace kv6::ui::midiview {

class QuantizeModal : public juce::Component {
public:
    explicit QuantizeModal(logic::QuantizeDiv initial);

    std::function<void(std::optional<logic::QuantizeDiv>)> onResult;
    std::unique_ptr<widgets::K6DropChip> resolutionChip;
    std::unique_ptr<widgets::K6Button> applyButton;
    std::unique_ptr<widgets::K6Button> cancelButton;
    bool answered = false;

    // The two answers; only the first of them reaches onResult.
    void apply();
    void cancel();

    void paint(juce::Graphics& g) override;
    void resized() override;
    bool keyPressed(const juce::KeyPress& key) override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};

}  // namespace kv6::ui::midiview
