#pragma once
// The settings page's engine record over the host parameters: read with every field
// clamped to its range, written back field by field.
#include "ui/shell/EngineSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace kv6 {

// The record from "duck.mode", "duck.group", "duck.level", "bleed.mode",
// "global.handtiming", "global.stealth.level", "global.stealth.fade",
// "global.autohh.threshold", "global.autohh.choke" and "global.resamplerquality"; a
// missing or non-finite parameter keeps the record's default. Message thread.
settings::EngineSettings readEngineSettings(juce::AudioProcessorValueTreeState& parameters);

// Writes every field to its parameter, clamped to the field's range (the threshold to
// 0.01..1); a non-finite field leaves its parameter alone. Message thread.
void applyEngineSettings(juce::AudioProcessorValueTreeState& parameters, const settings::EngineSettings& s);

}  // namespace kv6
