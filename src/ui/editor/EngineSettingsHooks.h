#pragma once
// The settings page's engine record over the host parameters, written back field by
// field (settings::readGlobalSettings reads it).
#include "runtime/EngineSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace kv6 {

// Writes every field to its parameter, clamped to the field's range (the threshold to
// 0.01..1); a non-finite field leaves its parameter alone. Message thread.
void applyEngineSettings(juce::AudioProcessorValueTreeState& parameters, const settings::EngineSettings& s);

}  // namespace kv6
