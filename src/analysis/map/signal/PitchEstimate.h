#pragma once
// The fundamental of a short low-pitched span (a kick or tom tail): the YIN
// difference function on a copy brought down to about 8 kHz, 30..500 Hz.
// And the median selection the pitch trackers share.
#include <cstdint>

namespace kv6::map {

struct PitchEstimate {
    float pitch = -1.0f;    // Hz; negative: no pitch
    float aperiodic = 1.0f;  // the normalised difference at the chosen period, 0 = periodic
};

inline constexpr double kPitchLowest = 30.0;
inline constexpr double kPitchHighest = 500.0;

// The pitch of buffer[start, start + count) (clipped to [0, length)) at the
// given rate. Periods longer than half the span are not searched. No pitch
// for silence, a non-finite sample, a span too short for any period, or no
// period whose normalised difference falls below 0.2. Any thread, wait-free
// (no allocation).
PitchEstimate estimatePitch(const float* buffer, std::int64_t length, std::int64_t start, std::int64_t count,
                            double rate) noexcept;

// Partially sorts [first, last) so that the element at index count / 2 is the
// one a full sort would put there, and returns it (0 for an empty range).
// Any thread, wait-free.
float selectMedian(float* first, float* last) noexcept;

}  // namespace kv6::map
