#pragma once
// Where a hit's attack starts inside a window of samples (a profile or a
// detector snapshot). Used by the detector front end on the audio thread, by the
// lane scan and by the map's profile attachment.
#include <cstdint>

namespace kv6::detect {

struct RefinedOnset {
    std::int64_t index = 0;  // the onset index, never negative
    float floor = 0.0f;      // 2 % of the window's peak after the search start (0 when not searched)
};

// Finds the first upward crossing of a quarter of the peak that has a loud body
// after it and a quiet stretch before it, then walks back to the start of the
// rise. The search starts at 378 when hint < 379, else at min(hint, n - 64); a
// start at or beyond n - 64 is returned as it is. With scaleToRate and a positive
// rate other than 44,100 the window lengths (200, 100, 40, 400 samples at 44.1
// kHz) scale with the rate. Callers that want "none" test the window themselves.
// Any thread, wait-free.
RefinedOnset refineOnset(const float* x, std::int64_t n, std::int64_t hint, bool scaleToRate, double rate) noexcept;

// Where a sound in x[from, n) has its onset as a kit sample's is drawn: its
// first sample at a quarter of its peak there, walked back while the level
// falls going back and stays at 2 % of the peak or more. -1 when x is silent
// there. Any thread, wait-free.
std::int64_t quarterLineOnset(const float* x, std::int64_t n, std::int64_t from) noexcept;

}  // namespace kv6::detect
