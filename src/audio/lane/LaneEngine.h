#pragma once
// One drum lane's audio-side engine. Six live inside the processor, lane 0 to
// 5. This holds the members the processor shell and the settings hand-over use;
// the detector, render state, gate stages, filter chain and work areas join
// with the lane engine's own work.
#include "audio/render/LaneSettings.h"
#include "audio/synth/SynthVoice.h"

#include <array>
#include <cstdint>

namespace kv6::render {

struct LaneConfig {
    float sampleRate = 44100.0f;
    std::int32_t block = 4096;
    std::int64_t maximumBlock = 3528;
    std::int32_t words[3] = {0, 1, 1};
    std::uint8_t flag = 0;
    float rateB = 44100.0f, zeroA = 0.0f, factor = 1.1f, zeroB = 0.0f;
    std::uint16_t word16 = 0;
    float detectionRate = 44100.0f;
    float thresholds[3] = {0.187928f, 23.0f, 0.5f};
    std::uint64_t word64 = 0;
    std::uint16_t word16b = 0;
    // Random generator: kind 1 two minimal-standard steps, 2 one, else 64-bit linear.
    std::uint8_t randomKind = 0;
    std::uint64_t randomState = 0xb0a3e85a992afe5bull;
    std::int64_t randomIncrement = 1;
    std::uint32_t word32 = 0;
    std::uint8_t byte = 0;
    std::int64_t mode = 6;
    float optional[6] = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
    std::uint32_t word32b = 0;
    std::uint16_t word16c = 0;
    std::uint32_t word32c = 0;
    float pair[2] = {0.12f, 0.03f};
    std::uint16_t word16d = 0;
    std::uint8_t byteB = 0;
    std::uint64_t lastCount = 1;
    std::uint64_t lastWord = 0;
    std::uint16_t lastWord16 = 1;
    std::uint64_t lastWord64 = 0;
};

}  // namespace kv6::render

namespace kv6 {

class LaneEngine {
public:
    LaneEngine();

    struct StreamFormat {
        float sampleRate = 44100.0f;
        std::int32_t maximumBlock = 4096;
        std::uint8_t flag = 1;
        std::uint32_t laneIndex = 0;
    };

    StreamFormat streamFormat{};
    render::LaneConfig config{};
    render::LaneSettingsRecord incomingSettings{};
    std::uint8_t settingsDirty = 1;
    std::uint8_t settingsModeBits = 0xff;
    std::uint64_t handOverWord = 0;
    std::uint8_t settingsHold = 0;
    std::uint8_t handOverMask = 0;
    std::uint8_t applyOnPrepare = 0;
    std::array<float, 4> unityGains{1.0f, 1.0f, 1.0f, 1.0f};
    render::LaneSettingsRecord appliedSettings{};
    std::int64_t preparedBlock = 3528;
    std::int64_t preparedBlockCopy = 0;
    render::LaneConfig configCopy{};
    synth::SynthVoice synth{};
    std::array<std::array<std::int64_t, 2>, 64> synthSlots{};
};

}  // namespace kv6
