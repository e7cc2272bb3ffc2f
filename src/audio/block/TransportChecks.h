#pragma once
// Small transport decisions of a block: how far the host position strayed from
// the expected one, whether a quarter position sits on a bar line, and the pump
// that renders the planned range ahead of playback.
#include "audio/block/TransportMath.h"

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

// The tempo state the block keeps from the host's position samples: the last
// sample, its length (`step`, with the block count in `repeats`), the last
// step and the tempo slope per sample (NaN when not measurable). The host
// position feed keeps the same record, so one rule serves both.
using TempoState = render::LastBlockRecord;

// Takes a host position sample: the slope becomes (tempo - last tempo) / c when
// the rate is the same and the sample follows the last one at c > 0 samples
// equal to its length (fewer than five blocks counted) or to the last step,
// else NaN; the length and the step restart at this block's length.
// Audio thread, wait-free.
void noteHostTempo(TempoState& state, const render::HostPositionSample& sample) noexcept;

struct TempoStep {
    bool step = false;
    double tempo = 0.0;
};

// Whether the tempo stepped between the last sample and this one, judged
// along the last slope. Without a following sample: (false, fallback). When the
// last tempo explains the new quarter position (to 5 % of one sample's beats),
// or no crossing with a tempo of 1..1000 lies inside the span: (false, last
// tempo). A crossing inside the span: a step when the tempo moved against the
// slope's tempo there, with tempo 0. Audio thread, wait-free.
TempoStep checkTempoStep(const TempoState& state, const render::HostPositionSample& sample, double fallback) noexcept;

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
