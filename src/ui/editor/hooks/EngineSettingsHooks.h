#pragma once
// The settings page's engine record: read from the processor's parameters
// (settings::readGlobalSettings), written back field by field.
#include "runtime/EngineSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace kv6 {

class Kolvaren6AudioProcessor;

// The record with the setter's limits: duck group 0..3, duck level -60..0 (NaN -60),
// hand timing 0..1000, stealth level 0..1 and fade 0..45 (negative or NaN 0), the auto
// hi-hat threshold 0.01..1 (NaN 0.01) and choke 0..1 (NaN 0); the two modes as given.
// Any thread, pure.
settings::EngineSettings clampedEngineSettings(const settings::EngineSettings& s) noexcept;

// Writes the clamped record into the ten parameters, in the record's order, each only
// when it changes and as one gesture; the resampler quality as 1 above 0, else 0.
// Message thread.
void writeEngineSettings(juce::AudioProcessorValueTreeState& parameters, const settings::EngineSettings& s);

// The settings page's setter: the writes above, then the processor's derived automatic
// hi-hat pair and, while the processor is prepared, every lane's engine settings
// refreshed through the map session's pending-rebuild check. Message thread; locks and
// allocates as a lane rebuild does.
void applyEngineSettings(Kolvaren6AudioProcessor& processor, const settings::EngineSettings& s);

}  // namespace kv6
