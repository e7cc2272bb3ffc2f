#pragma once
// The engine's tap of the hi-hat or tom lane for the trigger-range card: the
// lane's audio at its detection rate and its classified hits, as two
// single-producer, single-consumer rings. The audio thread writes slots, then
// advances a write count with release; the message thread reads slots after an
// acquire load, then advances the read count. Counts only grow. The rings are
// sized at construction and never resized, so neither side allocates.
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace kv6 {

struct ClassVizTap {
    static constexpr std::int64_t kAudioSize = 32768;
    static constexpr std::int64_t kEventSize = 64;
    static_assert((kAudioSize & (kAudioSize - 1)) == 0, "the readers index the ring by mask");

    struct Event {
        std::int64_t position = 0;  // on the tap's clock
        float value = 0.0f;         // toms: pitch in Hz, 0 or less none; hi-hat: openness 0..1
        std::int32_t range = -1;    // the reader picks the range
        float spare = 0.0f;
        float strength = 0.0f;  // 0..1
    };

    std::vector<float> audio = std::vector<float>(static_cast<std::size_t>(kAudioSize), 0.0f);
    std::array<Event, static_cast<std::size_t>(kEventSize)> events{};
    std::atomic<std::int64_t> audioRead{0};
    std::atomic<std::int64_t> audioWrite{0};
    std::atomic<std::int64_t> eventRead{0};
    std::atomic<std::int64_t> eventWrite{0};
    std::atomic<std::int64_t> sampleCount{0};  // samples passed through the lane, at the tap's rate
    std::atomic<bool> active{false};           // set by the reader while it is open
};

}  // namespace kv6
