#pragma once
// What preparation hands the engine rebuild, and the random streams it seeds.
#include <array>
#include <cstdint>

namespace kv6::render {

// PCG32's multiplier; every lane and layer stream steps with it.
inline constexpr std::uint64_t kPcgMultiplier = 6364136223846793005ull;  // 0x5851f42d4c957f2d

// One random stream as the lanes keep it. Kind 0 is the 64-bit PCG step; kinds
// 1 and 2 are the minimal standard generator (see the lane's voice selection).
struct RandomStream {
    std::uint8_t kind = 0;
    std::uint64_t state = 0xb0a3e85a992afe5bull;
    std::uint64_t increment = 1;
    std::uint8_t spareNormal = 0;

    bool operator==(const RandomStream&) const = default;
};

// PCG32 seeding: increment = 2 * sequence + 1, state = (increment + seed) * multiplier + increment.
constexpr RandomStream seedRandomStream(std::uint64_t seed, std::uint64_t sequence) noexcept
{
    RandomStream s;
    s.increment = 2 * sequence + 1;
    s.state = (s.increment + seed) * kPcgMultiplier + s.increment;
    return s;
}

// One step of the stream's linear state (the PCG step, kind 0 only).
constexpr std::uint64_t pcgStep(std::uint64_t state, std::uint64_t increment) noexcept
{
    return state * kPcgMultiplier + increment;
}

// The record prepareToPlay fills on its stack and passes to the rebuild. The
// rebuild interprets the named fields; the rest reach each lane header verbatim.
struct EngineConfig {
    float sampleRate = 44100.0f;
    std::int32_t maxBlock = 4096;
    std::uint8_t engineMode = 0;
    std::uint64_t baseSeed = 1;
    std::uint8_t offlineMode = 0;
    std::int32_t streamSlotCount = 1536;
    std::uint8_t reduceAnalysisRate = 1;  // bit 0: analysis above 50 kHz runs at a divided rate
    std::uint8_t spareNormalFlag = 0;
    std::uint64_t rngState = 0xb0a3e85a992afe5bull;
    std::uint64_t rngIncrement = 1;
    std::array<std::uint8_t, 8> featureFlags{1, 1, 1, 1, 1, 1, 1, 1};
    std::uint8_t analysisFlagA = 1;
    std::uint8_t analysisFlagB = 1;
    std::uint8_t explicitRandomState = 0;
    std::int32_t analysisChannels = 64;

    // Carried verbatim into the lane headers.
    float secondRate = 44100.0f;
    std::int32_t windowA = 4096;
    std::int32_t windowB = 4096;
    std::int32_t lookAheadField = 3528;
    float pairA = 0.12f;
    float pairB = 0.03f;
    std::uint64_t installedMemoryMiB = 0;
};

}  // namespace kv6::render
