#pragma once
// The block render's last step: the hosted plug-in run on the block's notes,
// its channels mixed to a stereo bus and crossfaded against the drum output
// with an equal-power law, the full-kit output gain, the offline output peak
// and the preview clip mix.
#include "processor/block/BlockEntry.h"

namespace kv6::render {

// Runs the output stage on channels 0 and 1 of the buffer for numSamples
// frames. offlineHint: the block is rendered offline (the peak is kept);
// aheadPass: a render ahead of playback (no peak, no preview mix).
// Audio thread, wait-free (the hosted plug-in's own processBlock aside).
void runOutputStage(block::BlockEngine& e, juce::AudioBuffer<float>& buffer, int numSamples, bool offlineHint,
                    bool aheadPass) noexcept;

// Applies the full-kit output gain to a pair for n frames, advancing its ramp.
// Either channel may be null. Audio thread, wait-free.
void applyOutputGain(block::OutputGainRamp& ramp, float* left, float* right, int n) noexcept;

// The offline output peak since the last call, then 0. Message thread.
float takeOfflinePeak(block::OutputStageState& state) noexcept;

}  // namespace kv6::render
