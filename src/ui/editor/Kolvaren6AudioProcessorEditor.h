#pragma once
#include <juce_audio_processors/juce_audio_processors.h>

namespace kv6 {

// The editor window. Until the editor pages exist it shows the product name only.
class Kolvaren6AudioProcessorEditor : public juce::AudioProcessorEditor {
public:
    explicit Kolvaren6AudioProcessorEditor(juce::AudioProcessor& processor);
    void paint(juce::Graphics& g) override;
    void resized() override {}
};

}  // namespace kv6
