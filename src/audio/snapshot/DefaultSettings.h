#pragma once
// The two default records the parameter snapshot falls back on: the detection
// part of a lane's settings and the synth block. Both are constant data built
// at compile time, so reading them on the audio thread takes no guard and does
// no work.
#include "audio/snapshot/LaneSettings.h"

namespace kv6::render {

// The part of the lane settings the engine copies for its detector.
struct DetectorSettingsRecord {
    TriggerFrontEnd front{};
    DetectionSettings detection{};

    bool operator==(const DetectorSettingsRecord&) const = default;
};

// Any thread, wait-free.
const DetectorSettingsRecord& defaultDetectorSettings() noexcept;

// Any thread, wait-free.
const SynthSettings& defaultAuxSettings() noexcept;

}  // namespace kv6::render
