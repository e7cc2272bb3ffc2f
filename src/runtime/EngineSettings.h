#pragma once
// The engine-wide settings as plain numbers: ducking, bleed, hand timing, stealth,
// automatic hi-hat and resampling quality. Read from the host parameters
// (settings::readGlobalSettings); the settings page edits it through the editor's
// hooks. A plain value any thread may copy.
#include <cstdint>

namespace kv6::settings {

struct EngineSettings {
    std::int32_t duckMode = 0;            // "duck.mode": 0 off, 1 send, 2 receive
    std::int32_t duckGroup = 0;           // "duck.group": 0..3
    float duckLevelDb = -12.0f;           // "duck.level": -60..0 dB
    std::int32_t bleedMode = 0;           // "bleed.mode": 0 off, 1 send, 2 receive
    float handTimingMs = 670.0f;          // "global.handtiming": 0..1000 ms
    float stealthLevel = 0.030517f;       // "global.stealth.level": linear, 0..1
    float stealthCrossfadeMs = 34.0136f;  // "global.stealth.fade": 0..45 ms
    float autohhThreshold = 0.15f;        // "global.autohh.threshold": 0.01..1
    float autohhChoke = 0.0f;             // "global.autohh.choke": 0..1
    std::int32_t resamplerQuality = 0;    // "global.resamplerquality": 1 when stored above 0, else 0

    bool operator==(const EngineSettings&) const = default;
};

}  // namespace kv6::settings
