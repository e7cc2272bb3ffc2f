#pragma once
// The block render's link to the real-time model worker: hand it a block of
// input, wait for its stems, take one block of all seven. The two waits sleep
// in 0.2 ms steps up to a limit (10 s) and run only on an offline render: a
// real-time caller gets false at once, without waking the worker (waking
// takes its mutex). The fetch never waits.
#include "analysis/rsc/Rsc6.h"

#include <array>
#include <cstdint>

namespace kv6::render {

// The clock and the sleep of the model waits; tests step their own.
struct ModelClock {
    std::uint64_t (*nowNanos)(void* context) noexcept = nullptr;
    void (*sleepNanos)(void* context, std::uint64_t nanos) noexcept = nullptr;
    void* context = nullptr;

    std::uint64_t now() const noexcept;
    void sleep(std::uint64_t nanos) const noexcept;
};
// The steady clock and a real sleep.
ModelClock systemModelClock() noexcept;

inline constexpr std::uint64_t kModelWaitStepNanos = 200000;  // 0.2 ms

// How a waiting operation may wait.
struct ModelWait {
    bool realtime = true;             // a real-time caller never waits
    std::uint64_t limitNanos = 10000000000ull;  // 10 s
    ModelClock clock{};               // unset: the system clock
};

using StemBuffers = std::array<juce::AudioBuffer<float>*, Rsc6::kStemRows>;

// Offers the block to the worker's input ring until it is taken: true once it
// is; false when the worker stops running or the limit passes, and at once
// for a real-time caller. Offline render thread; locks the worker's wake mutex
// briefly, sleeps.
bool pushModelInputWaiting(Rsc6& worker, const juce::AudioBuffer<float>& input, std::int32_t frames, const ModelWait& wait) noexcept;
// Waits until every stem row holds frames session-rate frames: true once they
// do; false as above. Offline render thread; locks briefly, sleeps.
bool awaitModelOutput(Rsc6& worker, std::int32_t frames, const ModelWait& wait) noexcept;
// Moves frames of each stem row into its buffer, rows 0 to 6, and answers how
// many were delivered (a prefix: stems 0..k-1 hold fresh audio, stem k is
// cleared, the later ones keep what they held). A null buffer ends the fetch.
// Audio thread, wait-free.
std::int32_t fetchModelStems(Rsc6& worker, const StemBuffers& stems, std::int32_t frames) noexcept;

}  // namespace kv6::render
