#include "ui/editor/Kolvaren6AudioProcessorEditor.h"

namespace kv6 {

Kolvaren6AudioProcessorEditor::Kolvaren6AudioProcessorEditor(juce::AudioProcessor& processor)
    : juce::AudioProcessorEditor(processor)
{
    setSize(960, 600);
}

void Kolvaren6AudioProcessorEditor::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff16181c));
    g.setColour(juce::Colours::white);
    g.setFont(juce::Font(32.0f, juce::Font::bold));
    g.drawText("Kolvaren 6", getLocalBounds(), juce::Justification::centred);
}

}  // namespace kv6
