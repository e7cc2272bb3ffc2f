#pragma once
// One host parameter set as a user gesture would, only when it changes.
#include <juce_audio_processors/juce_audio_processors.h>

namespace kv6::params {

// Sets the parameter `id` to the plain value (limited by the parameter's own range)
// when its plain value differs: begin gesture, the value with the host notified, end
// gesture. An unknown id or a value that is not a number does nothing. Message thread
// (the host's listeners may lock); never the audio thread.
void setIfChanged(juce::AudioProcessorValueTreeState& parameters, const juce::String& id, float plain);

}  // namespace kv6::params
