#pragma once
// The FFT correlation engine of a correlation voice. The render voices that use
// it are not built yet: it keeps its size and window set-up so an owner can size
// around it, and computes nothing.
#include <cstdint>

namespace kv6::dsp {

class FftCorrelator {
public:
    // A correlator of fftSize points (a power of two times 1, 3 or 5).
    // Message thread; allocates.
    explicit FftCorrelator(std::int32_t fftSize) noexcept;

    // The window of slot 1 or 2. Message thread.
    void setUpWindow(std::int32_t length, int slot) noexcept;

    // Clears buffers and history before a new use, with a floor level.
    // Audio thread, wait-free.
    void reset(float floor) noexcept;

    std::int32_t size() const noexcept { return size_; }

private:
    std::int32_t size_ = 0;
};

}  // namespace kv6::dsp
