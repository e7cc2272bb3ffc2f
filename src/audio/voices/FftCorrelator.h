#pragma once
// The FFT correlation engine of a correlation voice. Its owner sizes it and
// sets up its two windows; it keeps that set-up and the last floor level it
// was reset with. No correlation is computed here: nothing defines one yet.
#include <array>
#include <cstdint>

namespace kv6::dsp {

class FftCorrelator {
public:
    // A correlator of fftSize points (a power of two times 1, 3 or 5).
    // Message thread; allocates nothing.
    explicit FftCorrelator(std::int32_t fftSize) noexcept;

    // The window of slot 1 or 2, length in samples. Any other slot or a
    // negative length is refused (false) and leaves the set-up as it was.
    // Message thread; wait-free.
    bool setUpWindow(std::int32_t length, int slot) noexcept;

    // Clears the history before a new use and keeps the floor level.
    // Audio thread, wait-free.
    void reset(float floor) noexcept;

    std::int32_t size() const noexcept { return size_; }
    // Slot 1 or 2's window length; 0 before its set-up or for another slot.
    std::int32_t windowLength(int slot) const noexcept;
    float floor() const noexcept { return floor_; }
    std::int32_t resets() const noexcept { return resets_; }

private:
    std::int32_t size_ = 0;
    std::array<std::int32_t, 2> windows_{};
    float floor_ = 0.0f;
    std::int32_t resets_ = 0;
};

}  // namespace kv6::dsp
