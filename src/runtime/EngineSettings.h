#pragma once
// The engine-wide settings record the settings page reads and writes through the
// editor's hooks, which map it onto the host parameters.
#include <cstdint>

namespace kv6::settings {

struct EngineSettings {
    std::int32_t duckingMode = 0;   // 0 off, 1 send, 2 receive
    std::int32_t duckingGroup = 0;  // 0..3
    float duckingLevel = -12.0f;    // dB, -60..0
    std::int32_t bleedMode = 0;     // 0 off, 1 send, 2 receive
    float handTiming = 670.0f;      // ms
    float stealthLevel = 0.030517f; // linear amplitude
    float stealthFade = 34.0136f;   // ms
    float autoHhThreshold = 0.15f;  // 0.01..1
    float autoHhChoke = 0.0f;       // 0..1
    bool resamplerBest = false;
};

}  // namespace kv6::settings
