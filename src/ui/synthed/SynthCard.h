#pragma once
// A titled card of the synth editor: a header component, a body view, a knob row with
// chips, a row of up to three small controls with captions, a bottom strip, and paint
// callbacks; its bands follow the card's kind.
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace kv6::ui::synthed {

class SynthCard : public juce::Component {
public:
    struct Chip {
        juce::Component* component = nullptr;
        int width = 0;
    };
    struct MiniEntry {
        juce::Component* component = nullptr;
        bool captioned = false;
        juce::String caption;
        int width = 0;
    };

    // Title and subtitle from the card table row `kind` (0..7). Message thread.
    SynthCard(int kind, int lane);

    std::uint8_t kind = 0;
    int lane = 0;
    bool lit = true;
    juce::String title, subtitle;
    juce::Component* body = nullptr;
    juce::Component* header = nullptr;
    std::array<int, 4> headerSize{0, 0, 0, -1};
    std::vector<juce::Component*> knobs;
    juce::Component* companion = nullptr;
    std::array<int, 2> companionSize{0, 0};
    std::vector<Chip> chips;
    std::vector<MiniEntry> miniRow;
    std::array<int, 3> miniWidths{0, 0, 0};
    juce::Component* strip = nullptr;
    std::vector<juce::Component*> extras;
    std::function<void(juce::Graphics&)> paintCallback;
    std::function<void(juce::Graphics&)> overPaintCallback;

    // Each of these adds the non-null components as visible children. Message thread.
    void setKnobs(std::vector<juce::Component*> list);
    void setMiniRow(std::vector<MiniEntry> list);
    void addExtra(juce::Component* c);
    // Alpha 1 when lit, else 0.85, on everything but the header. Message thread.
    void applyLit();

    // The bands of the card's layout for its size. Message thread.
    juce::Rectangle<int> knobBand() const;
    juce::Rectangle<int> miniBand() const;
    juce::Rectangle<int> stripBand() const;
    std::array<int, 3> miniColumns() const;

    void paint(juce::Graphics&) override;
    void paintOverChildren(juce::Graphics&) override;
    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    float alpha() const { return lit ? 1.0f : 0.85f; }
    void adopt(juce::Component* c);
};

}  // namespace kv6::ui::synthed
