#pragma once
// What the standalone application's file workflow and the block entry share:
// the loaded file the block feeds into the input, and its play word.
#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>

namespace kv6::block {

// The standalone application's loaded file, fed into the input.
struct StandaloneFeed {
    std::atomic<const juce::AudioBuffer<float>*> file{nullptr};
    // Bits 0-30 the read position in frames, bit 31 playing, bits 32-63 a change count.
    std::atomic<std::uint64_t> word{0};
    std::atomic<std::uint64_t> blocks{0};  // raised by every block that sees a file

    static constexpr std::uint64_t kPositionMask = 0x7fffffffull;
    static constexpr std::uint64_t kPlayingBit = 1ull << 31;
    static std::uint64_t pack(std::uint32_t position, bool playing, std::uint32_t changes) noexcept
    {
        return (static_cast<std::uint64_t>(changes) << 32) | (playing ? kPlayingBit : 0) | (position & kPositionMask);
    }
};

}  // namespace kv6::block
