#pragma once
// Small transport decisions of a block: how far the host position strayed from
// the expected one, whether a quarter position sits on a bar line, and the pump
// that renders the planned range ahead of playback.
#include <atomic>
#include <cstdint>

namespace kv6::block {

struct ContinuityState {
    std::int64_t expected = -1;
    bool valid = false;
    std::int32_t tolerance = 0;
    std::int64_t lastDifference = 0;  // the repeat state
    std::int32_t repeats = 0;
};

enum class ContinuityGrade : std::uint8_t { continuous = 0, small = 1, repeatedSmall = 2, broken = 3 };

// Grades the host position against the expected one. `tolerate` is false
// offline and in bypass-style processing. Audio thread, wait-free.
ContinuityGrade checkPlayContinuity(ContinuityState& state, bool tolerate, bool check, std::int64_t position,
                                    std::int32_t tolerance) noexcept;

// Whether a quarter position falls on a bar line of the meter that starts at
// `reference` (within 1e-6 bar). Any thread, wait-free.
bool isOnBar(double reference, int numerator, int denominator, double quarterPosition) noexcept;

// A position inside [loopStart, loopEnd) moves one loop length on, where the
// host wrapped. Any thread, wait-free.
std::int64_t wrapIntoNextLap(std::int64_t position, std::int64_t loopStart, std::int64_t loopEnd, bool wrap) noexcept;

// What the pump calls; tests give their own.
struct AheadPumpHooks {
    void* context = nullptr;
    std::int64_t (*plan)(void* context, std::int64_t length, bool forced, std::int64_t position, bool& retry) noexcept = nullptr;
    void (*render)(void* context, std::int64_t start, std::int32_t frames, std::int64_t loopStart, std::int64_t loopEnd) noexcept = nullptr;
    bool (*busy)(void* context) noexcept = nullptr;  // the render state's busy flag
    std::uint64_t (*nowMs)() noexcept = nullptr;
    void (*sleepMs)(std::uint32_t ms) noexcept = nullptr;
};

struct AheadPump {
    bool aheadMode = false;
    bool haveRenderState = false;
    bool offline = false;
    bool bypassStyle = false;
    std::int32_t chunkLimit = 0;
    std::int32_t maximumBlock = 0;
    std::atomic<std::int64_t> forcedPlans{0};
    std::atomic<std::int64_t> pumps{0};
    std::atomic<std::int64_t> waits{0};
    std::atomic<float> longestPumpMs{0.0f};
};

// Plans the range ahead and renders it in chunks. Only an offline block waits
// (up to 20 ms, 1 ms sleeps) for a busy render state: a real-time block,
// bypass-style or not, never sleeps. Returns the start time in ms. Audio
// thread; wait-free when not offline.
std::uint64_t pumpAheadRender(AheadPump& pump, const AheadPumpHooks& hooks, std::int64_t position, std::int64_t length,
                              std::int64_t loopStart, std::int64_t loopEnd, bool wrap) noexcept;

}  // namespace kv6::block
