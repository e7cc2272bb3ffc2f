#pragma once
// The engine-wide settings record read from the host parameters: the processor's
// global settings as plain numbers, for the settings page, the state restore and
// the kit loading.
#include "runtime/EngineSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace kv6::settings {

// Each of the ten parameters by id, its current plain value, then limited: the
// modes rounded to 0..2 and the group to 0..3 (NaN as 0); the level to -60..0 dB
// and the times and levels to their ranges, a NaN giving the lower bound; the
// choke NaN or negative as 0; the resampler flag set when the value rounds above 0.
// A parameter the tree lacks gives its default. Reads the tree's values without a
// lock, so any thread may call it; no allocation.
EngineSettings readGlobalSettings(const juce::AudioProcessorValueTreeState& parameters) noexcept;

}  // namespace kv6::settings
