#pragma once
// The two compact views of a lane's stack entries that the render engine reads:
// a gate word per entry (level, velocity window, class bits) and the resolved
// mix record per entry. The message thread writes them while blocks run, so
// gate words are atomics and the 64 mix records of a lane are handed over
// whole through a three-slot exchange: the audio side never sees a torn record.
#include "runtime/ThreeSlotExchange.h"
#include "format/instruments/Instrument.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace kv6::voices {

inline constexpr int kStackLayers = 6;
inline constexpr int kStackViewEntries = 64;

struct StackMix {
    std::uint8_t active = 0;
    std::uint8_t levelsSeeded = 0;
    std::array<float, kStackLayers> gain{1, 1, 1, 1, 1, 1};
    std::array<float, kStackLayers> curve{1, 1, 1, 1, 1, 1};
    std::array<float, kStackLayers> curvePointA{-1, -1, -1, -1, -1, -1};
    std::array<float, kStackLayers> curvePointB{-1, -1, -1, -1, -1, -1};
    std::array<float, kStackLayers> curvePointC{-1, -1, -1, -1, -1, -1};
    std::array<float, 13> channelFactor{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    float dynLo = 0.0f, dynHi = 1.0f, dynInputLo = 0.0f, dynInputHi = 1.0f;
    std::uint8_t pitchOn = 0, pitchLock = 0;
    float pitch = 0.0f, speed = 0.0f;
    std::uint8_t classMode = 0, classArticulation = 0;
};

using LaneStackMix = std::array<StackMix, kStackViewEntries>;

// Gate word: bits 0-7 min(level,100), 8-15 min(velLo,127), 16-23 min(velHi,127),
// 24-27 classMask & 0xF. Any thread, wait-free.
constexpr std::uint32_t gateWord(unsigned level, unsigned velLo, unsigned velHi, unsigned classMask) noexcept
{
    const unsigned l = level < 100u ? level : 100u;
    const unsigned lo = velLo < 127u ? velLo : 127u;
    const unsigned hi = velHi < 127u ? velHi : 127u;
    return l | (lo << 8) | (hi << 16) | ((classMask & 0xFu) << 24);
}

struct LaneStackViews {
    // Every entry starts with the default entry's word.
    LaneStackViews()
    {
        for (auto& g : gates)
            g.store(gateWord(100, 0, 127, 0), std::memory_order_relaxed);
    }
    std::array<std::atomic<std::uint32_t>, kStackViewEntries> gates{};
    rt::ThreeSlotExchange<LaneStackMix> mix;
};

// The articulation (1-16) to play from an instrument's table for a requested
// one: the request when the table has it (a hat lane's automatic request skips
// flagged articulations when unflagged ones exist), else the lowest present
// (unflagged first on a hat lane), else 1. Any thread, wait-free.
int chooseArticulation(const SelectionTable& table, int requested, bool hatLane, bool autoOrigin) noexcept;

}  // namespace kv6::voices
